// The packer's text handling, apart from its file and command-line work:
// filling in build tokens, finding the inline scripts whose hashes go into
// the table, and writing bytes as C++ string literals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::pack {

// Replaces every `token` in `text` by `value`, left to right; text that a
// replacement puts in place is not searched again.
void replace_all(std::string &text, std::string_view token, std::string_view value);

// The text of every inline script element of an HTML page (one without a src
// attribute), in page order: every byte between the end of its opening tag
// and the "</script" that closes it. Comments are skipped, and so is the
// content of external scripts. Throws std::runtime_error for a script tag or
// element that is never closed. The views point into `html`.
std::vector<std::string_view> inline_scripts(std::string_view html);

// A C++ string literal of `text`, every byte outside plain printable ASCII
// (and '"', '\\', '?') written as a three-digit octal escape so that no
// escape runs into the character after it and no trigraph forms.
std::string string_literal(std::string_view text);

} // namespace morvane::pack
