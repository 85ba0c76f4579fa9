// Calls through the native-command bridge from a test, and the answers the
// bridge gives, as plain text that compares exactly.
#pragma once

#include "harness.hpp"

#include "shell/gtk/bridge.hpp"

#include <jsc/jsc.h>

#include <string>

namespace e2e::bridge {

namespace json = morvane::bridge::json;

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
  return "error Command " + key + " not allowed by ACL";
}
inline std::string unsupported(const std::string &key) {
  return "error Command " + key + " is not supported on this platform";
}

} // namespace e2e::bridge
