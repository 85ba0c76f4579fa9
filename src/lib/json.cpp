#include "lib/json.hpp"

#include "base/glib_ptr.hpp"

#include <cmath>

namespace morvane::json {

namespace {

// Takes ownership of a json-glib string.
std::string take_text(gchar *text) {
  const GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

} // namespace

Value string(std::string_view text) {
  // g_utf8_make_valid stops at nothing: NULs are replaced first so the text
  // json-glib copies is the whole of it.
  std::string copy(text);
  for (std::string::size_type at = copy.find('\0'); at != std::string::npos;
       at = copy.find('\0', at))
    copy.replace(at, 1, "\xEF\xBF\xBD");
  JsonNode *node = json_node_new(JSON_NODE_VALUE);
  const GCharPtr valid(g_utf8_make_valid(copy.data(), gssize(copy.size())));
  json_node_set_string(node, valid.get());
  return Value::adopt(node);
}

Value number(double value) {
  if (!std::isfinite(value))
    return null();
  JsonNode *node = json_node_new(JSON_NODE_VALUE);
  constexpr double exact = 9007199254740992.0; // 2^53
  if (value == std::trunc(value) && std::fabs(value) <= exact)
    json_node_set_int(node, gint64(value));
  else
    json_node_set_double(node, value);
  return Value::adopt(node);
}

Value boolean(bool value) {
  JsonNode *node = json_node_new(JSON_NODE_VALUE);
  json_node_set_boolean(node, value);
  return Value::adopt(node);
}

Value null() { return Value::adopt(json_node_new(JSON_NODE_NULL)); }

Value object(const std::vector<std::pair<std::string_view, Value>> &members) {
  JsonObject *object = json_object_new();
  for (const auto &[name, value] : members)
    json_object_set_member(object, std::string(name).c_str(), json_node_ref(value.node()));
  JsonNode *node = json_node_new(JSON_NODE_OBJECT);
  json_node_take_object(node, object);
  return Value::adopt(node);
}

Value array(const std::vector<Value> &items) {
  JsonArray *array = json_array_sized_new(guint(items.size()));
  for (const Value &item : items)
    json_array_add_element(array, json_node_ref(item.node()));
  JsonNode *node = json_node_new(JSON_NODE_ARRAY);
  json_node_take_array(node, array);
  return Value::adopt(node);
}

std::string write(const Value &value) {
  std::string text = take_text(json_to_string(value.node(), FALSE));
  // json-glib 1.6 escapes control characters below U+001F but writes U+001F
  // itself raw, which JSON does not allow (JSON.parse rejects it). Compact
  // output has no other control bytes, so each one left is that character
  // inside a string.
  for (std::string::size_type at = text.find('\x1f'); at != std::string::npos;
       at = text.find('\x1f', at))
    text.replace(at, 1, "\\u001f");
  return text;
}

std::optional<Value> read(std::string_view text) {
  // json-glib reads a NUL-terminated text; one inside would end it early.
  if (text.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::string copy(text);
  JsonNode *node = json_from_string(copy.c_str(), nullptr);
  // An empty text parses to no node without an error: it is no value either.
  if (!node)
    return std::nullopt;
  return Value::adopt(node);
}

} // namespace morvane::json
