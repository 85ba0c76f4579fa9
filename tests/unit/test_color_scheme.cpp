#include "lib/color_scheme.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using morvane::color_scheme::Preference;
namespace cs = morvane::color_scheme;

// A value written in GVariant's text format ("@u 1", "<<uint32 1>>").
struct Parsed {
  explicit Parsed(const std::string &text) {
    // g_variant_parse gives a full (not floating) reference, ours to drop.
    GError *error = nullptr;
    value = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
    if (error) {
      ADD_FAILURE() << text << ": " << error->message;
      g_error_free(error);
    }
  }
  ~Parsed() {
    if (value)
      g_variant_unref(value);
  }
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
  GVariant *value = nullptr;
};

TEST(ColorScheme, PortalValues) {
  const struct {
    std::uint32_t value;
    Preference expected;
  } cases[] = {
      {0, Preference::NoPreference},           {1, Preference::Dark}, {2, Preference::Light},
      {3, Preference::NoPreference}, // not a value the portal defines
      {0xffffffffu, Preference::NoPreference},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cs::from_portal_value(c.value), c.expected) << c.value;
}

// ReadOne answers (<u>); Read, the older method, wraps the value in one more
// variant: (<<u>>). Both must give the same preference; values of another
// type (a portal or stand-in that sends an int32 or a string) give none.
TEST(ColorScheme, ReadReplies) {
  const struct {
    const char *reply;
    Preference expected;
  } cases[] = {
      {"(<uint32 1>,)", Preference::Dark},
      {"(<uint32 2>,)", Preference::Light},
      {"(<uint32 0>,)", Preference::NoPreference},
      {"(<<uint32 1>>,)", Preference::Dark},  // Read
      {"(<<uint32 2>>,)", Preference::Light}, // Read
      {"(<<<uint32 1>>>,)", Preference::Dark},
      {"(<uint32 9>,)", Preference::NoPreference},
      {"(<int32 1>,)", Preference::NoPreference},
      {"(<'dark'>,)", Preference::NoPreference},
      {"(<<byte 1>>,)", Preference::NoPreference},
      {"(uint32 1,)", Preference::NoPreference}, // not a variant inside
      {"@u 1", Preference::NoPreference},        // not a tuple
      {"(<uint32 1>, <uint32 1>)", Preference::NoPreference},
  };
  for (const auto &c : cases) {
    Parsed reply(c.reply);
    EXPECT_EQ(cs::from_read_reply(reply.value), c.expected) << c.reply;
  }
  EXPECT_EQ(cs::from_read_reply(nullptr), Preference::NoPreference);
  EXPECT_EQ(cs::from_variant(nullptr), Preference::NoPreference);
}

TEST(ColorScheme, SettingChangedSignals) {
  const struct {
    const char *parameters;
    std::optional<Preference> expected;
  } cases[] = {
      {"('org.freedesktop.appearance', 'color-scheme', <uint32 1>)", Preference::Dark},
      {"('org.freedesktop.appearance', 'color-scheme', <uint32 2>)", Preference::Light},
      {"('org.freedesktop.appearance', 'color-scheme', <uint32 0>)", Preference::NoPreference},
      {"('org.freedesktop.appearance', 'color-scheme', <<uint32 1>>)", Preference::Dark},
      {"('org.freedesktop.appearance', 'color-scheme', <uint32 5>)", Preference::NoPreference},
      {"('org.freedesktop.appearance', 'color-scheme', <'prefer-dark'>)", Preference::NoPreference},
      // Other settings of the namespace and other namespaces leave it as it is.
      {"('org.freedesktop.appearance', 'accent-color', <(1.0, 0.0, 0.0)>)", std::nullopt},
      {"('org.freedesktop.appearance', 'contrast', <uint32 1>)", std::nullopt},
      {"('org.gnome.desktop.interface', 'color-scheme', <'prefer-dark'>)", std::nullopt},
      {"('org.freedesktop.appearance', 'color-scheme')", std::nullopt},
      {"('org.freedesktop.appearance', 'color-scheme', 'x', <uint32 1>)", std::nullopt},
  };
  for (const auto &c : cases) {
    Parsed parameters(c.parameters);
    EXPECT_EQ(cs::from_setting_changed(parameters.value), c.expected) << c.parameters;
  }
  EXPECT_EQ(cs::from_setting_changed(nullptr), std::nullopt);
}

} // namespace
