// JSON values as the bridge sends and reads them, held in json-glib nodes.
// A `Value` owns one reference to its node, so values can be copied into
// objects and arrays freely.
#pragma once

#include <json-glib/json-glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::json {

class Value {
public:
  // Takes the caller's reference to `node`, which must not be null.
  static Value adopt(JsonNode *node) { return Value(node); }

  Value(const Value &other) : node_(json_node_ref(other.node_)) {}
  Value(Value &&other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Value &operator=(Value other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~Value() {
    if (node_)
      json_node_unref(node_);
  }

  JsonNode *node() const { return node_; }
  bool is_null() const { return JSON_NODE_HOLDS_NULL(node_); }

private:
  explicit Value(JsonNode *node) : node_(node) {}
  JsonNode *node_;
};

// Invalid UTF-8 and NUL bytes become U+FFFD, so every text is a valid string.
Value string(std::string_view text);
// Integral values within ±2^53 are written without a fraction; values that are
// not finite are written as null (JSON has no infinity or NaN).
Value number(double value);
Value boolean(bool value);
Value null();
Value object(const std::vector<std::pair<std::string_view, Value>> &members);
Value array(const std::vector<Value> &items);

// The compact JSON text of a value.
std::string write(const Value &value);
// The value of a JSON text; nothing when the text is not one JSON value.
std::optional<Value> read(std::string_view text);

} // namespace morvane::json
