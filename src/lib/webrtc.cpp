#include "lib/webrtc.hpp"

#include <array>
#include <vector>

namespace morvane::webrtc {

namespace {

constexpr std::array<Element, 12> elements{{
    {"webrtcbin", "gstreamer1.0-plugins-bad"},
    {"nicesrc", "gstreamer1.0-nice"},
    {"nicesink", "gstreamer1.0-nice"},
    {"dtlssrtpenc", "gstreamer1.0-plugins-bad"},
    {"dtlssrtpdec", "gstreamer1.0-plugins-bad"},
    {"sctpenc", "gstreamer1.0-plugins-bad"},
    {"sctpdec", "gstreamer1.0-plugins-bad"},
    {"rtpbin", "gstreamer1.0-plugins-good"},
    {"vp8enc", "gstreamer1.0-plugins-good"},
    {"vp8dec", "gstreamer1.0-plugins-good"},
    {"opusenc", "gstreamer1.0-plugins-base"},
    {"opusdec", "gstreamer1.0-plugins-base"},
}};

void add_once(std::vector<std::string_view> &list, std::string_view item) {
  for (std::string_view seen : list)
    if (seen == item)
      return;
  list.push_back(item);
}

std::string joined(const std::vector<std::string_view> &items) {
  std::string out;
  for (std::string_view item : items) {
    if (!out.empty())
      out += ", ";
    out += item;
  }
  return out;
}

} // namespace

std::span<const Element> required_elements() { return elements; }

std::optional<std::string>
missing_elements_message(const std::function<bool(std::string_view)> &present) {
  std::vector<std::string_view> names;
  std::vector<std::string_view> packages;
  for (const Element &element : elements) {
    if (present(element.name))
      continue;
    names.push_back(element.name);
    add_once(packages, element.package);
  }
  if (names.empty())
    return std::nullopt;
  return "calls (WebRTC) will fail in this window: the GStreamer element" +
         std::string(names.size() == 1 ? " " : "s ") + joined(names) +
         (names.size() == 1 ? " is" : " are") + " missing; install " + joined(packages);
}

} // namespace morvane::webrtc
