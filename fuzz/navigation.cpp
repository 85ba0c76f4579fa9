// The navigation filter on arbitrary text. For every URL it admits:
// - the text has no NUL byte (the engine would never send one, and the URL
//   parser reads text only up to it);
// - GLib's URI parser reads the whole text as a URL whose scheme and host are
//   an admitted pair: the app-local scheme with any host, "http" with
//   "localhost" or "127.0.0.1", "https" with the CRM server or the company
//   web site.
// For every text, the answer does not change when its ASCII letters are
// written in capitals (schemes and host names compare without regard to case).
#include "lib/navigation.hpp"
#include "checks.hpp"
#include "lib/build_config.hpp"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

using fuzz::shown;

struct UriDeleter {
  void operator()(GUri *uri) const { g_uri_unref(uri); }
};

bool admitted_pair(const std::string &scheme, const std::string &host) {
  if (scheme == morvane::app_scheme) {
    return true;
  }
  if (scheme == "http") {
    return host == "localhost" || host == "127.0.0.1";
  }
  if (scheme == "https") {
    return host == morvane::build::crm_host || host == morvane::build::site_host;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view url = fuzz::as_text(data, size);
  const bool allowed = morvane::allow_navigation(url);

  FUZZ_CHECK(morvane::allow_navigation(fuzz::ascii_upper(url)) == allowed,
             "the answer does not depend on the case of the letters", shown(url));

  if (!allowed) {
    return 0;
  }
  FUZZ_CHECK(url.find('\0') == std::string_view::npos, "an admitted URL has no NUL byte",
             shown(url));
  const std::string text(url);
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  FUZZ_CHECK(uri != nullptr, "an admitted URL is a URL to GLib", shown(url));
  const char *host = g_uri_get_host(uri.get());
  FUZZ_CHECK(admitted_pair(fuzz::ascii_lower(g_uri_get_scheme(uri.get())),
                           fuzz::ascii_lower(host ? host : "")),
             "an admitted URL's scheme and host, as GLib reads them, are an admitted pair",
             shown(url));
  return 0;
}
