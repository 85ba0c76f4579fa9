// The web view's settings as the engine reports them, and what they do on a
// page: JavaScript runs, media starts without a user gesture, the engine's
// language follows the user's locale (LANGUAGE=de_AT:fr from the test).
#include "support.hpp"

#include <cstdint>

using namespace hosting;

namespace {

bool bool_setting(WebKitSettings *settings, const char *name) {
  gboolean value = FALSE;
  g_object_get(settings, name, &value, nullptr);
  return value;
}

// Half a second of a quiet tone, 8 kHz mono 16-bit PCM in a WAV file.
std::string tone_wav() {
  const std::uint32_t rate = 8000, samples = 4000, data_size = samples * 2;
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out += char((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint32_t v) {
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
  };
  out += "RIFF";
  u32(36 + data_size);
  out += "WAVEfmt ";
  u32(16);
  u16(1); // PCM
  u16(1); // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data_size);
  for (std::uint32_t i = 0; i < samples; ++i)
    u16((i / 10) % 2 ? 0x0400 : 0xfc00); // a 400 Hz square wave
  return out;
}

std::string lower(std::string s) {
  for (char &c : s)
    c = g_ascii_tolower(c);
  return s;
}

} // namespace

int main() {
  TempProfile profile;
  e2e::LoopbackServer server;
  serve_test_page(server);
  server.route("/tone.wav", {200, "audio/wav", tone_wav(), {}});

  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");

    WebKitSettings *settings = webkit_web_view_get_settings(w.view);
    const struct {
      const char *property;
      bool want;
    } rows[] = {
        {"enable-javascript", true},
        {"enable-developer-extras", false},
        {"enable-back-forward-navigation-gestures", false},
        {"media-playback-requires-user-gesture", false},
    };
    for (const auto &row : rows) {
      const bool got = bool_setting(settings, row.property);
      e2e::check(got == row.want, std::string("setting ") + row.property + " is " +
                                      (got ? "on" : "off") + ", want " + (row.want ? "on" : "off"));
    }

    WebKitWebsitePolicies *policies = webkit_web_view_get_website_policies(w.view);
    e2e::check(policies &&
                   webkit_website_policies_get_autoplay_policy(policies) == WEBKIT_AUTOPLAY_ALLOW,
               "the autoplay policy is allow");

    // Pinch zoom is the view's zoom gesture; it must hear no events at all.
    auto *controllers = gtk_widget_observe_controllers(GTK_WIDGET(w.view.get()));
    int zoom_gestures = 0;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
      auto *c = static_cast<GtkEventController *>(g_list_model_get_item(controllers, i));
      if (GTK_IS_GESTURE_ZOOM(c)) {
        ++zoom_gestures;
        e2e::check(gtk_event_controller_get_propagation_phase(c) == GTK_PHASE_NONE,
                   "the view's pinch-zoom gesture has phase none");
      }
      g_object_unref(c);
    }
    g_object_unref(controllers);
    e2e::check(zoom_gestures > 0, "the view has a pinch-zoom gesture to switch off (" +
                                      std::to_string(zoom_gestures) + ")");

    e2e::check_eq(e2e::eval(w.view, "document.body.dataset.ready"), "\"1\"",
                  "JavaScript runs on the app-local page");
    const std::string app_language = e2e::eval(w.view, "navigator.language");
    e2e::check(lower(app_language) == "\"de-at\"",
               "navigator.language follows the locale (" + app_language + ")");

    // A remote page that starts a sound by itself on load.
    const std::string page = server.url("/?autoplay=%2Ftone.wav");
    e2e::eval(w.view, "location.href = " + js_string(page) + "; true");
    e2e::check(e2e::wait_for_page(w.view, page), "the remote page loads");
    e2e::check(e2e::wait_until(
                   [&] { return e2e::eval(w.view, "document.body.dataset.ready") == "\"1\""; }, 5),
               "JavaScript runs on the remote page");
    e2e::check_eq(e2e::eval(w.view, "String(window.__autoplayGesture)"), "\"false\"",
                  "the sound starts with no user activation");
    e2e::wait_until([&] { return e2e::eval(w.view, "window.__played") != "\"pending\""; }, 10);
    e2e::check_eq(e2e::eval(w.view, "window.__played"), "\"playing\"",
                  "play() without a gesture is allowed");
    e2e::check(server.received("/tone.wav"), "the sound was fetched");

    std::string accept_language;
    for (const auto &r : server.requests()) {
      if (r.path == "/" && r.headers.count("Accept-Language"))
        accept_language = r.headers.at("Accept-Language");
    }
    e2e::check(lower(accept_language).rfind("de-at", 0) == 0 &&
                   lower(accept_language).find("fr") != std::string::npos,
               "Accept-Language follows the locale (" + accept_language + ")");
  });
}
