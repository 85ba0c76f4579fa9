#include "lib/navigation.hpp"

#include "lib/build_config.hpp"

#include "base/glib_ptr.hpp"
#include "base/text.hpp"

namespace morvane {

using text::ascii_lower;

std::optional<NavigationUrl> NavigationUrl::parse(std::string_view url) {
  // GLib reads text only up to a NUL, so "https://host\0.evil/" would be
  // judged as "https://host". No URL holds a NUL byte.
  if (url.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string text(url);
  GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri)
    return std::nullopt;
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

std::span<const AdmittedDestination> admitted_destinations() {
  // The embedded pages are served under the custom scheme, so no host name is
  // reserved for them: "localhost" itself is admitted only over plain http.
  static constexpr AdmittedDestination list[] = {
      {app_scheme, std::nullopt}, {"http", "localhost"},       {"http", "127.0.0.1"},
      {"https", build::crm_host}, {"https", build::site_host},
  };
  return list;
}

bool allow_navigation(const NavigationUrl &url) {
  for (const auto &admitted : admitted_destinations()) {
    if (url.scheme != admitted.scheme)
      continue;
    if (!admitted.host)
      return true;
    // Host comparison is exact: no sub-domains, no wild cards, no suffixes.
    if (url.host && *url.host == *admitted.host)
      return true;
  }
  return false;
}

bool allow_navigation(std::string_view url) {
  auto parsed = NavigationUrl::parse(url);
  return parsed && allow_navigation(*parsed);
}

} // namespace morvane
