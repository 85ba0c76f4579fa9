// Calls through the native-command bridge from a test, and the answers the
// bridge gives, as plain text that compares exactly.
#pragma once

#include "harness.hpp"

#include "lib/json.hpp"
#include "lib/texts.hpp"
#include "shell/gtk/bridge.hpp"

#include <jsc/jsc.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e::bridge {

// JSON texts for building expected answers and page scripts.
namespace json {
inline std::string string(std::string_view text) {
  return morvane::json::write(morvane::json::string(text));
}
inline std::string number(double value) {
  return morvane::json::write(morvane::json::number(value));
}
inline std::string boolean(bool value) { return value ? "true" : "false"; }
inline constexpr std::string_view null = "null";
// Members and items are JSON texts, written as they are.
inline std::string object(const std::vector<std::pair<std::string_view, std::string>> &members) {
  std::string out = "{";
  for (const auto &[name, value] : members)
    out += (out.size() > 1 ? "," : "") + string(name) + ":" + value;
  return out + "}";
}
inline std::string array(const std::vector<std::string> &items) {
  std::string out = "[";
  for (const std::string &item : items)
    out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}
} // namespace json

// The text of a JSON string literal as e2e::eval returns it; anything else
// comes back unchanged.
inline std::string text_of(const std::string &result) {
  if (result.empty() || result.front() != '"')
    return result;
  JSCContext *context = jsc_context_new();
  JSCValue *value = jsc_value_new_from_json(context, result.c_str());
  std::string text = result;
  if (value && jsc_value_is_string(value)) {
    char *s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  if (value)
    g_object_unref(value);
  g_object_unref(context);
  return text;
}

// Runs `expression` (an async function body's expression yielding a promise)
// and reports its outcome as "ok <result as JSON>" or "error <rejection>".
// The result is turned into text inside the page: objects keep their key order.
inline std::string settle(WebKitWebView *view, const std::string &expression) {
  return text_of(e2e::eval(view,
                           "try { return 'ok ' + JSON.stringify(await (" + expression +
                               ")); } catch (e) { return 'error ' + e; }",
                           true));
}

// One call of the bridge's call function from the page's main frame.
inline std::string call(WebKitWebView *view, const std::string &key,
                        const std::string &args = "null") {
  return settle(view, "__MORVANE_SHELL_INVOKE__(" + json::string(key) + ", " + args + ")");
}

inline std::string ok(const std::string &json_value) { return "ok " + json_value; }
inline std::string refused(const std::string &key) {
  return "error " + morvane::texts::command_refused(key);
}
inline std::string unsupported(const std::string &key) {
  return "error " + morvane::texts::command_unsupported(key);
}

} // namespace e2e::bridge
