// HTTP authentication in the CRM page after the hand-over, where every
// feature of the view is attached as in the product (the policy dispatcher,
// recovery with its load time limit, downloads, the drop target...): a link
// to a part of the CRM that answers 401 with `WWW-Authenticate: Basic` brings
// the engine's log-in dialog into the page, a wrong password brings it back,
// and the right one, typed as a user types it, reaches the server, which then
// serves the page. (The log-in at the hand-over itself, before the CRM's
// first page, is tested by recovery.handover_login.)
#include "support.hpp"

#include <cstdio>
#include <string>
#include <vector>

using namespace hosting;

namespace {

const char *const realm = "Morvane CRM";

// A CRM on 127.0.0.1 whose /reports asks for a name and password (libsoup's
// Basic authentication: a 401 with the challenge until the request carries
// the right ones) and whose home page links there.
class CrmServer {
public:
  CrmServer() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, serve, this, nullptr);
    SoupAuthDomain *domain = soup_auth_domain_basic_new("realm", realm, nullptr);
    soup_auth_domain_add_path(domain, "/reports");
    soup_auth_domain_basic_set_auth_callback(domain, check_password, this, nullptr);
    soup_server_add_auth_domain(server_, domain);
    g_object_unref(domain);
    GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *address = g_inet_socket_address_new(loopback, 0);
    GError *error = nullptr;
    if (!soup_server_listen(server_, address, SoupServerListenOptions(0), &error)) {
      std::fprintf(stderr, "precondition failed: the CRM server: %s\n", error->message);
      std::exit(2);
    }
    g_object_unref(address);
    g_object_unref(loopback);
    GSList *uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri *>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~CrmServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  CrmServer(const CrmServer &) = delete;
  CrmServer &operator=(const CrmServer &) = delete;

  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // "name:password" of each request for /reports that carried credentials.
  const std::vector<std::string> &attempts() const { return attempts_; }
  // Paths served with 200 (for /reports: only after the right password).
  const std::vector<std::string> &served() const { return served_; }

private:
  static gboolean check_password(SoupAuthDomain *, SoupServerMessage *, const char *user,
                                 const char *password, gpointer data) {
    const std::string given = std::string(user) + ":" + password;
    static_cast<CrmServer *>(data)->attempts_.push_back(given);
    return given == "anna:s3cret Pass-wort!";
  }

  static void serve(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                    gpointer data) {
    auto *self = static_cast<CrmServer *>(data);
    std::string body;
    if (g_strcmp0(path, "/") == 0) {
      body = "<!DOCTYPE html><html><head><title>CRM home</title><style>a { display: block; "
             "width: 300px; height: 80px; font-size: 32px; }</style></head><body>"
             "<a id=\"reports\" href=\"/reports\">Reports</a></body></html>";
    } else if (g_strcmp0(path, "/reports") == 0) {
      body = "<!DOCTYPE html><html><head><title>Reports</title></head><body>"
             "<h1>Quarterly reports</h1></body></html>";
    } else {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    self->served_.emplace_back(path);
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  SoupServer *server_ = nullptr;
  int port_ = 0;
  std::vector<std::string> attempts_;
  std::vector<std::string> served_;
};

// The engine's requests for a name and password, on whichever view asked.
int asked = 0;

gboolean on_authenticate(WebKitWebView *, WebKitAuthenticationRequest *, gpointer) {
  ++asked;
  return FALSE; // the engine's own dialog answers it
}

// The engine's log-in dialog in the view the window shows, once it is drawn.
GtkWidget *login_dialog(e2e::Window &w) {
  GtkWidget *dialog = e2e::find_widget(GTK_WIDGET(w.view.get()), [](GtkWidget *c) {
    return g_strcmp0(G_OBJECT_TYPE_NAME(c), "WebKitAuthenticationDialog") == 0;
  });
  return dialog && gtk_widget_is_drawable(dialog) ? dialog : nullptr;
}

std::string title(e2e::Window &w) {
  const char *t = webkit_web_view_get_title(w.view);
  return t ? t : "";
}

// Waits for the engine's `request`-th request for a name and password and its
// dialog with the keyboard in the name field, then types the name and the
// password into it with the keyboard and presses Enter.
void log_in(e2e::Window &w, int request, const std::string &name, const std::string &user,
            const std::string &password) {
  e2e::check(e2e::wait_until([&] { return asked >= request && login_dialog(w) != nullptr; }, 15),
             name + ": the log-in dialog is shown in the page");
  GtkWidget *dialog = login_dialog(w);
  if (!dialog)
    return;
  GtkWidget *name_field = e2e::find_widget(dialog, [](GtkWidget *c) { return GTK_IS_TEXT(c); });
  const bool ready = e2e::wait_until(
      [&] {
        GtkWidget *focus = gtk_window_get_focus(w.window);
        return gtk_window_is_active(w.window) && focus && focus == name_field;
      },
      10);
  if (!ready) {
    e2e::check(false, "precondition failed: " + name +
                          ": the window is active with the keyboard in the name field");
    return;
  }
  // Whatever the field holds (the name tried before) is replaced.
  e2e::check(press_keys("ctrl+a") &&
                 run_tool({"xdotool", "type", "--delay", "20", user}).status == 0 &&
                 press_keys("Tab") &&
                 run_tool({"xdotool", "type", "--delay", "20", password}).status == 0 &&
                 press_keys("Return"),
             name + ": typed the name and the password");
}

} // namespace

int main() {
  CrmServer crm;
  return e2e::run_scenario([&](e2e::Window &w) {
    const e2e::EveryView watched([](WebKitWebView *view) {
      return std::vector<gulong>{
          g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr)};
    });
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/", 30), "the app-local page loads");
    e2e::eval(w.view, "location.href = " + js_string(crm.url("/")) + "; true");
    e2e::check(
        e2e::wait_until(
            [&] { return e2e::wait_for_page(w.view, crm.url("/"), 0) && title(w) == "CRM home"; },
            30),
        "the window is handed over to the CRM's page");
    e2e::check(activate(w.window, w.view), "the window is active");
    e2e::check(click_element(w.window, w.view, "#reports"), "clicked the link to the reports");

    log_in(w, 1, "wrong password", "anna", "falsch");
    e2e::check(e2e::wait_until([&] { return crm.attempts().size() >= 1; }, 15),
               "wrong password: the server gets it");
    // The engine asks again; the page stays the CRM's home meanwhile.
    log_in(w, 2, "right password", "anna", "s3cret Pass-wort!");
    e2e::check(e2e::wait_until([&] { return title(w) == "Reports"; }, 20),
               "the reports page is shown once the server has the right password");
    e2e::check_eq(webkit_web_view_get_uri(w.view), crm.url("/reports"), "at the reports' address");
    e2e::check(login_dialog(w) == nullptr, "the log-in dialog is gone");

    std::string attempts;
    for (const auto &a : crm.attempts())
      attempts += (attempts.empty() ? "" : ", ") + a;
    e2e::check_eq(attempts, "anna:falsch, anna:s3cret Pass-wort!",
                  "the server got the wrong name and password, then the right ones");
    e2e::check(crm.served() == std::vector<std::string>{"/", "/reports"},
               "the reports were served only with the right password");
    e2e::check(asked == 2, "the engine asked twice (asked " + std::to_string(asked) + ")");
  });
}
