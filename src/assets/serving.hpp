// The steps of AssetServer::serve, kept apart so that each can be checked on
// its own: request URL to path, path to table key, text decoding, content
// type, policy parsing and nonces.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::serving {

inline constexpr std::string_view script_nonce_placeholder = "__SHELL_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__SHELL_STYLE_NONCE__";

// The requested path P of `url` under `origin` ("morvane://localhost"): query
// and fragment cut off, the origin removed, one trailing "/" removed,
// percent-decoded, read as UTF-8 and stripped of one leading "/"; an empty
// result becomes "index.html". A URL on any other origin (a different
// scheme, host or port) yields "index.html" too.
std::string request_path(std::string_view url, std::string_view origin);

// The table key of a path: segments split at "/" and "\", empty and "."
// segments dropped, ".." kept as an ordinary name, joined behind one "/".
std::string asset_key(std::string_view path);

// `bytes` read as UTF-8, each maximal invalid subsequence replaced by U+FFFD
// (the replacement practice of the WHATWG Encoding standard). NUL bytes are
// valid UTF-8 and are kept.
std::string utf8_lossy(std::string_view bytes);

// The type that the leading bytes of `body` announce (magic numbers of
// images, audio and video, archives, fonts and documents; HTML, XML and
// shell-script text patterns), or nothing.
std::optional<std::string_view> sniff_content_type(std::string_view body);

// The type for the extension of `path`: the text after its last ".", or the
// whole path when it has none, compared without regard to ASCII case.
std::string_view extension_content_type(std::string_view path);

// The Content-Type of a response: the extension table for ".svg" paths (in
// any case), otherwise the sniffed type unless it is missing or "text/plain",
// in which case the extension table decides.
std::string_view content_type(std::string_view body, std::string_view path);

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// The directive called `name`, its name compared without regard to ASCII
// case as browsers compare directive names; nullptr when there is none.
Directive *find_directive(std::vector<Directive> &directives, std::string_view name);

// Policy text to directives, in the order they first appear. Pieces between
// ";" are trimmed of ASCII white space and split at each white space
// character (so two in a row leave an empty source), as browsers separate
// tokens; a directive named twice, in any case, keeps the first spelling of
// its name and the later sources; blank pieces, as left by a trailing ";", are
// skipped.
std::vector<Directive> parse_policy(std::string_view policy);

// Directives to header text: name, a space and the sources joined by single
// spaces (just the name when it has no sources), directives joined by "; ".
std::string format_policy(const std::vector<Directive> &directives);

// A fresh nonce: 8 bytes from the kernel's random generator, read as a
// little-endian unsigned 64-bit integer, in plain decimal. Throws
// std::system_error when the generator fails.
std::string make_nonce();

} // namespace morvane::serving
