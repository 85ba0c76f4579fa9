#include "shell/gtk/view_setup.hpp"

#include "shell/gtk/backend.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/close_guard.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/drop_target.hpp"
#include "shell/gtk/find_bar.hpp"
#include "shell/gtk/focus.hpp"
#include "shell/gtk/handover.hpp"
#include "shell/gtk/heap_trim.hpp"
#include "shell/gtk/hidden_page.hpp"
#include "shell/gtk/navigation_guard.hpp"
#include "shell/gtk/new_windows.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/permissions.hpp"
#include "shell/gtk/print.hpp"
#include "shell/gtk/recovery.hpp"
#include "shell/gtk/spelling.hpp"
#include "shell/gtk/typed_text.hpp"
#include "shell/gtk/view_name.hpp"
#include "shell/gtk/webrtc.hpp"

#include <array>
#include <cmath>

namespace morvane::gtk {

namespace {

// The features of a view. Their order is the order their handlers of the
// same signal run in, which none of them relies on: the engine's policy
// requests and failed loads go through the view's dispatcher, in the order
// lib/view_policy.hpp gives.
constexpr std::array<ViewFeature, 19> features{{
    // The native-command bridge's scripts in every document.
    {"bridge", [](const ViewSetup &s) { attach_bridge(s.view); }},
    // The engine's content rules and the guard against top-level navigations
    // that make no request; a load the rules refused leaves the page.
    {"navigation rules", [](const ViewSetup &s) { attach_navigation_rules(s); }},
    // No new windows: window.open, and links opened in a new window.
    {"new windows", [](const ViewSetup &s) { refuse_new_windows(s.view, s.policy); }},
    // Crashed pages, failed loads, the load time limit and the retries.
    {"recovery", [](const ViewSetup &s) { install_recovery(s.view, s.policy); }},
    // Answers that are files go to the downloads.
    {"downloads", [](const ViewSetup &s) { save_files_as_downloads(s.policy); }},
    // The permission bar over the page.
    {"permissions", [](const ViewSetup &s) { watch_permission_requests(s.view, s.overlay); }},
    // The page's notifications on the desktop.
    {"notifications",
     [](const ViewSetup &s) { show_notifications_on_desktop(s.view, s.app.session_bus()); }},
    // The find bar over the page (the window's keys open the shown view's).
    {"find bar", [](const ViewSetup &s) { install_find_bar(s.overlay, s.view); }},
    // Tab and Shift+Tab at the page's ends go on to what the user can see.
    {"keyboard focus", [](const ViewSetup &s) { keep_tab_in_sight(s.view); }},
    // What is typed into the page never reaches the accessibility bus through
    // the engine's hidden key-binding text view.
    {"typed text", [](const ViewSetup &s) { keep_typed_text_private(s.view); }},
    // Screen readers call the view by its page's title, not its class.
    {"accessible name", [](const ViewSetup &s) { name_view_by_its_page(s.view, s.config->title); }},
    // The print dialog for the page's window.print().
    {"printing", [](const ViewSetup &s) { install_printing(s.view); }},
    // Files dropped on the view go to the shell's drag-and-drop events.
    {"drop target",
     [](const ViewSetup &s) {
       install_file_drop_target(GTK_WIDGET(s.view), s.app, s.config->label);
     }},
    // The shell's "leave this page?" confirmation, and the page's answer to
    // the window's close.
    {"leave confirmation", [](const ViewSetup &s) { confirm_before_leaving(s); }},
    // Calls: the GStreamer elements WebRTC runs on, looked up once per run at
    // a page's first capture, and the engine's own WebRTC.
    {"calls", [](const ViewSetup &s) { check_webrtc_elements(s.view); }},
    // The spelling dictionaries, once the run's first page has loaded.
    {"spelling", [](const ViewSetup &s) { load_dictionaries_after_first_page(s.view); }},
    // A hidden page's script dialogs wait until it is shown.
    {"hidden page dialogs", [](const ViewSetup &s) { hold_hidden_dialogs(s.view); }},
    // The window's first view prepares the hand-over to a second one.
    {"hand-over", [](const ViewSetup &s) { attach_handover(s); }},
    // Without a GPU, the heap's free memory goes back once the window's
    // frames stop.
    {"heap trim",
     [](const ViewSetup &s) {
       if (s.app.software_rendering())
         trim_heap_when_still(GTK_WIDGET(s.view));
     }},
}};

// Pinch zoom is a gesture controller of the web view; it has no setting, so
// the controller is switched off.
void disable_pinch_zoom(GtkWidget *view) {
  auto controllers = adopt(gtk_widget_observe_controllers(view));
  const guint n = g_list_model_get_n_items(controllers.get());
  for (guint i = 0; i < n; ++i) {
    auto controller =
        adopt(static_cast<GtkEventController *>(g_list_model_get_item(controllers.get(), i)));
    if (GTK_IS_GESTURE_ZOOM(controller.get()))
      gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_NONE);
  }
}

} // namespace

std::span<const ViewFeature> view_features() { return features; }

// The engine settings of a window's view. What the shell fixes, and the
// engine's equivalents:
// - JavaScript on.
// - Developer tools off: no developer extras means no inspector, no "Inspect
//   Element" entry and no key that opens one.
// - Swipe navigation off: no back/forward gestures.
// - Zoom: WebKitGTK binds no zoom to Ctrl with the wheel or keys; pinch zoom
//   is a gesture controller, switched off with the view.
// - Media may autoplay without a user gesture: the autoplay website policy,
//   given with the view.
// - Calls: WebRTC (peer connections, data channels, audio and video tracks)
//   and getUserMedia on, so the CRM can place calls in the page. The engine
//   runs them on GStreamer's webrtcbin and libnice elements (webrtc.hpp says
//   when they are missing). Which pages may use the camera and microphone is
//   the permission bar's decision; getDisplayMedia goes through the desktop's
//   screen-cast portal.
// - No status bubble exists in this engine; context menu, autofill,
//   background colour and user agent stay as the engine ships them. The
//   engine has no browser keys of its own: the shell adds them (keys.hpp).
// - Downloads: saved into the Downloads folder and shown over the page
//   (downloads.hpp), as a browser does; so are responses of a type the engine
//   cannot show.
GObjectPtr<WebKitSettings> GtkApp::view_settings() const {
  auto settings = adopt(webkit_settings_new());
  g_object_set(settings.get(), "enable-javascript", TRUE, "enable-developer-extras", FALSE,
               "enable-back-forward-navigation-gestures", FALSE,
               "media-playback-requires-user-gesture", FALSE, "enable-webrtc", TRUE,
               "enable-media-stream", TRUE, nullptr);
  // Without a GPU, the engine's accelerated compositing would be GL on a
  // software rasteriser: it stays off, which spares each web process that
  // rasteriser's memory.
  if (software_rendering_)
    g_object_set(settings.get(), "hardware-acceleration-policy",
                 WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  return settings;
}

WebKitWebView *GtkApp::create_view(std::shared_ptr<const shell::WindowConfig> config,
                                   GtkOverlay *overlay,
                                   std::shared_ptr<WebKitUserContentFilter> navigation_rules,
                                   bool takes_handover) {
  auto policies =
      adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  auto content = adopt(webkit_user_content_manager_new());
  // A group, which may carry a name (view_name.hpp): the engine's own role
  // for the view is a generic one, which GTK 4.14 and later keep nameless.
  auto *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "network-session", network_session_.get(), "settings",
                                            view_settings().get(), "website-policies",
                                            policies.get(), "user-content-manager", content.get(),
                                            "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr));
  disable_pinch_zoom(GTK_WIDGET(view));
  if (config->min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(view), int(std::lround(config->min_inner_size->width)),
                                int(std::lround(config->min_inner_size->height)));
  }
  // The window's first view is its overlay's main child; the hand-over's
  // view is laid in the overlay by the hand-over.
  if (!takes_handover)
    gtk_overlay_set_child(overlay, GTK_WIDGET(view));
  // Tests follow every view from its start, and see every policy request as
  // the engine puts it.
  for (const auto &observer : view_observers_)
    observer(view);
  const ViewSetup setup{*this,         std::move(config),        view,
                        overlay,       ViewPolicy::attach(view), std::move(navigation_rules),
                        takes_handover};
  for (const ViewFeature &feature : view_features())
    feature.attach(setup);
  return view;
}

} // namespace morvane::gtk
