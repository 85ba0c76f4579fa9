#include "shell/gtk/app_scheme.hpp"

#include "assets/asset_server.hpp"
#include "lib/navigation.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/scheme_reply.hpp"

#include <string>

namespace morvane::gtk {

namespace {

// Answers a request to the app-local scheme from the asset server. A response
// that cannot be made (no random numbers for its nonces, say) is answered as a
// server error with the reason.
void serve_app_request(WebKitURISchemeRequest *request, gpointer data) {
  const auto *app = static_cast<GtkApp *>(data);
  Result<AssetResponse> served =
      app->asset_server().serve(webkit_uri_scheme_request_get_uri(request));
  if (!served) {
    finish_scheme_request(
        request, 500, "text/plain",
        {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(app_origin)}},
        served.error().message);
    return;
  }
  const AssetResponse &response = served.value();
  finish_scheme_request(request, response.status, response.content_type, response.headers,
                        response.body);
}

} // namespace

void register_app_scheme(WebKitWebContext *context, GtkApp &app) {
  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_app_request, &app, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  // Secure, so that what the pages load from it is not mixed content, and
  // CORS-enabled, so that their requests carry an Origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Only app-local pages may frame, embed or navigate to app-local pages, so
  // an app-local document exists only where the shell itself loads one.
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

} // namespace morvane::gtk
