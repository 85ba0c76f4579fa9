// The desktop's colour preference, as the settings portal publishes it
// (namespace "org.freedesktop.appearance", key "color-scheme"), and what the
// shell makes of it. GNOME from 42 on and KDE Plasma publish the preference
// only there; the toolkit's own "prefer dark" setting is where the engine
// takes the pages' prefers-color-scheme from, so the backend sets that.
//
// Pure steps over GLib values; the backend does the bus calls.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>

namespace morvane::color_scheme {

// What the desktop asks of applications.
enum class Preference {
  NoPreference, // the toolkit's own settings apply
  Dark,         // prefer dark
  Light,        // prefer light
};

inline constexpr const char *portal_bus_name = "org.freedesktop.portal.Desktop";
inline constexpr const char *portal_object_path = "/org/freedesktop/portal/desktop";
inline constexpr const char *portal_interface = "org.freedesktop.portal.Settings";
inline constexpr const char *appearance_namespace = "org.freedesktop.appearance";
inline constexpr const char *color_scheme_key = "color-scheme";

// The portal's value: 1 is dark, 2 is light; 0 and every value the portal
// does not define mean no preference.
Preference from_portal_value(std::uint32_t value);

// The preference in a value the portal sent for "color-scheme": a uint32, or
// one wrapped in any number of variants (Read wraps its answer in one more
// than ReadOne does). Any other type is no preference. Null is no preference.
Preference from_variant(GVariant *value);

// The preference in the reply of ReadOne or Read, whose one child is a
// variant: "(v)". Any other reply is no preference.
Preference from_read_reply(GVariant *reply);

// The preference in the parameters of a SettingChanged signal, "(ssv)":
// namespace, key and value; nothing when the signal is about another setting
// or its parameters have another type.
std::optional<Preference> from_setting_changed(GVariant *parameters);

} // namespace morvane::color_scheme
