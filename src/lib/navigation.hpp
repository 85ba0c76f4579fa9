// The navigation filter: the one rule set that decides where the main window
// may navigate.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvane {

// The custom scheme under which the embedded pages are served, and the
// app-local origin and first page built from it.
inline constexpr std::string_view app_scheme = "morvane";
inline constexpr std::string_view app_origin = "morvane://localhost";

// A destination as the filter reads it: scheme and host, both in lower case;
// the host without port and absent for URLs that have none.
struct NavigationUrl {
  std::string scheme;
  std::optional<std::string> host;

  // Parses with GLib's URI parser. Nothing when the text is not a URL,
  // which includes text holding a NUL byte.
  static std::optional<NavigationUrl> parse(std::string_view url);
};

// The URL under which a web view opens an app path: the origin itself (with a
// trailing "/") for "index.html", otherwise the origin joined with the path.
std::string app_page_url(std::string_view app_path);

// One destination a navigation filter admits: a scheme, and the one host
// admitted with it or, when `host` is empty, any host (or none).
struct AdmittedDestination {
  std::string_view scheme;
  std::optional<std::string_view> host;
};

// The destinations the main window may navigate to, in the order they are
// tested: the app-local scheme, plain-http servers on this machine, and the
// CRM server and company web site over https. The filter below and every
// engine-level form of it are made from this one list.
std::span<const AdmittedDestination> admitted_destinations();

// Schemes of top-level destinations that need no request to the network (a
// blank page, a blob or data URL of the page's own). The filter denies them,
// but a backend that enforces it on requests never sees them go: it stops
// them in the page instead, unless they are downloads or reloads of the page
// already shown.
inline constexpr std::string_view requestless_schemes[] = {"about", "blob", "data"};

// Admits the embedded pages, plain-HTTP servers on this machine, and the CRM
// server and company web site over HTTPS. Pure and stateless.
bool allow_navigation(const NavigationUrl &url);

// The filter on URL text: text that does not parse is denied.
bool allow_navigation(std::string_view url);

} // namespace morvane
