// Finishing a request to one of the shell's own URI schemes.
#pragma once

#include "base/result.hpp"

#include <webkit/webkit.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::gtk {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Answers `request` with a status, a content type, further headers and a body
// (copied). Must be called once per request, on the main thread.
void finish_scheme_request(WebKitURISchemeRequest *request, int status,
                           std::string_view content_type, const HeaderList &headers,
                           std::string_view body);

// The body of a request, at most `limit` bytes; an error saying why when the
// request has more than that or its body cannot be read.
Result<std::string> read_scheme_request_body(WebKitURISchemeRequest *request, std::size_t limit);

} // namespace morvane::gtk
