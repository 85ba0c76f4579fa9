// The shell in the user's language, end to end: under LANG and LC_ALL of a
// German or French locale (generated for the test with localedef, so that it
// does not depend on the locales the machine has), the permission bar, the
// downloads panel, the find bar and a recovery page show the shell's texts in
// that language, with sizes and numbers written as that language writes them.
// Pictures of each are kept in the build tree.
//
//   translations_e2e de|fr
//   translations_e2e es   a language the shell has no catalogue for: its
//                         texts stay English, and so do the sizes and the
//                         reasons inside them (no "100,0 kB of 200,0 kB")
#include "../e2e/harness.hpp"
#include "../hosting/support.hpp"
#include "../recovery/recovery_support.hpp"

#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace hosting;
using recovery_test::Server;
using recovery_test::unquote;

namespace {

// What each language must show. The site is put in where "%s" stands.
struct Expected {
  const char *locale;
  const char *locale_source; // localedef -i
  const char *lang;          // the recovery page's lang
  const char *prompt;        // "<site> wants to know your location"
  const char *allow, *deny;
  const char *panel_title, *cancel, *of, *failed_prefix;
  const char *three_matches;
  const char *find_placeholder; // the field's accessible label
  const char *not_reached;      // the lost-connection page's status
  const char *retry;
};

const Expected german{"de_DE.UTF-8",
                      "de_DE",
                      "de",
                      "%s möchte Ihren Standort erfahren",
                      "Erlauben",
                      "Ablehnen",
                      "Downloads",
                      "Abbrechen",
                      " von ",
                      "Fehlgeschlagen: ",
                      "3 Treffer",
                      "Auf der Seite suchen",
                      "Morvane CRM ist nicht erreichbar: Der Server hat die Verbindung abgelehnt.",
                      "Erneut versuchen"};
const Expected french{"fr_FR.UTF-8",
                      "fr_FR",
                      "fr",
                      "%s souhaite connaître votre position",
                      "Autoriser",
                      "Refuser",
                      "Téléchargements",
                      "Annuler",
                      " sur ",
                      "Échec\u00a0: ",
                      "3 résultats",
                      "Rechercher dans la page",
                      "Impossible de joindre Morvane CRM\u00a0: le serveur a refusé la connexion.",
                      "Réessayer"};

const char *crm_page = "<!DOCTYPE html><title>CRM</title><p>apple, apple and apple</p>";
const char *ask_location =
    "navigator.geolocation.getCurrentPosition(() => window.answer = 'position',"
    " e => window.answer = e.code); true";

// A download the server sends half of (100 000 of 200 000 bytes), holding the
// rest until released, and then breaks off.
class HeldDownload {
public:
  HeldDownload() {
    service_ = g_threaded_socket_service_new(4);
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
    g_signal_connect(service_, "run", G_CALLBACK(serve), this);
    g_socket_service_start(service_);
  }
  ~HeldDownload() {
    release();
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  HeldDownload(const HeldDownload &) = delete;
  HeldDownload &operator=(const HeldDownload &) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/report.csv"; }
  void release() { released_ = true; }
  bool holding() const { return holding_; }

private:
  static gboolean serve(GThreadedSocketService *, GSocketConnection *connection, GObject *,
                        gpointer data) {
    auto *self = static_cast<HeldDownload *>(data);
    GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0)
        return TRUE;
      request.append(buffer, std::size_t(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\n"
                             "Content-Length: 200000\r\nCache-Control: no-store\r\n"
                             "Content-Disposition: attachment; filename=\"report.csv\"\r\n"
                             "Connection: close\r\n\r\n";
    const std::string half = head + std::string(100000, 'x');
    g_output_stream_write_all(out, half.data(), half.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(out, nullptr, nullptr);
    self->holding_ = true;
    for (int i = 0; i < 1200 && !self->released_; ++i)
      g_usleep(50 * 1000);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }

  GSocketService *service_ = nullptr;
  guint16 port_ = 0;
  std::atomic<bool> released_{false}, holding_{false};
};

std::string pictures_dir() {
  const char *dir = g_getenv("TRANSLATIONS_PICTURES");
  const std::string folder = dir && *dir ? dir : ".";
  g_mkdir_with_parents(folder.c_str(), 0755);
  return folder;
}

// A picture of the whole window, as the X server shows it.
void save_picture(e2e::Window &w, const std::string &name) {
  e2e::pump(0.3); // drawn
  const std::string path = pictures_dir() + "/" + name + ".png";
  const auto shot = run_tool({"import", "-window", std::to_string(x11_window(w.window)), path});
  std::printf("picture: %s\n", shot.status == 0 ? path.c_str() : "(none)");
}

GtkWidget *mapped_named(e2e::Window &w, const char *name) {
  return e2e::find_widget(GTK_WIDGET(w.window), [&](GtkWidget *widget) {
    return g_strcmp0(gtk_widget_get_name(widget), name) == 0 && gtk_widget_get_mapped(widget);
  });
}

std::string label_text(GtkWidget *label) {
  return label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

std::string button_label(GtkWidget *button) {
  const char *label =
      button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label ? label : "";
}

std::string replace_site(const char *format, const std::string &site) {
  std::string text = format;
  text.replace(text.find("%s"), 2, site);
  return text;
}

bool open_page(e2e::Window &w, const std::string &url) {
  e2e::eval(w.view, "location.href = " + e2e::js_string(url) + "; true");
  return e2e::wait_until(
      [&] {
        return e2e::eval(w.view, "document.readyState") == "\"complete\"" &&
               unquote(e2e::eval(w.view, "location.href")) == url;
      },
      20);
}

// The English texts these widgets would show: none may be left.
void check_not_english(const std::string &text, const std::string &what) {
  for (const char *english : {" of ", "Failed", "match", "Allow", "Deny", "Could not", "Cancel"})
    e2e::check(text.find(english) == std::string::npos,
               what + " has no English (\"" + english + "\"): " + text);
}

void permission_bar(e2e::Window &w, const Expected &x, const std::string &site) {
  e2e::eval(w.view, ask_location);
  GtkWidget *prompt = nullptr;
  e2e::check(
      e2e::wait_until([&] { return (prompt = mapped_named(w, "morvane-permission-prompt")); }, 20),
      "the permission bar appears");
  if (!prompt)
    return;
  const std::string text = label_text(e2e::find_named(prompt, "morvane-permission-text"));
  e2e::check_eq(text, replace_site(x.prompt, site), "the bar's sentence");
  e2e::check_eq(button_label(e2e::find_named(prompt, "morvane-permission-allow")), x.allow,
                "the bar's Allow");
  e2e::check_eq(button_label(e2e::find_named(prompt, "morvane-permission-deny")), x.deny,
                "the bar's Deny");
  save_picture(w, std::string(x.lang) + "-permission-bar");
  gtk_widget_activate(e2e::find_named(prompt, "morvane-permission-deny"));
  e2e::check(e2e::wait_until([&] { return e2e::eval(w.view, "window.answer") != "undefined"; }, 20),
             "Deny answers the page");
}

void find_bar(e2e::Window &w, const Expected &x) {
  e2e::check(activate(w.window, w.view), "the window is active");
  e2e::check(press_keys("ctrl+f"), "Ctrl+F pressed");
  GtkWidget *entry = nullptr;
  e2e::check(e2e::wait_until([&] { return (entry = mapped_named(w, "morvane-find-entry")); }, 10),
             "Ctrl+F opens the find bar");
  if (!entry)
    return;
  gtk_editable_set_text(GTK_EDITABLE(entry), "apple");
  GtkWidget *count = mapped_named(w, "morvane-find-count");
  std::string shown;
  e2e::wait_until(
      [&] {
        shown = label_text(count);
        return shown == x.three_matches;
      },
      20);
  e2e::check_eq(shown, x.three_matches, "the find bar's count, in plural");
  check_not_english(shown, "the find bar's count");
  save_picture(w, std::string(x.lang) + "-find-bar");
  press_keys("Escape");
  e2e::check(e2e::wait_until([&] { return !mapped_named(w, "morvane-find-bar"); }, 10),
             "Escape closes the find bar");
}

void downloads_panel(e2e::Window &w, const Expected &x) {
  HeldDownload server;
  e2e::click_link(w.view, server.url());
  GtkWidget *panel = nullptr;
  e2e::check(e2e::wait_until([&] { return (panel = mapped_named(w, "morvane-downloads")); }, 30),
             "the downloads panel appears");
  if (!panel)
    return;
  // Sizes as the locale writes them, as in the sentence around them.
  char *received = g_format_size(100000), *total = g_format_size(200000);
  const std::string progress = std::string(received) + x.of + total;
  g_free(received);
  g_free(total);
  e2e::check(progress.find("100,0") != std::string::npos,
             "precondition: the locale writes a decimal comma (" + progress + ")");
  GtkWidget *status = nullptr;
  std::string shown;
  e2e::wait_until(
      [&] {
        status = e2e::find_named(panel, "status");
        shown = label_text(status);
        return server.holding() && shown == progress;
      },
      30);
  e2e::check_eq(shown, progress, "the running download's sizes");
  e2e::check(label_text(e2e::find_widget(panel,
                                         [](GtkWidget *widget) {
                                           return GTK_IS_LABEL(widget) &&
                                                  gtk_widget_has_css_class(widget, "title");
                                         })) == x.panel_title,
             std::string("the panel's title is ") + x.panel_title);
  e2e::check_eq(button_label(e2e::find_named(panel, "cancel")), x.cancel, "the panel's Cancel");
  save_picture(w, std::string(x.lang) + "-downloads-panel");

  server.release();
  e2e::wait_until(
      [&] {
        shown = label_text(e2e::find_named(panel, "status"));
        return shown.rfind(x.failed_prefix, 0) == 0;
      },
      30);
  std::printf("broken off: %s\n", shown.c_str());
  e2e::check(shown.rfind(x.failed_prefix, 0) == 0,
             std::string("the failure starts with \"") + x.failed_prefix + "\": " + shown);
  check_not_english(shown, "the failure");
  save_picture(w, std::string(x.lang) + "-downloads-failed");
}

// Where no catalogue exists, the shell's sentence stays English, and the
// sizes in it are written as English writes them, though the locale would
// write them otherwise.
void untranslated_downloads_panel(e2e::Window &w) {
  HeldDownload server;
  e2e::click_link(w.view, server.url());
  GtkWidget *panel = nullptr;
  e2e::check(e2e::wait_until([&] { return (panel = mapped_named(w, "morvane-downloads")); }, 30),
             "the downloads panel appears");
  if (!panel)
    return;
  char *in_locale = g_format_size(100000);
  e2e::check(std::string(in_locale).find("100,0") != std::string::npos,
             std::string("precondition: the locale writes a decimal comma (") + in_locale + ")");
  g_free(in_locale);
  const std::string progress = "100.0\u00a0kB of 200.0\u00a0kB";
  std::string shown;
  e2e::wait_until(
      [&] {
        shown = label_text(e2e::find_named(panel, "status"));
        return server.holding() && shown == progress;
      },
      30);
  e2e::check_eq(shown, progress, "the running download's sizes, in English as the sentence");
  server.release();
  const std::string failed = "Failed: the connection ended after " + progress;
  e2e::wait_until(
      [&] {
        shown = label_text(e2e::find_named(panel, "status"));
        return shown == failed;
      },
      30);
  e2e::check_eq(shown, failed, "the failure, all in English");
  save_picture(w, "es-downloads-panel");
}

void recovery_page(e2e::Window &w, const Expected &x) {
  std::string url;
  {
    Server gone;
    url = gone.url("/");
  } // nothing listens there any more: the connection is refused
  e2e::eval(w.view, "location.href = " + e2e::js_string(url) + "; true");
  std::string lang, status;
  e2e::wait_until(
      [&] {
        status = unquote(
            e2e::eval(w.view, "(document.getElementById('status') || {}).textContent || ''"));
        return status == x.not_reached;
      },
      30);
  lang = unquote(e2e::eval(w.view, "document.documentElement.lang"));
  e2e::check_eq(status, x.not_reached, "the lost-connection page's sentence");
  e2e::check_eq(lang, x.lang, "the page's lang");
  e2e::check_eq(unquote(e2e::eval(w.view, "document.getElementById('retry').textContent")), x.retry,
                "the page's button");
  recovery_test::picture(w.view, pictures_dir() + "/" + x.lang + "-recovery-page.png");
}

} // namespace

int main(int argc, char **argv) {
  const std::string which = argc > 1 ? argv[1] : "";
  if (which != "de" && which != "fr" && which != "es") {
    std::printf("usage: translations_e2e de|fr|es\n");
    return 2;
  }
  // Spanish: a locale with a decimal comma and no catalogue of the shell's.
  Expected spanish = german;
  spanish.locale = "es_ES.UTF-8";
  spanish.locale_source = "es_ES";
  const Expected &x = which == "de" ? german : which == "fr" ? french : spanish;

  TempProfile profile;
  const std::string home = profile.path() + "/home";
  g_mkdir_with_parents(home.c_str(), 0700);
  g_setenv("HOME", home.c_str(), TRUE);
  const std::string downloads = profile.path() + "/Saved Files";
  g_mkdir_with_parents(downloads.c_str(), 0700);
  const std::string config = profile.path() + "/XDG_CONFIG_HOME";
  g_mkdir_with_parents(config.c_str(), 0700);
  g_file_set_contents((config + "/user-dirs.dirs").c_str(),
                      ("XDG_DOWNLOAD_DIR=\"" + downloads + "\"\n").c_str(), -1, nullptr);

  // The locale, made for this run: the machine may have only C.
  gchar *localedef = g_find_program_in_path("localedef");
  if (!localedef) {
    std::printf("skipped: localedef is not installed (Debian package libc-bin), so the %s "
                "locale cannot be made\n",
                x.locale);
    return 77;
  }
  const std::string locales = profile.path() + "/locales";
  g_mkdir_with_parents(locales.c_str(), 0755);
  const auto made =
      run_tool({localedef, "-i", x.locale_source, "-f", "UTF-8", locales + "/" + x.locale}, 120);
  g_free(localedef);
  if (!g_file_test((locales + "/" + x.locale + "/LC_CTYPE").c_str(), G_FILE_TEST_EXISTS)) {
    std::printf("skipped: localedef could not make %s (status %d: %s); the locale sources in "
                "/usr/share/i18n come with the Debian package locales\n",
                x.locale, made.status, made.out.c_str());
    return 77;
  }
  g_setenv("LOCPATH", locales.c_str(), TRUE);
  g_setenv("LANG", x.locale, TRUE);
  g_setenv("LC_ALL", x.locale, TRUE);
  g_unsetenv("LANGUAGE");
  g_unsetenv("LC_MESSAGES");

  Server server;
  server.route("/", 200, crm_page, {{"Cache-Control", "no-store"}});
  const std::string site = "127.0.0.1:" + std::to_string(server.port());
  return e2e::run_scenario([&](e2e::Window &w) {
    if (!open_page(w, server.url("/"))) {
      e2e::check(false, "precondition failed: the CRM page loads");
      return;
    }
    if (which == "es") {
      untranslated_downloads_panel(w);
      return;
    }
    permission_bar(w, x, site);
    find_bar(w, x);
    downloads_panel(w, x);
    recovery_page(w, x);
  });
}
