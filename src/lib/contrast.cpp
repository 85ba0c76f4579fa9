#include "lib/contrast.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvane::contrast {

namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return std::nullopt;
}

double linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Light scheme: the panel and the notice on the window's light grey, the
// bars and the confirmation on a dark grey of their own (opaque, so that
// the page beneath never changes their contrast).
//
// The notice's button is drawn in flat colours (the theme's gradient would
// lie over the colour measured here), and its focus ring lies outside it, on
// the notice's background, thicker and of more contrast than the button's
// border: the theme's ring, drawn over the button's own edge in a colour
// close to it, changed those pixels by less than the unfocused border stands
// out, so the focused state was the weaker one.
constexpr std::string_view light_css = R"css(
.morvane-downloads, .morvane-crash-notice { background-color: #fafafa; color: #1e1e1e; }
.morvane-downloads .failed { color: #b0141f; }
.morvane-crash-notice .detail { color: #545454; }
.morvane-crash-notice button.suggested-action { background-color: #1c71d8; background-image: none; color: #ffffff; border: 1px solid #15539e; }
.morvane-downloads *:focus-visible { outline-color: #1c71d8; }
.morvane-crash-notice *:focus-visible { outline: 3px solid #0b3d77; outline-offset: 2px; }
.morvane-permission-prompt, #morvane-find-bar, #morvane-leave-confirmation { background-color: #303030; color: #ffffff; }
#morvane-leave-confirmation button.destructive-action { background-color: #c01c28; color: #ffffff; }
.morvane-permission-prompt *:focus-visible, #morvane-find-bar *:focus-visible, #morvane-find-bar entry:focus-within, #morvane-leave-confirmation *:focus-visible { outline-color: #99c1f1; }
)css";

constexpr std::string_view dark_css = R"css(
.morvane-downloads, .morvane-crash-notice { background-color: #242424; color: #ffffff; }
.morvane-downloads .failed { color: #ff7b63; }
.morvane-crash-notice .detail { color: #b8b8b8; }
.morvane-crash-notice button.suggested-action { background-color: #1c71d8; background-image: none; color: #ffffff; border: 1px solid #092444; }
.morvane-downloads *:focus-visible { outline-color: #78aeed; }
.morvane-crash-notice *:focus-visible { outline: 3px solid #99c1f1; outline-offset: 2px; }
.morvane-permission-prompt, #morvane-find-bar, #morvane-leave-confirmation { background-color: #3a3a3a; color: #ffffff; }
#morvane-leave-confirmation button.destructive-action { background-color: #c01c28; color: #ffffff; }
.morvane-permission-prompt *:focus-visible, #morvane-find-bar *:focus-visible, #morvane-find-bar entry:focus-within, #morvane-leave-confirmation *:focus-visible { outline-color: #99c1f1; }
)css";

// The ring sits outside the button, on the page's background.
constexpr std::string_view focus_css = R"css(
  :focus-visible { outline: 3px solid #0277b6; outline-offset: 3px; }
  @media (prefers-color-scheme: dark) {
    :focus-visible { outline-color: #7cc4f0; }
  }
)css";

} // namespace

std::optional<Rgb> parse_colour(std::string_view css) {
  if (css.size() != 4 && css.size() != 7)
    return std::nullopt;
  if (css[0] != '#')
    return std::nullopt;
  int channels[3] = {};
  const bool short_form = css.size() == 4;
  for (int i = 0; i < 3; ++i) {
    if (short_form) {
      const auto d = hex_digit(css[1 + i]);
      if (!d)
        return std::nullopt;
      channels[i] = *d * 17;
    } else {
      const auto hi = hex_digit(css[1 + 2 * i]);
      const auto lo = hex_digit(css[2 + 2 * i]);
      if (!hi || !lo)
        return std::nullopt;
      channels[i] = *hi * 16 + *lo;
    }
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

Rgb over(Rgb top, double alpha, Rgb below) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  auto mix = [alpha](int t, int b) {
    return static_cast<int>(std::lround(alpha * t + (1 - alpha) * b));
  };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b)};
}

double luminance(Rgb colour) {
  return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

double ratio(Rgb a, Rgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string format_ratio(double value) {
  // The small tolerance keeps 21.0 (a ratio a hair under it by rounding) at 21.
  const double cut = std::floor(value * 100 + 1e-9) / 100;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f:1", cut);
  return text;
}

std::string_view widget_css(bool dark) { return dark ? dark_css : light_css; }

std::string_view page_focus_css() { return focus_css; }

} // namespace morvane::contrast
