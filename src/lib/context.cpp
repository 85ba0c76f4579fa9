#include "lib/context.hpp"

#include "icon/window_icon_data.hpp"
#include "lib/build_config.hpp"

#include <charconv>
#include <stdexcept>

namespace morvane {

namespace {

// A numeric identifier of a semantic version: digits, no leading zero.
std::uint64_t parse_number(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() ||
      (part.size() > 1 && part.front() == '0')) {
    throw std::invalid_argument("invalid semantic version \"" + std::string(whole) + "\"");
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
void check_identifiers(std::string_view label, std::string_view whole) {
  bool empty_part = true;
  for (char c : label) {
    if (c == '.') {
      if (empty_part)
        break;
      empty_part = true;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-') {
      empty_part = false;
    } else {
      empty_part = true;
      break;
    }
  }
  if (empty_part) {
    throw std::invalid_argument("invalid semantic version \"" + std::string(whole) + "\"");
  }
}

} // namespace

SemVer SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    check_identifiers(v.build, text);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    check_identifiers(v.pre, text);
    rest = rest.substr(0, dash);
  }
  auto dot1 = rest.find('.');
  auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) {
    throw std::invalid_argument("invalid semantic version \"" + std::string(text) + "\"");
  }
  v.major = parse_number(rest.substr(0, dot1), text);
  v.minor = parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), text);
  v.patch = parse_number(rest.substr(dot2 + 1), text);
  return v;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty())
    out += "-" + pre;
  if (!build.empty())
    out += "+" + build;
  return out;
}

std::string content_security_policy() {
  const std::string crm = std::string("https://") + build::crm_host;
  const std::string site = std::string("https://") + build::site_host;
  const std::string images = std::string("https://") + build::image_host;
  return "default-src 'self'; "
         "script-src 'self' 'unsafe-inline'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: " +
         images +
         "; "
         "font-src 'self' data:; "
         "connect-src 'self' " +
         crm + " " + site +
         "; "
         "frame-src " +
         crm +
         "; "
         "navigate-to 'self' " +
         crm;
}

WindowIcon default_window_icon() {
  return WindowIcon{std::span<const unsigned char>(default_window_icon_rgba), 32, 32};
}

ShellContext build_context(AssetTable assets) {
  // 1. identity
  Config config;
  config.identity.product_name = std::string(product_name);
  config.identity.version = std::string(version_text);
  config.identity.identifier = std::string(app_identifier);

  // 2. application settings: no window declared; the setup hook makes `main`.
  config.app.security.csp = content_security_policy();

  // 3. build settings: the pages came from a folder, and no development
  // server is recorded, so they are always answered from the asset table.
  config.build.frontend_dist = "../dist";

  // 4. packaging settings
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  // 5. plugin settings stay empty.

  // 6. package information
  PackageInfo package{std::string(product_name), SemVer::parse(version_text), "Morvane",
                      build::description, build::executable_name};

  // 7. command authority
  CommandAuthority authority = CommandAuthority::build();

  // 8. assembly
  ShellContext context{std::move(config), std::move(package),   default_window_icon(), std::nullopt,
                       std::move(assets), std::move(authority), std::nullopt};
  if (context.default_window_icon->rgba.empty())
    context.default_window_icon.reset();
  return context;
}

} // namespace morvane
