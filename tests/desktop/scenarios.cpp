// The shell on the desktop as people run it, end to end in a real window: the
// desktop's colour preference from the settings portal (a stand-in on the
// test's own session bus), and the main window's start, splash page, hand-over
// and close. Run under Xvfb (scripts/with-xvfb.sh) and under a headless
// Wayland compositor (scripts/with-weston.sh); the program names the display
// it is on and checks what fits it.
//
//     desktop_scenarios <case>
//
// The cases are the rows of `scheme_cases`, "window", "handover" and
// "second-start".
#include "app/app.hpp"
#include "e2e/harness.hpp"
#include "lib/context.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/x11.hpp"

#include <brotli/encode.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *portal_name = "org.freedesktop.portal.Desktop";
constexpr const char *portal_path = "/org/freedesktop/portal/desktop";

bool on_wayland() {
  GdkDisplay *display = gdk_display_get_default();
  return display && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0;
}

// ---------------------------------------------------------------------------
// The front end: the product's splash page with a config.js made here, so
// that the target can be a server this program starts.

struct FrontEnd {
  std::vector<std::vector<unsigned char>> compressed;
  std::vector<morvane::AssetEntry> entries;
  std::vector<std::vector<morvane::CspHash>> hashes;
  std::vector<morvane::PageHashes> pages;

  morvane::AssetTable table(const std::string &crm_url) {
    const morvane::AssetTable product = morvane::embedded_asset_table();
    const std::string config = "window.CRM_URL = \"" + crm_url + "\";\n";
    std::size_t size = BrotliEncoderMaxCompressedSize(config.size());
    compressed.emplace_back(size);
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               config.size(), reinterpret_cast<const uint8_t *>(config.data()),
                               &size, compressed.back().data())) {
      std::fprintf(stderr, "config.js could not be compressed\n");
      std::exit(2);
    }
    compressed.back().resize(size);
    hashes.reserve(product.entries().size());
    for (const auto &entry : product.entries()) {
      if (entry.key == "/config.js") {
        entries.push_back({entry.key, compressed.back()});
        continue;
      }
      entries.push_back(entry);
      // Every page keeps its hashes, the global ones with its own.
      if (entry.key.ends_with(".html")) {
        hashes.push_back(product.csp_hashes(entry.key));
        pages.push_back({entry.key, hashes.back()});
      }
    }
    return morvane::AssetTable(entries, {}, pages);
  }
};

// A target the navigation filter refuses: the splash page stays on screen in
// its connecting state, with no server and no network.
constexpr const char *refused_target = "http://[::1]:9";

// ---------------------------------------------------------------------------
// Warnings and criticals the toolkit logs, counted by domain.

std::vector<std::string> warnings;

GLogWriterOutput count_warnings(GLogLevelFlags level, const GLogField *fields, gsize n,
                                gpointer data) {
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
    std::string domain = "?", message;
    for (gsize i = 0; i < n; ++i) {
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
        domain = static_cast<const char *>(fields[i].value);
      if (std::strcmp(fields[i].key, "MESSAGE") == 0)
        message = static_cast<const char *>(fields[i].value);
    }
    warnings.push_back(domain + ": " + message);
  }
  return g_log_writer_default(level, fields, n, data);
}

// ---------------------------------------------------------------------------
// The settings-portal stand-in (settings_portal.py) on the session bus.

GDBusConnection *session_bus() {
  static GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

bool portal_running() {
  GVariant *reply = g_dbus_connection_call_sync(
      session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", portal_name), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

class PortalStandIn {
public:
  PortalStandIn() = default;
  PortalStandIn(const PortalStandIn &) = delete;
  PortalStandIn &operator=(const PortalStandIn &) = delete;
  ~PortalStandIn() { stop(); }

  // Starts it with `args` and waits until it owns the portal's name.
  bool start(std::vector<std::string> args) {
    const char *python = std::getenv("PORTAL_PYTHON");
    const char *script = std::getenv("PORTAL_STANDIN");
    if (!python || !script) {
      std::printf("PORTAL_PYTHON and PORTAL_STANDIN name the stand-in (set by ctest)\n");
      return false;
    }
    std::vector<const char *> argv{python, script};
    for (const auto &a : args)
      argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError *error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
    if (!process_) {
      std::printf("the portal stand-in did not start: %s\n", error->message);
      g_error_free(error);
      return false;
    }
    return e2e::wait_until(
               [&] { return portal_running() || !g_subprocess_get_identifier(process_); }, 30) &&
           portal_running();
  }

  // The desktop's preference changes: the stand-in signals SettingChanged.
  bool set(guint32 value) {
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(
        session_bus(), portal_name, portal_path, "com.morvane.test.SettingsPortal",
        "SetColorScheme", g_variant_new("(u)", value), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    if (!reply) {
      std::printf("SetColorScheme: %s\n", error->message);
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  void stop() {
    if (!process_)
      return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
    process_ = nullptr;
  }

private:
  GSubprocess *process_ = nullptr;
};

// ---------------------------------------------------------------------------
// What the window shows.

// A picture of the page: on X11 the window's client area as the X server
// has it on screen; where the display gives no screenshots (Wayland), the
// view's visible area as the engine draws it. RGB, 3 bytes a pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const char *source = "none";

  double share(guint32 colour) const {
    if (rgb.empty())
      return 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
      n += (guint32(rgb[i]) << 16 | guint32(rgb[i + 1]) << 8 | rgb[i + 2]) == colour;
    return double(n) / double(width * height);
  }
};

#ifdef GDK_WINDOWING_X11
// The client area from the X server, through ImageMagick's import.
Picture screenshot(GtkWindow *window) {
  Picture out;
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_X11_SURFACE(surface))
    return out;
  const std::string id = std::to_string(morvane::gtk::x11::xid(surface));
  GError *error = nullptr;
  GSubprocess *import = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "import",
                                         "-window", id.c_str(), "-depth", "8", "ppm:-", nullptr);
  if (!import) {
    std::printf("import: %s\n", error->message);
    g_error_free(error);
    return out;
  }
  // Read while the main loop runs: the window must go on drawing meanwhile,
  // or the picture would show a window that the test itself holds still.
  struct Job {
    bool done = false;
    GBytes *bytes = nullptr;
  };
  auto *job = new Job;
  g_subprocess_communicate_async(
      import, nullptr, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *j = static_cast<Job *>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &j->bytes, nullptr, nullptr);
        j->done = true;
      },
      job);
  const bool done = e2e::wait_until([&] { return job->done; }, 30);
  g_object_unref(import);
  if (!done)
    return out; // a late answer goes to the job, which is left behind
  GBytes *bytes = job->bytes;
  delete job;
  if (!bytes)
    return out;
  gsize length = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &length));
  const std::string head(data, std::min<gsize>(length, 64));
  int width = 0, height = 0, max = 0, header = 0;
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &width, &height, &max, &header) == 3 &&
      max == 255 && gsize(header) + 1 + gsize(width) * gsize(height) * 3 <= length) {
    out.width = width;
    out.height = height;
    const auto *pixels = reinterpret_cast<const unsigned char *>(data) + header + 1;
    out.rgb.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 3);
    out.source = "screenshot of the X window";
  }
  g_bytes_unref(bytes);
  return out;
}
#endif

// The view's visible area as the engine draws it.
Picture engine_picture(WebKitWebView *view) {
  Picture out;
  const auto texture = e2e::view_snapshot(view);
  if (texture) {
    out.width = gdk_texture_get_width(texture.get());
    out.height = gdk_texture_get_height(texture.get());
    std::vector<unsigned char> bgra(std::size_t(out.width) * std::size_t(out.height) * 4);
    gdk_texture_download(texture.get(), bgra.data(), gsize(out.width) * 4);
    out.rgb.reserve(bgra.size() / 4 * 3);
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
      out.rgb.push_back(bgra[i + 2]);
      out.rgb.push_back(bgra[i + 1]);
      out.rgb.push_back(bgra[i]);
    }
    out.source = "the engine's picture of the view";
  }
  return out;
}

Picture picture(const e2e::Window &w) {
#ifdef GDK_WINDOWING_X11
  if (!on_wayland())
    return screenshot(w.window);
#endif
  return engine_picture(w.view);
}

constexpr guint32 light_background = 0xf4f8fb;
constexpr guint32 dark_background = 0x0b1220;

// The splash page in `dark` or light: the page's media query, its computed
// background, and the pixels of the window, each waited for (a change of the
// desktop's preference reaches the page a moment after the shell applies it).
void expect_scheme(const e2e::Window &w, bool dark, const std::string &when) {
  const std::string matches = dark ? "true" : "false";
  const auto media = [&] {
    return e2e::eval(w.view, "matchMedia('(prefers-color-scheme: dark)').matches");
  };
  e2e::wait_until([&] { return media() == matches; }, 15);
  e2e::check_eq(media(), matches, when + ": the page's prefers-color-scheme: dark");
  e2e::check_eq(e2e::eval(w.view, "getComputedStyle(document.body).backgroundColor"),
                dark ? "\"rgb(11, 18, 32)\"" : "\"rgb(244, 248, 251)\"",
                when + ": the page's background colour");
  const guint32 want = dark ? dark_background : light_background;
  const guint32 other = dark ? light_background : dark_background;
  Picture shot;
  e2e::wait_until(
      [&] {
        shot = picture(w);
        return shot.share(want) > 0.9 && shot.share(other) == 0;
      },
      15);
  if (!(shot.share(want) > 0.9 && shot.share(other) == 0)) {
    // What is on screen instead: the commonest colours.
    std::map<guint32, int> colours;
    for (std::size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
      ++colours[guint32(shot.rgb[i]) << 16 | guint32(shot.rgb[i + 1]) << 8 | shot.rgb[i + 2]];
    std::vector<std::pair<int, guint32>> top;
    for (const auto &[c, n] : colours)
      top.push_back({n, c});
    std::sort(top.rbegin(), top.rend());
    for (std::size_t i = 0; i < top.size() && i < 4; ++i)
      std::printf("  on screen: #%06x %d pixels\n", top[i].second, top[i].first);
    Picture engine = engine_picture(w.view);
    std::printf("  the engine's own picture: %d %% the wanted background\n",
                int(engine.share(want) * 100));
  }
  e2e::check(shot.share(want) > 0.9 && shot.share(other) == 0,
             when + ": " + std::to_string(int(shot.share(want) * 100)) + " % of " + shot.source +
                 " (" + std::to_string(shot.width) + " x " + std::to_string(shot.height) +
                 ") is the " + (dark ? "dark" : "light") + " background, none the other");
}

// ---------------------------------------------------------------------------
// The colour preference: what the desktop says, and what the page shows.

enum class Portal {
  Absent,   // no portal on the bus
  Current,  // a portal with ReadOne (version 2)
  ReadOnly, // an older portal with Read only (version 1)
  Silent,   // a portal that takes reads and never answers
};

struct Step {
  enum Kind { Expect, Set, StartPortal, StopPortal } kind;
  int value; // Expect: 1 dark, 0 light; Set and StartPortal: the portal's value
};

struct SchemeCase {
  const char *name;
  std::optional<bool> users_dark; // the user's own GTK setting (settings.ini), if any
  Portal portal;
  int initial; // the portal's value at start
  std::vector<Step> steps;
};

const SchemeCase scheme_cases[] = {
    // The desktop prefers dark from the start; then light while the splash
    // page shows.
    {"desktop-dark-then-light",
     std::nullopt,
     Portal::Current,
     1,
     {{Step::Expect, 1}, {Step::Set, 2}, {Step::Expect, 0}, {Step::Set, 1}, {Step::Expect, 1}}},
    // The desktop's choice overrides the user's GTK setting; "no preference"
    // gives the user's setting back.
    {"user-setting-restored",
     true,
     Portal::Current,
     2,
     {{Step::Expect, 0}, {Step::Set, 0}, {Step::Expect, 1}, {Step::Set, 2}, {Step::Expect, 0}}},
    // No portal: the user's GTK setting, as before.
    {"no-portal", true, Portal::Absent, 0, {{Step::Expect, 1}}},
    // A portal without ReadOne: Read's answer, one variant deeper.
    {"read-only-portal", std::nullopt, Portal::ReadOnly, 1, {{Step::Expect, 1}}},
    // A portal that never answers holds nothing up: the splash page shows in
    // the user's own scheme.
    {"silent-portal", true, Portal::Silent, 2, {{Step::Expect, 1}}},
    // A portal that starts after the shell is followed; one that goes away
    // leaves the user's setting.
    {"portal-comes-and-goes",
     std::nullopt,
     Portal::Absent,
     0,
     {{Step::Expect, 0},
      {Step::StartPortal, 1},
      {Step::Expect, 1},
      {Step::StopPortal, 0},
      {Step::Expect, 0}}},
};

std::vector<std::string> portal_args(Portal portal, int value) {
  std::vector<std::string> args{"--color-scheme", std::to_string(value)};
  if (portal == Portal::ReadOnly)
    args.push_back("--no-read-one");
  if (portal == Portal::Silent)
    args.push_back("--silent");
  return args;
}

void write_gtk_setting(bool dark) {
  // run_scenario puts the profile's folders in place first; the config
  // folder is written before that, so it is made here.
  char *profile = g_dir_make_tmp("morvane-desktop-XXXXXX", nullptr);
  g_setenv("E2E_PROFILE_DIR", profile, TRUE);
  std::string gtk = std::string(profile) + "/XDG_CONFIG_HOME/gtk-4.0";
  g_mkdir_with_parents(gtk.c_str(), 0700);
  const std::string text =
      std::string("[Settings]\ngtk-application-prefer-dark-theme=") + (dark ? "1" : "0") + "\n";
  g_file_set_contents((gtk + "/settings.ini").c_str(), text.c_str(), -1, nullptr);
  g_free(profile);
}

// Whether the session bus would start a settings portal of the machine's
// when asked. The display scripts' bus starts only the test's own stand-ins
// (scripts/with-test-bus.sh), so this holds only when a test is run on some
// other bus; the cases without a portal cannot be had then.
bool portal_activatable() {
  GVariant *reply = g_dbus_connection_call_sync(
      session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  bool found = false;
  if (reply) {
    GVariantIter *names = nullptr;
    const char *name = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name))
      found = found || std::strcmp(name, portal_name) == 0;
    g_variant_iter_free(names);
    g_variant_unref(reply);
  }
  return found;
}

int run_scheme_case(const SchemeCase &c) {
  if (c.portal == Portal::Absent && portal_activatable()) {
    std::printf("precondition failed: the session bus starts the machine's own settings portal "
                "on demand, so there is no bus without a portal here\n");
    return 2;
  }
  if (c.users_dark)
    write_gtk_setting(*c.users_dark);
  PortalStandIn portal;
  if (c.portal != Portal::Absent && !portal.start(portal_args(c.portal, c.initial))) {
    std::printf("precondition failed: the portal stand-in owns its name\n");
    return 2;
  }
  FrontEnd front;
  const int status = e2e::run_scenario(
      [&](e2e::Window &w) {
        if (!e2e::wait_for_page(w.view, "morvane://localhost/")) {
          e2e::check(false, "precondition failed: the splash page loads");
          return;
        }
        std::printf("display: %s\n", G_OBJECT_TYPE_NAME(gdk_display_get_default()));
        gboolean dark_at_first_page = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     &dark_at_first_page, nullptr);
        std::printf("prefer-dark when the first page had loaded: %d\n", dark_at_first_page);
        bool marked = false;
        int step = 0;
        for (const Step &s : c.steps) {
          const std::string when = "step " + std::to_string(++step);
          switch (s.kind) {
          case Step::Expect:
            expect_scheme(w, s.value == 1, when);
            if (marked) {
              e2e::check_eq(e2e::eval(w.view, "window.kept === 42"), "true",
                            when + ": the page was repainted, not reloaded");
            } else {
              e2e::eval(w.view, "window.kept = 42; true");
              marked = true;
            }
            break;
          case Step::Set:
            e2e::check(portal.set(guint32(s.value)),
                       when + ": the desktop's preference becomes " + std::to_string(s.value));
            break;
          case Step::StartPortal:
            e2e::check(portal.start(portal_args(Portal::Current, s.value)),
                       when + ": a portal starts with " + std::to_string(s.value));
            break;
          case Step::StopPortal:
            portal.stop();
            e2e::check(e2e::wait_until([] { return !portal_running(); }, 15),
                       when + ": the portal went away");
            break;
          }
        }
      },
      front.table(refused_target));
  return status;
}

// ---------------------------------------------------------------------------
// The main window: start, splash page, title and client size as the shell
// has them, close with status 0.

int run_window() {
  FrontEnd front;
  return e2e::run_scenario(
      [&](e2e::Window &w) {
        const bool wayland = on_wayland();
        std::printf("display: %s\n", G_OBJECT_TYPE_NAME(gdk_display_get_default()));
        if (const char *want = std::getenv("DESKTOP_EXPECT_WAYLAND"); want && *want == '1')
          e2e::check(wayland, "the shell runs on the Wayland display");
        e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the splash page loads");
        e2e::check_eq(e2e::eval(w.view, "document.title"), "\"Morvane CRM\"", "the page's title");
        e2e::check_eq(e2e::eval(w.view, "document.getElementById('status').textContent"),
                      "\"Connecting\u2026\"", "the splash page is connecting");
        e2e::check_eq(gtk_window_get_title(w.window), "Morvane CRM", "the window's title");
        // The client area is the view's: the shell's overlay widgets float.
        const bool sized = e2e::wait_until(
            [&] {
              return gtk_widget_get_mapped(GTK_WIDGET(w.view.get())) &&
                     gtk_widget_get_width(GTK_WIDGET(w.view.get())) == 1280 &&
                     gtk_widget_get_height(GTK_WIDGET(w.view.get())) == 820;
            },
            15);
        e2e::check(sized,
                   "the client area is 1280 x 820 (got " +
                       std::to_string(gtk_widget_get_width(GTK_WIDGET(w.view.get()))) + " x " +
                       std::to_string(gtk_widget_get_height(GTK_WIDGET(w.view.get()))) + ")");
        if (wayland) {
          std::printf("skipped: the window icon's pixels (_NET_WM_ICON) are X11's; a Wayland "
                      "desktop takes the icon from the application id and the installed "
                      "desktop entry\n");
        }
        // Closed as a user closes it: the window is asked to close.
        gtk_window_close(w.window);
        e2e::check(e2e::wait_until([] { return !e2e::find_window("main"); }, 15),
                   "the window closes when asked to");
        e2e::check(warnings.empty(), "no warnings or criticals were logged");
        for (const auto &line : warnings)
          std::printf("  logged: %s\n", line.c_str());
      },
      front.table(refused_target));
}

// The hand-over: the splash page goes to the target server (a plain-http
// server on this machine, as in a development build).
int run_handover() {
  e2e::LoopbackServer server;
  server.route("/",
               {200, "text/html", "<!DOCTYPE html><title>CRM home</title><h1>CRM home</h1>", {}});
  FrontEnd front;
  const std::string target = server.url("");
  return e2e::run_scenario(
      [&](e2e::Window &w) {
        std::printf("display: %s\n", G_OBJECT_TYPE_NAME(gdk_display_get_default()));
        const bool arrived = e2e::wait_until(
            [&] {
              const char *uri = webkit_web_view_get_uri(w.view);
              return uri && std::string(uri).rfind(target, 0) == 0 &&
                     !webkit_web_view_is_loading(w.view);
            },
            30);
        e2e::check(arrived, "the window went over to " + target);
        e2e::check(server.received("/"), "the server's page was requested");
        e2e::check_eq(e2e::eval(w.view, "document.title"), "\"CRM home\"",
                      "the window shows the server's page");
        gtk_window_close(w.window);
        e2e::check(e2e::wait_until([] { return !e2e::find_window("main"); }, 15),
                   "the window closes when asked to");
      },
      front.table(target));
}

// One instance: a second start of the product with the same profile and
// session bus hands over to the running shell, which presents its window
// (its application is activated again), and ends with status 0; no second
// window opens.
int run_second_start() {
  FrontEnd front;
  return e2e::run_scenario(
      [&](e2e::Window &w) {
        std::printf("display: %s\n", G_OBJECT_TYPE_NAME(gdk_display_get_default()));
        const char *product = std::getenv("MORVANE_CRM");
        if (!product) {
          e2e::check(false, "MORVANE_CRM names the product (set by ctest)");
          return;
        }
        if (!e2e::wait_for_page(w.view, "morvane://localhost/")) {
          e2e::check(false, "precondition failed: the splash page loads");
          return;
        }
        auto *app = morvane::gtk::GtkApp::current();
        int activations = 0;
        const gulong handler =
            g_signal_connect_swapped(app->application(), "activate",
                                     G_CALLBACK(+[](int *count) { ++*count; }), &activations);
        // The same profile (this process's XDG folders) and the same bus.
        GError *error = nullptr;
        GSubprocess *second =
            g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error, product, nullptr);
        if (!second) {
          e2e::check(false, std::string("the second start runs: ") + error->message);
          g_error_free(error);
          return;
        }
        const bool ended =
            e2e::wait_until([&] { return !g_subprocess_get_identifier(second); }, 60);
        e2e::check(ended, "the second start ends");
        if (ended) {
          e2e::check(g_subprocess_get_if_exited(second) &&
                         g_subprocess_get_exit_status(second) == 0,
                     "the second start ends with status 0");
        } else {
          g_subprocess_force_exit(second);
        }
        g_object_unref(second);
        e2e::check(e2e::wait_until([&] { return activations > 0; }, 15),
                   "the running shell was activated again");
        e2e::pump(0.5);
        e2e::check(app->windows().size() == 1, "one window, the first");
        g_signal_handler_disconnect(app->application(), handler);
        gtk_window_close(w.window);
        e2e::check(e2e::wait_until([] { return !e2e::find_window("main"); }, 15),
                   "the window closes when asked to");
      },
      front.table(refused_target));
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <case>\n", argv[0]);
    return 2;
  }
  g_log_set_writer_func(count_warnings, nullptr, nullptr);
  const std::string name = argv[1];
  if (name == "window")
    return run_window();
  if (name == "handover")
    return run_handover();
  if (name == "second-start")
    return run_second_start();
  for (const auto &c : scheme_cases) {
    if (name == c.name)
      return run_scheme_case(c);
  }
  std::fprintf(stderr, "no case %s\n", name.c_str());
  return 2;
}
