#include "lib/contrast.hpp"
#include "lib/overlay_layout.hpp"
#include "lib/recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace morvane::contrast;

TEST(Contrast, RatioOfKnownPairs) {
  // Figures as WCAG's own examples and common checkers give them.
  const struct {
    const char *a, *b;
    const char *expected;
  } cases[] = {
      {"#000000", "#ffffff", "21.00:1"}, {"#ffffff", "#000000", "21.00:1"},
      {"#777777", "#ffffff", "4.47:1"}, // just under AA for text
      {"#767676", "#ffffff", "4.54:1"}, // the lightest grey at AA on white
      {"#0000ff", "#ffffff", "8.59:1"},  {"#ff0000", "#ffffff", "3.99:1"},
      {"#00ff00", "#000000", "15.30:1"}, {"#fff", "#fff", "1.00:1"},
      {"#959595", "#fff", "2.99:1"}, // a focus ring just short of 3:1
  };
  for (const auto &c : cases) {
    const auto a = parse_colour(c.a), b = parse_colour(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(format_ratio(ratio(*a, *b)), c.expected) << c.a << " on " << c.b;
  }
}

TEST(Contrast, ParsesHexColoursOnly) {
  const struct {
    const char *css;
    std::optional<Rgb> expected;
  } cases[] = {
      {"#0277b6", Rgb{2, 119, 182}}, {"#FFF", Rgb{255, 255, 255}}, {"#a1B", Rgb{170, 17, 187}},
      {"0277b6", std::nullopt},      {"#0277b", std::nullopt},     {"#0277bg", std::nullopt},
      {"red", std::nullopt},         {"", std::nullopt},           {"#0277b6ff", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parse_colour(c.css), c.expected) << c.css;
}

TEST(Contrast, OpacityBlendsOverTheBackground) {
  EXPECT_EQ(over({0, 0, 0}, 0.7, {255, 255, 255}), (Rgb{77, 77, 77}));
  EXPECT_EQ(over({15, 23, 42}, 1.0, {244, 248, 251}), (Rgb{15, 23, 42}));
  EXPECT_EQ(over({15, 23, 42}, 0.0, {244, 248, 251}), (Rgb{244, 248, 251}));
}

// --- The shell's own colours -------------------------------------------------

// The value of `property` for `selector` (one entry of a rule's selector
// list, written as in the sheet) in a small stylesheet: the last one that
// applies in the light scheme, or in the dark one, where rules inside
// "@media (prefers-color-scheme: dark)" apply too. "background" stands for
// "background-color" and "outline" for "outline-color" as well.
class Sheet {
public:
  explicit Sheet(std::string css) { read(css, false); }

  std::optional<std::string> value(const std::string &selector, const std::string &property,
                                   bool dark) const {
    std::optional<std::string> found;
    for (const Declaration &d : declarations_) {
      if (d.selector != selector || (d.dark && !dark))
        continue;
      if (d.property == property || d.property + "-color" == property)
        found = d.value;
    }
    return found;
  }

  // The colour of a value: the value itself, or the "#..." word of a
  // shorthand ("3px solid #0277b6").
  std::optional<Rgb> colour(const std::string &selector, const std::string &property,
                            bool dark) const {
    const auto v = value(selector, property, dark);
    if (!v)
      return std::nullopt;
    std::istringstream words(*v);
    for (std::string word; words >> word;)
      if (auto c = parse_colour(word))
        return c;
    return std::nullopt;
  }

private:
  struct Declaration {
    std::string selector, property, value;
    bool dark;
  };

  static std::string trim(const std::string &s) {
    const auto begin = s.find_first_not_of(" \t\n");
    const auto end = s.find_last_not_of(" \t\n");
    return begin == std::string::npos ? "" : s.substr(begin, end - begin + 1);
  }

  // Reads rules until the end of `css`; a block opened by "@media" is read
  // as rules of its own.
  void read(const std::string &css, bool dark) {
    std::size_t at = 0;
    while (true) {
      const auto open = css.find('{', at);
      if (open == std::string::npos)
        return;
      const std::string prelude = trim(css.substr(at, open - at));
      std::size_t close = open + 1;
      for (int depth = 1; depth > 0 && close < css.size(); ++close)
        depth += css[close] == '{' ? 1 : css[close] == '}' ? -1 : 0;
      const std::string body = css.substr(open + 1, close - open - 2);
      if (prelude.starts_with("@media")) {
        read(body, dark || prelude.find("prefers-color-scheme: dark") != std::string::npos);
      } else if (!prelude.starts_with("@")) {
        std::istringstream selectors(prelude);
        for (std::string selector; std::getline(selectors, selector, ',');) {
          std::istringstream declarations(body);
          for (std::string d; std::getline(declarations, d, ';');) {
            const auto colon = d.find(':');
            if (colon != std::string::npos)
              declarations_.push_back(
                  {trim(selector), trim(d.substr(0, colon)), trim(d.substr(colon + 1)), dark});
          }
        }
      }
      at = close;
    }
  }

  std::vector<Declaration> declarations_;
};

std::string recovery_style() {
  const std::string html =
      morvane::recovery::page_html({morvane::recovery::PageKind::LostConnection});
  const auto open = html.find("<style>");
  const auto close = html.find("</style>");
  return open == std::string::npos || close == std::string::npos
             ? ""
             : html.substr(open + 7, close - open - 7);
}

struct Pair {
  const char *name;
  const Sheet *sheet;
  const char *fg_selector, *fg_property;
  const char *bg_selector, *bg_property;
  double minimum;
  const char *opacity_selector = nullptr; // a rule whose opacity thins the text
};

// The pair's colours in one scheme, or a message naming what is missing.
std::optional<double> figure(const Pair &p, bool dark, std::string &why) {
  const auto fg = p.sheet->colour(p.fg_selector, p.fg_property, dark);
  const auto bg = p.sheet->colour(p.bg_selector, p.bg_property, dark);
  if (!fg || !bg) {
    why = std::string(p.name) + ": no colour for " + (fg ? p.bg_selector : p.fg_selector);
    return std::nullopt;
  }
  Rgb text = *fg;
  if (p.opacity_selector)
    if (const auto opacity = p.sheet->value(p.opacity_selector, "opacity", dark))
      text = over(*fg, std::stod(*opacity), *bg);
  return ratio(text, *bg);
}

TEST(Contrast, SheetReaderFollowsTheCascadeAndTheDarkScheme) {
  const Sheet sheet(R"(
    a, .b { color: #111; background: #eee; }
    .b { color: #222 }
    @media (prefers-color-scheme: dark) { .b { color: #ddd; } }
    :focus-visible { outline: 3px solid #0277b6; }
  )");
  EXPECT_EQ(sheet.colour("a", "color", false), (Rgb{17, 17, 17}));
  EXPECT_EQ(sheet.colour(".b", "color", false), (Rgb{34, 34, 34}));
  EXPECT_EQ(sheet.colour(".b", "color", true), (Rgb{221, 221, 221}));
  EXPECT_EQ(sheet.colour(".b", "background-color", true), (Rgb{238, 238, 238}));
  EXPECT_EQ(sheet.colour(":focus-visible", "outline-color", false), (Rgb{2, 119, 182}));
  EXPECT_EQ(sheet.colour("c", "color", false), std::nullopt);
}

// Every text and focus ring the shell draws itself against its background,
// from the CSS the shell ships (the recovery pages' style, the widgets' CSS
// for each scheme), at WCAG AA in light and dark. The table it prints is the
// one in the README, which must match it.
TEST(Contrast, ShellColoursMeetAaInLightAndDark) {
  const Sheet page(recovery_style());
  const Sheet light(std::string(widget_css(false)));
  const Sheet dark(std::string(widget_css(true)));
  ASSERT_NE(page.value("body", "background", false), std::nullopt);

  const Pair pairs[] = {
      {"Recovery page: heading", &page, "body", "color", "body", "background", text_minimum},
      {"Recovery page: status text", &page, "body", "color", "body", "background", text_minimum,
       "p"},
      {"Recovery page: button text", &page, "button", "color", "button", "background",
       text_minimum},
      {"Recovery page: focus ring", &page, ":focus-visible", "outline-color", "body", "background",
       component_minimum},
      {"Downloads panel: text", nullptr, ".morvane-downloads", "color", ".morvane-downloads",
       "background-color", text_minimum},
      {"Downloads panel: failure text", nullptr, ".morvane-downloads .failed", "color",
       ".morvane-downloads", "background-color", text_minimum},
      {"Downloads panel: focus ring", nullptr, ".morvane-downloads *:focus-visible",
       "outline-color", ".morvane-downloads", "background-color", component_minimum},
      {"Crash notice: text", nullptr, ".morvane-crash-notice", "color", ".morvane-crash-notice",
       "background-color", text_minimum},
      {"Crash notice: detail", nullptr, ".morvane-crash-notice .detail", "color",
       ".morvane-crash-notice", "background-color", text_minimum},
      {"Crash notice: button text", nullptr, ".morvane-crash-notice button.suggested-action",
       "color", ".morvane-crash-notice button.suggested-action", "background-color", text_minimum},
      {"Crash notice: focus ring", nullptr, ".morvane-crash-notice *:focus-visible",
       "outline-color", ".morvane-crash-notice", "background-color", component_minimum},
      {"Permission bar: text", nullptr, ".morvane-permission-prompt", "color",
       ".morvane-permission-prompt", "background-color", text_minimum},
      {"Permission bar: focus ring", nullptr, ".morvane-permission-prompt *:focus-visible",
       "outline-color", ".morvane-permission-prompt", "background-color", component_minimum},
      {"Find bar: text", nullptr, "#morvane-find-bar", "color", "#morvane-find-bar",
       "background-color", text_minimum},
      {"Find bar: focus ring (buttons)", nullptr, "#morvane-find-bar *:focus-visible",
       "outline-color", "#morvane-find-bar", "background-color", component_minimum},
      {"Find bar: focus ring (field)", nullptr, "#morvane-find-bar entry:focus-within",
       "outline-color", "#morvane-find-bar", "background-color", component_minimum},
      {"Leave confirmation: text", nullptr, "#morvane-leave-confirmation", "color",
       "#morvane-leave-confirmation", "background-color", text_minimum},
      {"Leave confirmation: Leave button text", nullptr,
       "#morvane-leave-confirmation button.destructive-action", "color",
       "#morvane-leave-confirmation button.destructive-action", "background-color", text_minimum},
      {"Leave confirmation: focus ring", nullptr, "#morvane-leave-confirmation *:focus-visible",
       "outline-color", "#morvane-leave-confirmation", "background-color", component_minimum},
  };

  std::string table = "| Pair | Light | Dark | AA asks |\n|---|---|---|---|\n";
  for (const Pair &pair : pairs) {
    std::string row = std::string("| ") + pair.name;
    for (const bool scheme_dark : {false, true}) {
      Pair p = pair;
      if (!p.sheet)
        p.sheet = scheme_dark ? &dark : &light;
      std::string why;
      const auto value = figure(p, scheme_dark, why);
      if (!value) {
        ADD_FAILURE() << why << (scheme_dark ? " (dark)" : " (light)");
        row += " | -";
        continue;
      }
      EXPECT_GE(*value, p.minimum)
          << pair.name << (scheme_dark ? " (dark)" : " (light)") << ": " << format_ratio(*value);
      row += " | " + format_ratio(*value);
    }
    row += " | " + format_ratio(pair.minimum) + " |\n";
    table += row;
  }
  std::printf("%s", table.c_str());

  std::ifstream readme(MORVANE_README);
  std::stringstream text;
  text << readme.rdbuf();
  EXPECT_NE(text.str().find(table), std::string::npos)
      << "the README's table of contrast figures is not the one computed; it should read:\n"
      << table;
}

// The width in pixels of a length or shorthand ("3px solid #0b3d77", "2px"),
// if it names one.
std::optional<double> pixels(const std::optional<std::string> &value) {
  if (!value)
    return std::nullopt;
  std::istringstream words(*value);
  for (std::string word; words >> word;)
    if (word.size() > 2 && word.ends_with("px"))
      return std::stod(word.substr(0, word.size() - 2));
  return std::nullopt;
}

// The held crash notice's one button: with the keyboard on it, the focused
// state must stand out from the unfocused one by 3:1 and be the stronger of
// the two. The ring's pixels are compared with what the same pixels show
// unfocused: outside the button (an offset of 0 or more), the notice's
// background; without an offset of ours, the theme draws the ring over the
// button's own edge and background, in a colour close to them.
TEST(Contrast, HeldNoticeFocusIsTheStrongerState) {
  const char *ring_rule = ".morvane-crash-notice *:focus-visible";
  const char *button_rule = ".morvane-crash-notice button.suggested-action";
  for (const bool dark : {false, true}) {
    const Sheet sheet(std::string(widget_css(dark)));
    const char *scheme = dark ? " (dark)" : " (light)";
    const auto ring = sheet.colour(ring_rule, "outline-color", dark);
    const auto background = sheet.colour(".morvane-crash-notice", "background-color", dark);
    const auto button = sheet.colour(button_rule, "background-color", dark);
    const auto border = sheet.colour(button_rule, "border-color", dark);
    ASSERT_TRUE(ring && background && button) << "the notice's colours" << scheme;

    const auto offset = pixels(sheet.value(ring_rule, "outline-offset", dark));
    const bool outside = offset && *offset >= 0;
    const double change =
        outside ? ratio(*ring, *background)
                : std::min(ratio(*ring, *button), border ? ratio(*ring, *border) : 21.0);
    EXPECT_GE(change, component_minimum)
        << "the focus ring against the same pixels unfocused" << scheme << ": "
        << format_ratio(change) << (outside ? " (outside the button)" : " (over the button)");
    EXPECT_TRUE(outside) << "the ring lies outside the button, on the notice" << scheme;

    // Stronger than the unfocused border: more contrast and more width.
    ASSERT_TRUE(border) << "the button's border colour is the shell's" << scheme;
    EXPECT_GE(ratio(*ring, *background), ratio(*border, *background))
        << "ring " << format_ratio(ratio(*ring, *background)) << ", border "
        << format_ratio(ratio(*border, *background)) << scheme;
    const auto ring_width = pixels(sheet.value(ring_rule, "outline", dark));
    const auto border_width = pixels(sheet.value(button_rule, "border", dark));
    ASSERT_TRUE(ring_width && border_width) << "the ring's and border's widths" << scheme;
    EXPECT_GT(*ring_width, *border_width) << scheme;
    // The theme's gradient would lie over the button's colour measured here.
    EXPECT_EQ(sheet.value(button_rule, "background-image", dark), "none") << scheme;
  }
}

// --- Where the permission bar goes --------------------------------------------

using morvane::overlay_layout::intersect;
using morvane::overlay_layout::page_top;
using morvane::overlay_layout::place_permission_bar;
using morvane::overlay_layout::Rect;

// The permission bar never covers the find bar, and where the two are
// stacked the page begins below them, so neither covers its content.
TEST(OverlayLayout, PermissionBarNeverCoversTheFindBarNorStackedThePage) {
  const struct {
    const char *what;
    int overlay_width, width, height;
    std::optional<Rect> find_bar;
    Rect expected;
    int page_top;
  } cases[] = {
      {"alone: centred at the top", 1000, 400, 50, std::nullopt, {300, 0, 400, 50}, 0},
      {"find bar in other columns: both at the top",
       1400,
       400,
       50,
       Rect{1050, 0, 350, 46},
       {500, 0, 400, 50},
       0},
      {"find bar in shared columns: just below it, the page below both",
       1000,
       400,
       50,
       Rect{650, 0, 350, 46},
       {300, 46, 400, 50},
       96},
      {"text at 200 %: both wider and taller",
       1000,
       800,
       100,
       Rect{300, 0, 700, 92},
       {100, 92, 800, 100},
       192},
      {"bar wider than the window: at its left edge, below the find bar",
       600,
       900,
       60,
       Rect{250, 0, 350, 46},
       {0, 46, 900, 60},
       106},
      {"touching edges do not count as covering",
       1000,
       400,
       50,
       Rect{700, 0, 300, 46},
       {300, 0, 400, 50},
       0},
  };
  for (const auto &c : cases) {
    const Rect placed = place_permission_bar(c.overlay_width, c.width, c.height, c.find_bar);
    EXPECT_EQ(placed, c.expected) << c.what;
    if (c.find_bar) {
      EXPECT_FALSE(intersect(placed, *c.find_bar)) << c.what;
    }
    EXPECT_EQ(page_top(placed, c.find_bar), c.page_top) << c.what;
  }
}

} // namespace
