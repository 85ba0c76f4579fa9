#include "shell/gtk/scheme_reply.hpp"

#include "shell/gtk/gobject_ptr.hpp"

#include <libsoup/soup.h>

namespace morvane::gtk {

void finish_scheme_request(WebKitURISchemeRequest *request, int status,
                           std::string_view content_type, const HeaderList &headers,
                           std::string_view body) {
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto reply = adopt(webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), guint(status),
                                        soup_status_get_phrase(guint(status)));
  webkit_uri_scheme_response_set_content_type(reply.get(), std::string(content_type).c_str());
  SoupMessageHeaders *list = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto &[name, value] : headers)
    soup_message_headers_append(list, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), list); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

Result<std::string> read_scheme_request_body(WebKitURISchemeRequest *request, std::size_t limit) {
  GInputStream *stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream)
    return std::string();
  auto owned = adopt(stream);
  // The engine hands over a body it already holds in memory, so these reads
  // do not wait on the network. Read in pieces, so a small call does not
  // take a buffer of the whole limit.
  std::string body;
  char piece[16 * 1024];
  for (;;) {
    gsize read = 0;
    ErrorSlot error;
    if (!g_input_stream_read_all(owned.get(), piece, sizeof piece, &read, nullptr, error.out()))
      return Error{"RequestBody",
                   std::string("the request's body could not be read: ") + error.message()};
    if (body.size() + read > limit)
      return Error{"RequestBody",
                   "the request's body is longer than " + std::to_string(limit) + " bytes"};
    body.append(piece, read);
    if (read < sizeof piece)
      break;
  }
  return body;
}

} // namespace morvane::gtk
