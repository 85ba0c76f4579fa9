#include "lib/navigation.hpp"

#include "lib/build_config.hpp"

#include <glib.h>

#include <memory>

namespace morvane {

namespace {

struct UriDeleter {
  void operator()(GUri *uri) const { g_uri_unref(uri); }
};

std::string ascii_lower(const char *text) {
  std::string out(text);
  for (char &c : out)
    c = g_ascii_tolower(c);
  return out;
}

// On platforms that serve the embedded pages under a reserved host name below
// "localhost" that host is admitted whatever the scheme. This backend serves
// them under the custom scheme instead, so no host is reserved: "localhost"
// itself is admitted only over plain http.
constexpr std::optional<std::string_view> app_reserved_host = std::nullopt;

} // namespace

std::optional<NavigationUrl> NavigationUrl::parse(std::string_view url) {
  std::string text(url);
  GError *error = nullptr;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error));
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  NavigationUrl out;
  out.scheme = ascii_lower(g_uri_get_scheme(uri.get()));
  // The engine hands hosts over in lower case already; lower-casing here makes
  // text from any other source compare the same way.
  if (const char *host = g_uri_get_host(uri.get()); host && *host)
    out.host = ascii_lower(host);
  return out;
}

std::string app_page_url(std::string_view app_path) {
  std::string url(app_origin);
  url += '/';
  if (app_path != "index.html") {
    while (!app_path.empty() && app_path.front() == '/')
      app_path.remove_prefix(1);
    url += app_path;
  }
  return url;
}

bool allow_navigation(const NavigationUrl &url) {
  if (url.scheme == app_scheme)
    return true;
  if (!url.host)
    return false;
  const std::string &host = *url.host;
  if (app_reserved_host && host == *app_reserved_host)
    return true;
  if (url.scheme == "http" && (host == "localhost" || host == "127.0.0.1"))
    return true;
  if (url.scheme == "https" && (host == build::crm_host || host == build::site_host))
    return true;
  return false;
}

bool allow_navigation(std::string_view url) {
  auto parsed = NavigationUrl::parse(url);
  return parsed && allow_navigation(*parsed);
}

} // namespace morvane
