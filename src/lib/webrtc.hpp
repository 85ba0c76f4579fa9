// What calls (WebRTC) need from the system. The engine runs peer connections
// on GStreamer elements that come in packages of their own; without them a
// page's RTCPeerConnection fails with no word to the user. The shell looks
// the elements up once and names what is missing.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvane::webrtc {

// A GStreamer element calls need, and the Debian package that brings it.
struct Element {
  std::string_view name;
  std::string_view package;
};

// The elements the engine's WebRTC builds its pipelines from: the peer
// connection itself, its ICE transport, its encryption (DTLS, SRTP), its data
// channels (SCTP), RTP, and the video and audio codecs every browser offers.
std::span<const Element> required_elements();

// The line to show when some of the elements are missing (`present` says
// whether the system has one), naming them and the packages to install; none
// when everything is there.
std::optional<std::string>
missing_elements_message(const std::function<bool(std::string_view)> &present);

// The line to show when the engine itself has no WebRTC (a WebKitGTK built
// without it: its pages have no RTCPeerConnection), whatever is installed.
inline constexpr const char *engine_without_webrtc =
    "calls (WebRTC) will fail in this window: this WebKitGTK was built without WebRTC (its pages "
    "have no RTCPeerConnection)";

} // namespace morvane::webrtc
