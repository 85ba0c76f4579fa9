#include "shell/gtk/navigation_guard.hpp"

#include "lib/navigation.hpp"
#include "lib/navigation_rules.hpp"

namespace morvane::gtk {

std::string navigation_guard_script(std::span<const std::string_view> schemes) {
  std::string list;
  for (const auto scheme : schemes)
    list += (list.empty() ? "\"" : ", \"") + std::string(scheme) + ":\"";
  // Everything used here belongs to the isolated world: the page can change
  // none of it. Downloads (a blob: link with a download attribute) and
  // reloads of the page already shown go ahead, as do back and forward,
  // which the event cannot cancel across documents anyway. A navigation of
  // the top frame to an http(s) address is announced to the shell, when it
  // listens (handover.hpp): the engine's policy request that follows does not
  // say whether it is the top frame's.
  return "(() => {\n"
         "  if (!window.navigation) return;\n"
         "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  const announce = handlers && handlers[\"" +
         std::string(top_navigation_message) +
         "\"];\n"
         "  const stopped = new Set([" +
         list +
         "]);\n"
         "  navigation.addEventListener(\"navigate\", (event) => {\n"
         "    if (!event.cancelable || event.downloadRequest !== null) return;\n"
         "    if (event.navigationType === \"reload\" || event.navigationType === \"traverse\")\n"
         "      return;\n"
         "    let scheme;\n"
         "    try {\n"
         "      scheme = new URL(event.destination.url).protocol;\n"
         "    } catch (e) {\n"
         "      return;\n"
         "    }\n"
         "    if (stopped.has(scheme)) event.preventDefault();\n"
         "    else if (announce && (scheme === \"http:\" || scheme === \"https:\"))\n"
         "      announce.postMessage(event.destination.url);\n"
         "  });\n"
         "})();\n";
}

bool install_navigation_guard(WebKitSettings *settings, WebKitUserContentManager *content) {
  WebKitFeatureList *features = webkit_settings_get_all_features();
  bool enabled = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature *feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "NavigationAPI") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
      enabled = true;
    }
  }
  webkit_feature_list_unref(features);
  if (!enabled)
    return false;
  const std::string script = navigation_guard_script(requestless_schemes);
  WebKitUserScript *guard = webkit_user_script_new_for_world(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, navigation_guard_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, guard);
  webkit_user_script_unref(guard);
  return true;
}

void attach_navigation_rules(const ViewSetup &setup) {
  if (!setup.navigation_rules)
    return;
  WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(setup.view);
  webkit_user_content_manager_add_filter(content, setup.navigation_rules.get());
  install_navigation_guard(webkit_web_view_get_settings(setup.view), content);
  setup.policy.on_failure(
      view_policy::FailureHandler::NavigationRules,
      [allows = setup.config->on_navigation.allows](WebKitLoadEvent, const char *uri,
                                                    GError *error) {
        return failure_shows_nothing(
            {g_quark_to_string(error->domain), error->code, uri != nullptr && allows(uri)});
      });
}

} // namespace morvane::gtk
