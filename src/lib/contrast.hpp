// Contrast of two colours as WCAG 2 measures it, and the colours the shell
// gives its own widgets and pages so that their texts and focus rings reach
// WCAG AA (text 4.5:1, large text and user-interface parts 3:1) in the light
// and the dark scheme.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane::contrast {

// An sRGB colour, each channel 0..255.
struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb &, const Rgb &) = default;
};

// A CSS colour written "#rgb" or "#rrggbb"; none for anything else.
std::optional<Rgb> parse_colour(std::string_view css);

// `top` drawn with `alpha` (0..1) over `below`, as an opacity does.
Rgb over(Rgb top, double alpha, Rgb below);

// WCAG's relative luminance, 0 (black) to 1 (white).
double luminance(Rgb colour);

// WCAG's contrast ratio, 1 to 21, the same whichever colour comes first.
double ratio(Rgb a, Rgb b);

// "4.56:1": the ratio cut (never rounded up) to two decimals, so that a
// figure shown as meeting a threshold does meet it.
std::string format_ratio(double ratio);

// What WCAG AA asks of a pair.
inline constexpr double text_minimum = 4.5;
inline constexpr double component_minimum = 3.0; // large text, focus rings

// The CSS for the shell's own widgets over the page (downloads panel, crash
// notice, permission bar, find bar, leave confirmation) in one scheme: their
// backgrounds, texts and focus rings. GTK 4.8's CSS has no media query for
// the scheme, so the backend loads the one that matches the toolkit's.
std::string_view widget_css(bool dark);

// The rule the shell's own pages add to the splash page's style: a focus
// ring that stands out from the page's background in both schemes (the
// engine's default one does not).
std::string_view page_focus_css();

} // namespace morvane::contrast
