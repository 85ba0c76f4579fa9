#include "lib/color_scheme.hpp"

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
  // Unwrapped one variant at a time; each level is owned by the one above it,
  // so a reference is taken and dropped at every step.
  if (!value)
    return Preference::NoPreference;
  GVariant *current = g_variant_ref(value);
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    GVariant *inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  Preference out = Preference::NoPreference;
  if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32))
    out = from_portal_value(g_variant_get_uint32(current));
  g_variant_unref(current);
  return out;
}

Preference from_read_reply(GVariant *reply) {
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)")))
    return Preference::NoPreference;
  GVariant *value = g_variant_get_child_value(reply, 0);
  const Preference out = from_variant(value);
  g_variant_unref(value);
  return out;
}

std::optional<Preference> from_setting_changed(GVariant *parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
    return std::nullopt;
  const char *name_space = nullptr;
  const char *key = nullptr;
  GVariant *value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  std::optional<Preference> out;
  if (std::strcmp(name_space, appearance_namespace) == 0 && std::strcmp(key, color_scheme_key) == 0)
    out = from_variant(value);
  g_variant_unref(value);
  return out;
}

} // namespace morvane::color_scheme
