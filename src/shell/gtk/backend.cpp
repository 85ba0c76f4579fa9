#include "shell/gtk/backend.hpp"

#include "assets/asset_server.hpp"
#include "lib/build_config.hpp"
#include "lib/navigation.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/client_area.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/drop_target.hpp"
#include "shell/gtk/handover.hpp"
#include "shell/gtk/keys.hpp"
#include "shell/gtk/navigation_guard.hpp"
#include "shell/gtk/navigation_rules.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/permissions.hpp"
#include "shell/gtk/recovery.hpp"
#include "shell/gtk/rendering.hpp"
#include "shell/gtk/scheme_reply.hpp"
#include "shell/gtk/signals.hpp"
#include "shell/gtk/window_icon.hpp"

#include <libsoup/soup.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>

namespace morvane::gtk {

namespace {

GtkApp *current_app = nullptr;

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

// A link or form button the user opens in a new window or tab (middle button,
// or Ctrl or Shift held) reaches the view as a navigation of its own: the
// engine leaves the choice to the application. It asks for a new window.
bool opens_in_new_window(WebKitNavigationAction *action) {
  const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  if (type != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && type != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED)
    return false;
  const guint button = webkit_navigation_action_get_mouse_button(action);
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  return button == 2 || (button != 0 && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0);
}

// The one policy handler: requests for new windows are refused, those that
// arrive as navigations too; everything else takes the engine's default.
//
// Navigations are not decided here. The engine asks this handler about frames
// inside the page as well, and does not say which frame a decision is for,
// while only top-level navigations are to be filtered (an iframe of another
// host, an about:blank or srcdoc frame must load). The window's navigation
// handler is enforced instead by the engine's content rules, made from the
// handler's list of admitted destinations (navigation_rules.hpp): they refuse
// a top-level document load, redirects included, before its request is sent,
// and never touch frames. A top-level navigation that makes no request
// (about:blank, a blob: URL of the page's own) is stopped in the page by the
// navigation guard (navigation_guard.hpp); the engine itself refuses
// top-level navigations to data: URLs.
gboolean decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                       WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    webkit_policy_decision_ignore(decision);
    return TRUE;
  case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    if (!opens_in_new_window(webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision))))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  default:
    return FALSE;
  }
}

// A top-level load refused by the navigation rules leaves the page as it was:
// no error page. Other failures show the engine's error page as usual.
gboolean on_load_failed(WebKitWebView *, WebKitLoadEvent, char *, GError *error, gpointer) {
  constexpr int blocked_by_content_rule = 104; // the engine's code; not in its headers
  return error->domain == WEBKIT_POLICY_ERROR && error->code == blocked_by_content_rule;
}

// The languages of the user's locale as the engine wants them ("de-DE"), most
// preferred first; empty when the locale is C or POSIX.
std::vector<std::string> locale_languages() {
  std::vector<std::string> out;
  for (const char *const *name = g_get_language_names(); *name; ++name) {
    std::string lang(*name);
    if (lang == "C" || lang == "POSIX")
      continue;
    lang = lang.substr(0, lang.find_first_of(".@"));
    for (char &c : lang) {
      if (c == '_')
        c = '-';
    }
    bool seen = false;
    for (const auto &have : out)
      seen = seen || have == lang;
    if (!lang.empty() && !seen)
      out.push_back(lang);
  }
  return out;
}

// Pinch zoom is a gesture controller of the web view; it has no setting, so
// the controller is switched off.
void disable_pinch_zoom(GtkWidget *view) {
  auto controllers = adopt(gtk_widget_observe_controllers(view));
  const guint n = g_list_model_get_n_items(controllers.get());
  for (guint i = 0; i < n; ++i) {
    auto controller =
        adopt(static_cast<GtkEventController *>(g_list_model_get_item(controllers.get(), i)));
    if (GTK_IS_GESTURE_ZOOM(controller.get())) {
      gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_NONE);
    }
  }
}

// The toolkit binds Ctrl+Shift+I and Ctrl+Shift+D on every window to its own
// interactive debugger (switched on in Debian's default settings). Developer
// tools are off in this shell, so the window stops those two keys on their
// way up, after the page has had them and before the toolkit's bindings.
void keep_toolkit_debugger_shut(GtkWindow *window) {
  GtkEventController *keys = gtk_event_controller_key_new();
  gtk_event_controller_set_name(keys, "morvane-no-debugger-keys");
  connect_signal<gboolean(GtkEventControllerKey *, guint, guint, GdkModifierType)>(
      keys, "key-pressed",
      [](GtkEventControllerKey *, guint keyval, guint, GdkModifierType state) -> gboolean {
        const auto mods = state & gtk_accelerator_get_default_mod_mask();
        const guint key = gdk_keyval_to_lower(keyval);
        return mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) &&
               (key == GDK_KEY_i || key == GDK_KEY_d);
      });
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

} // namespace

GtkApp::GtkApp(ShellContext context, GtkApplication *application, bool software_rendering)
    : context_(std::move(context)), application_(application),
      software_rendering_(software_rendering),
      assets_(std::make_unique<AssetServer>(context_.assets, context_.config.app.security.csp,
                                            std::string(app_origin))) {
  current_app = this;
}

GtkApp::~GtkApp() {
  if (current_app == this)
    current_app = nullptr;
}

GtkApp *GtkApp::current() { return current_app; }

void GtkApp::listen_drag_drop(shell::DragDropListener listener) {
  drag_drop_listeners_.push_back(std::move(listener));
}

void GtkApp::emit_drag_drop(const shell::DragDropEvent &event) const {
  for (const auto &listener : drag_drop_listeners_)
    listener(event);
}

const WindowRecord *GtkApp::find_window(std::string_view label) const {
  for (const auto &record : windows_) {
    if (record.label == label)
      return &record;
  }
  return nullptr;
}

const WindowRecord *GtkApp::find_window(WebKitWebView *view) const {
  for (const auto &record : windows_) {
    if (record.view == view)
      return &record;
  }
  return nullptr;
}

shell::Result<void> GtkApp::ensure_engine() {
  if (web_context_)
    return {};
  // The profile is claimed before anything of the engine exists: a second
  // start on the same profile ends here.
  auto claim = claim_engine_folders(context_.config.identity.identifier);
  if (!claim) {
    profile_in_use_ = claim.error().kind == already_running_kind;
    return std::move(claim).error();
  }
  folders_ = std::move(claim).value();
  // Asked now, so that the answer is mostly there when the first page waits
  // for it.
  color_scheme_ = std::make_unique<DesktopColorScheme>(session_bus());

  web_context_ = adopt(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(app_scheme).c_str(),
                                         serve_app_request, this, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(app_scheme).c_str());
  install_bridge(web_context_.get(), this);

  // The engine's own texts follow the user's locale.
  std::vector<std::string> languages = locale_languages();
  if (!languages.empty()) {
    std::vector<const char *> list;
    for (const auto &lang : languages)
      list.push_back(lang.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context_.get(), list.data());
  }

  // The profile: persistent, under the per-user data folder joined with the
  // application identifier, the cache under the per-user cache folder (or,
  // when that cannot be used, a private temporary folder for this run).
  network_session_ =
      adopt(webkit_network_session_new(folders_->data.c_str(), folders_->cache.c_str()));
  GCharPtr cookies(g_build_filename(folders_->data.c_str(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(network_session_.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // Downloads go to the user's Downloads folder, shown in the window.
  downloads_ = std::make_unique<Downloads>(network_session_.get(), *this,
                                           this_process_owner(folders_->data));
  // Remembered answers to the pages' permission requests live in the profile.
  install_permissions(web_context_.get(), folders_->data.c_str());
  return {};
}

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
               "media-playback-requires-user-gesture", FALSE, nullptr);
  // Without a GPU, the engine's accelerated compositing is GL on a software
  // rasteriser too: off (measured under Xvfb: about 75 MiB less per web
  // process).
  if (software_rendering_)
    g_object_set(settings.get(), "hardware-acceleration-policy",
                 WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  return settings;
}

// The web view of a window: the profile's context and session, the bridge in
// every document, the navigation rules and guard (when `navigation_rules` is
// set), and the view's own handlers. Returned floating, for the window to take.
WebKitWebView *GtkApp::create_view(const shell::WindowConfig &config,
                                   WebKitUserContentFilter *navigation_rules,
                                   WebKitSettings *settings) {
  auto policies =
      adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  // Every document of the view gets the native-command bridge.
  auto content = make_bridge_content_manager();
  // Top-level navigations are filtered by the engine's content rules, and
  // those that make no request are stopped in the page.
  if (navigation_rules) {
    webkit_user_content_manager_add_filter(content.get(), navigation_rules);
    install_navigation_guard(settings, content.get());
  }
  auto *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "network-session", network_session_.get(), "settings",
                                            settings, "website-policies", policies.get(),
                                            "user-content-manager", content.get(), nullptr));
  disable_pinch_zoom(GTK_WIDGET(view));
  install_file_drop_target(GTK_WIDGET(view), *this, config.label);
  // window.open gets no web view, hence null, and no window opens.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView *, WebKitNavigationAction *,
                                  gpointer) -> GtkWidget * { return nullptr; }),
                   nullptr);
  if (config.min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(view), int(std::lround(config.min_inner_size->width)),
                                int(std::lround(config.min_inner_size->height)));
  }
  show_notifications_on_desktop(view, session_bus());
  // Crashed pages and failed top-level loads; its handlers run first.
  install_recovery(view);
  Downloads::watch_view(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  for (const auto &observer : view_observers_)
    observer(view);
  return view;
}

// The window around `view`: title, size and icon, the overlay that holds the
// view and the shell's own widgets over the page, the window's keys, and its
// record, erased when the window is destroyed.
WindowRecord &GtkApp::open_window(const shell::WindowConfig &config, WebKitWebView *view) {
  auto *window = GTK_WINDOW(gtk_application_window_new(application_));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_resizable(window, config.resizable);
  auto *overlay = GTK_OVERLAY(gtk_overlay_new());
  gtk_overlay_set_child(overlay, GTK_WIDGET(view));
  gtk_window_set_child(window, GTK_WIDGET(overlay));
  if (config.inner_size) {
    set_client_area_size(window, GTK_WIDGET(overlay), int(std::lround(config.inner_size->width)),
                         int(std::lround(config.inner_size->height)));
  }
  watch_permission_requests(view, overlay);
  keep_toolkit_debugger_shut(window);
  // Reload, find, print, back and forward, with the find bar over the page.
  install_browser_keys(window, overlay, view);
  if (context_.default_window_icon)
    apply_window_icon(window, *context_.default_window_icon);

  windows_.push_back(WindowRecord{config.label, window, overlay, view});
  auto it = std::prev(windows_.end());
  connect_signal<void(GtkWidget *)>(window, "destroy",
                                    [this, it](GtkWidget *) { windows_.erase(it); });
  return *it;
}

// The window's view is now `view`: it takes the place of the one shown, which
// goes, and the keys and the find bar follow it.
void GtkApp::show_view(const std::string &label, WebKitWebView *view) {
  // The record is this object's own; find_window hands it out read-only.
  auto *record = const_cast<WindowRecord *>(find_window(label));
  if (record == nullptr)
    return;
  GtkWidget *focus = gtk_window_get_focus(record->window);
  const bool focus_on_page = focus == nullptr || focus == GTK_WIDGET(record->view);
  WebKitWebView *previous = std::exchange(record->view, view);
  // The hand-over's view lies in the overlay beneath the one shown: that one
  // goes from above it.
  if (gtk_widget_get_parent(GTK_WIDGET(view)) == GTK_WIDGET(record->overlay))
    gtk_overlay_remove_overlay(record->overlay, GTK_WIDGET(previous));
  else
    gtk_overlay_set_child(record->overlay, GTK_WIDGET(view));
  install_browser_keys(record->window, record->overlay, view);
  if (focus_on_page)
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

shell::Result<shell::WindowHandle> GtkApp::create_window(const shell::WindowConfig &config) {
  if (auto engine = ensure_engine(); !engine)
    return std::move(engine).error();
  ContentFilterPtr navigation_rules;
  if (config.on_navigation) {
    auto rules = compile_navigation_rules(config.label, config.on_navigation.admits);
    if (!rules)
      return std::move(rules).error();
    navigation_rules = std::move(rules).value();
  }
  WebKitWebView *view = create_view(config, navigation_rules.get(), view_settings().get());
  const WindowRecord &record = open_window(config, view);

  // A window that navigates hands over to the CRM in a second view, made like
  // the first and laid beneath it; its process starts while the first page
  // waits (handover.hpp).
  if (config.on_navigation) {
    std::shared_ptr<WebKitUserContentFilter> rules = std::move(navigation_rules);
    GtkOverlay *overlay = record.overlay;
    prepare_handover(
        view, HandoverSteps{
                  config.on_navigation.allows,
                  [this, config, rules, overlay] {
                    WebKitWebView *next = create_view(config, rules.get(), view_settings().get());
                    watch_permission_requests(next, overlay);
                    return next;
                  },
                  // The CRM server's name is looked up while the page waits.
                  [this] {
                    webkit_network_session_prefetch_dns(network_session_.get(), build::crm_host);
                  },
                  [this, label = config.label](WebKitWebView *next) {
                    show_view(label, next);
                    if (software_rendering_)
                      settle_heap();
                  },
              });
  }

  // The first page waits a moment for the desktop's colour preference, so
  // that it does not show in the other scheme first.
  color_scheme_->wait_for_first_answer(DesktopColorScheme::first_page_wait_ms);
  gtk_window_present(record.window);
  webkit_web_view_load_uri(record.view, app_page_url(config.url.app_path).c_str());
  return shell::WindowHandle(config.label);
}

} // namespace morvane::gtk

namespace morvane::shell {

namespace {

// Runs the setup hook from the application's activate signal, a C callback:
// what the hook throws is its error, not an unwinding through GLib.
Result<void> run_setup_hook(const SetupHook &hook, AppHandle &app) noexcept {
  try {
    return hook(app);
  } catch (const std::exception &e) {
    return Error{"SetupHook", e.what()};
  } catch (...) {
    return Error{"SetupHook", "the setup hook failed with an exception that is not a "
                              "std::exception"};
  }
}

} // namespace

Result<RunEnd, RunError> run_application(Builder builder, ShellContext context) {
  // On a machine without a GPU, GTK draws with cairo rather than with GL on a
  // software rasteriser (measured under Xvfb: a third of a second sooner to
  // the first page and about 120 MiB less), and neither GDK nor this process
  // starts GL at all (lib/rendering.hpp). What the user set stays.
  const bool software_rendering = gtk::apply_software_rendering();
  // Before the toolkit starts threads or reads the folder: kept until the
  // engine is gone (declared before it).
  const auto cache_root = gtk::replace_unusable_cache_root(context.config.identity.identifier);
  if (!gtk_init_check()) {
    const char *display = g_getenv("DISPLAY");
    return RunError{
        RunError::Stage::Backend,
        Error{"InitFailed", std::string("failed to open the display ") +
                                (display && *display ? display : "(DISPLAY is unset)")}};
  }
  // The application identifier makes the application unique on the session
  // bus: a second start passes an activation to the running one and ends with
  // status 0, before anything of its own is set up. Desktops match the
  // windows to the installed desktop entry by it too.
  // Without a session bus it cannot be unique: the lock in the profile
  // folder keeps a second start off the profile then.
  const std::string &identifier = context.config.identity.identifier;
  if (!g_application_id_is_valid(identifier.c_str())) {
    return RunError{RunError::Stage::Backend,
                    Error{"InvalidIdentifier", "the application identifier \"" + identifier +
                                                   "\" is not valid on the session bus"}};
  }
  auto application =
      gtk::adopt(gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  gtk::GtkApp app(std::move(context), application.get(), software_rendering);
  const SetupHook &hook = builder.setup_hook();
  bool set_up = false;
  Result<RunEnd, RunError> outcome = RunEnd::LastWindowClosed;
  gtk::connect_signal<void(GApplication *)>(application.get(), "activate", [&](GApplication *self) {
    // Later activations are later starts: the window comes to the front, and
    // the setup hook is not run again.
    if (set_up) {
      gtk::present_windows(app);
      return;
    }
    set_up = true;
    Result<void> done = run_setup_hook(hook, app);
    if (done)
      return;
    // Without a session bus (or from another bus session) the lock in the
    // profile folder found the program running: this start ends quietly.
    if (app.profile_in_use())
      outcome = RunEnd::AlreadyRunning;
    else
      outcome = RunError{RunError::Stage::Setup, std::move(done).error()};
    for (const auto &record : std::list<gtk::WindowRecord>(app.windows())) {
      gtk_window_destroy(record.window);
    }
    g_application_quit(self);
  });
  // SIGTERM, SIGINT and SIGHUP end the run as closing the window does.
  const gtk::CloseOnSignals close_on_signals(app);
  g_application_run(G_APPLICATION(application.get()), 0, nullptr);
  return outcome;
}

} // namespace morvane::shell
