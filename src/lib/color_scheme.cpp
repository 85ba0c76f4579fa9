/*
 * Turns the settings portal's GLib values into a colour preference. A read reply and a change
 * signal are each checked for their tuple type, then share the same unwrapping and number mapping.
 */
#include "lib/color_scheme.hpp"

#include "base/glib_ptr.hpp"

#include <cstring>

namespace morvane::color_scheme {

Preference from_portal_value(std::uint32_t value) {
  switch (value) {
  case 1:
    return Preference::Dark;
  case 2:
    return Preference::Light;
  default:
    return Preference::NoPreference;
  }
}

Preference from_variant(GVariant *value) {
  // Unwrapped one variant at a time; each level holds a reference of its own.
  if (!value)
    return Preference::NoPreference;
  // Takes a reference of its own, so the caller's stays untouched when this pointer lets go.
  GVariantPtr current(g_variant_ref(value));
  // A uint32 1 inside two variants takes two passes and gives Dark.
  while (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT))
    current.reset(g_variant_get_variant(current.get()));
  if (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32))
    return from_portal_value(g_variant_get_uint32(current.get()));
  return Preference::NoPreference;
}

Preference from_read_reply(GVariant *reply) {
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)")))
    return Preference::NoPreference;
  const GVariantPtr value(g_variant_get_child_value(reply, 0));
  return from_variant(value.get());
}

std::optional<Preference> from_setting_changed(GVariant *parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
    return std::nullopt;
  const char *name_space = nullptr;
  const char *key = nullptr;
  GVariant *value = nullptr;
  // The "&s" strings are borrowed from `parameters` and must not be freed; "v" hands over a new
  // reference, which `owned` releases on either return.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  const GVariantPtr owned(value);
  if (std::strcmp(name_space, appearance_namespace) == 0 && std::strcmp(key, color_scheme_key) == 0)
    return from_variant(owned.get());
  return std::nullopt;
}

} // namespace morvane::color_scheme
