// Support for the recovery scenarios: a loopback server that can be stopped,
// started again on the same port and made to hold requests unanswered; a log
// of the window's top-level navigations; ending the view's web processes as
// the kernel would; and pictures of the view.
#pragma once

#include "../e2e/harness.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace recovery_test {

inline double now_seconds() { return double(g_get_monotonic_time()) / G_USEC_PER_SEC; }

// The text of a JSON string as e2e::eval returns it, without the quotes (the
// texts compared here hold no escapes).
inline std::string unquote(const std::string &json) {
  if (json.size() >= 2 && json.front() == '"' && json.back() == '"')
    return json.substr(1, json.size() - 2);
  return json;
}

// The value of `expression` in the window's page once it is no longer
// undefined (the page sets it when an asynchronous answer came), or
// "undefined" after `seconds`.
inline std::string settled(e2e::Window &w, const std::string &expression, double seconds = 20) {
  std::string value = "undefined";
  e2e::wait_until(
      [&] {
        value = e2e::eval(w.view, expression);
        return value != "undefined";
      },
      seconds);
  return value;
}

// Navigates the window's page to `url` and waits until it has loaded there;
// a failure is a failed precondition.
inline bool open_page(e2e::Window &w, const std::string &url) {
  e2e::eval(w.view, "location.href = '" + url + "'; true");
  const bool ok = e2e::wait_until(
      [&] {
        return e2e::eval(w.view, "document.readyState") == "\"complete\"" &&
               unquote(e2e::eval(w.view, "location.href")) == url;
      },
      20);
  e2e::check(ok, (ok ? "the window shows " : "precondition failed: the window shows ") + url);
  return ok;
}

// Every widget of `parent`'s tree (not `parent` itself) of `type`.
inline std::vector<GtkWidget *> all_of(GtkWidget *parent, GType type) {
  std::vector<GtkWidget *> out;
  for (GtkWidget *c = gtk_widget_get_first_child(parent); c; c = gtk_widget_get_next_sibling(c)) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(c, type))
      out.push_back(c);
    for (GtkWidget *found : all_of(c, type))
      out.push_back(found);
  }
  return out;
}

// The engine's log-in dialog where it can be seen, or null.
inline GtkWidget *login_dialog(e2e::Window &w) {
  GtkWidget *dialog = e2e::find_widget(GTK_WIDGET(w.window), [&](GtkWidget *c) {
    return g_strcmp0(G_OBJECT_TYPE_NAME(c), "WebKitAuthenticationDialog") == 0;
  });
  return dialog && gtk_widget_is_drawable(dialog) ? dialog : nullptr;
}

// The button of `dialog` with `label`, or null.
inline GtkWidget *dialog_button(GtkWidget *dialog, const char *label) {
  for (GtkWidget *button : all_of(dialog, GTK_TYPE_BUTTON)) {
    if (g_strcmp0(gtk_button_get_label(GTK_BUTTON(button)), label) == 0)
      return button;
  }
  return nullptr;
}

// Types `name` and `password` into the engine's log-in dialog and returns its
// button, for the caller to press; null (a failed precondition) when the
// dialog has not its two fields and the button.
inline GtkWidget *fill_login(GtkWidget *dialog, const char *name, const char *password) {
  const std::vector<GtkWidget *> entries = all_of(dialog, GTK_TYPE_ENTRY);
  GtkWidget *button = dialog_button(dialog, "_Authenticate");
  if (entries.size() != 2 || !button) {
    e2e::check(false, "precondition failed: the dialog has a name and a password field and "
                      "its button");
    return nullptr;
  }
  gtk_editable_set_text(GTK_EDITABLE(entries[0]), name);
  gtk_editable_set_text(GTK_EDITABLE(entries[1]), password);
  return button;
}

// What the window shows, read from the document: its title and, on the
// shell's pages and the splash page, the status line and the button's label.
struct Shown {
  std::string href, title, status, button;
};

inline Shown shown(WebKitWebView *view) {
  // One document's fields, even if the window shows another view meanwhile.
  const auto keep = morvane::retain(view);
  const std::string fields[] = {"location.href", "document.title",
                                "(document.getElementById('status') || {}).textContent || ''",
                                "(document.getElementById('retry') || {}).textContent || ''"};
  Shown s;
  std::string *out[] = {&s.href, &s.title, &s.status, &s.button};
  for (int i = 0; i < 4; ++i)
    *out[i] = unquote(e2e::eval(view, fields[i]));
  return s;
}

// A plain-http server on 127.0.0.1 that keeps its port when stopped and
// started again. Paths answer from a table; a path marked as held gets no
// answer until released (or the server stops). Records each request with the
// time it arrived.
class Server {
public:
  struct Request {
    std::string path;
    double at;
  };

  // Plain http on a free port; or, with a certificate, https on `port`.
  explicit Server(int port = 0, GTlsCertificate *certificate = nullptr)
      : port_(port),
        certificate_(certificate ? G_TLS_CERTIFICATE(g_object_ref(certificate)) : nullptr) {
    start();
    if (server_ && !port_)
      port_ = bound_port();
  }
  ~Server() {
    stop();
    if (certificate_)
      g_object_unref(certificate_);
  }
  bool listening() const { return server_ != nullptr; }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  void route(const std::string &path, int status, const std::string &body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    routes_[path] = Reply{status, body, std::move(headers)};
  }
  void hold(const std::string &path) { held_paths_.insert(path); }
  // Answers the requests held so far and holds no more at `path`.
  void release(const std::string &path) {
    held_paths_.erase(path);
    auto held = std::move(held_);
    held_.clear();
    for (auto &msg : held) {
      if (!answer(msg.get()))
        held_.push_back(std::move(msg));
      else
        soup_server_message_unpause(msg.get());
    }
  }

  // Stops listening and closes every connection: new connections are refused.
  void stop() {
    if (!server_)
      return;
    held_.clear();
    soup_server_disconnect(server_);
    g_object_unref(server_);
    server_ = nullptr;
  }
  // Listens again on the same port. False when the port is taken meanwhile.
  bool start() {
    if (server_)
      return true;
    server_ = soup_server_new(nullptr, nullptr);
    if (certificate_)
      soup_server_set_tls_certificate(server_, certificate_);
    soup_server_add_handler(server_, nullptr, handle, this, nullptr);
    GInetAddress *loopback = g_inet_address_new_from_string("127.0.0.1");
    GSocketAddress *address = g_inet_socket_address_new(loopback, guint16(port_));
    GError *error = nullptr;
    const bool ok = soup_server_listen(
        server_, address, certificate_ ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions(0),
        &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!ok) {
      std::printf("loopback server: %s\n", error->message);
      g_error_free(error);
      g_object_unref(server_);
      server_ = nullptr;
    }
    return ok;
  }

  std::string url(const std::string &path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::vector<Request> &requests() const { return requests_; }
  int count(const std::string &path) const {
    int n = 0;
    for (const auto &r : requests_)
      n += r.path == path;
    return n;
  }

private:
  struct Reply {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct Unref {
    void operator()(SoupServerMessage *msg) const { g_object_unref(msg); }
  };

  int bound_port() const {
    int port = 0;
    for (GSList *l = soup_server_get_listeners(server_); l && !port; l = l->next) {
      GSocketAddress *address = g_socket_get_local_address(G_SOCKET(l->data), nullptr);
      if (address) {
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
        g_object_unref(address);
      }
    }
    return port;
  }

  // Fills in the answer; false when the path is held.
  bool answer(SoupServerMessage *msg) {
    const std::string path = g_uri_get_path(soup_server_message_get_uri(msg));
    if (held_paths_.count(path))
      return false;
    const auto it = routes_.find(path);
    if (it == routes_.end()) {
      soup_server_message_set_status(msg, 404, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "not found", 9);
      return true;
    }
    soup_server_message_set_status(msg, guint(it->second.status), nullptr);
    for (const auto &[name, value] : it->second.headers)
      soup_message_headers_append(soup_server_message_get_response_headers(msg), name.c_str(),
                                  value.c_str());
    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                     it->second.body.data(), it->second.body.size());
    return true;
  }

  static void handle(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                     gpointer data) {
    auto *self = static_cast<Server *>(data);
    self->requests_.push_back({path, now_seconds()});
    if (!self->answer(msg)) {
      soup_server_message_pause(msg);
      self->held_.emplace_back(static_cast<SoupServerMessage *>(g_object_ref(msg)));
    }
  }

  SoupServer *server_ = nullptr;
  int port_ = 0;
  GTlsCertificate *certificate_ = nullptr;
  std::map<std::string, Reply> routes_;
  std::set<std::string> held_paths_;
  std::vector<std::unique_ptr<SoupServerMessage, Unref>> held_;
  std::vector<Request> requests_;
};

// Every top-level navigation the engine puts to the window's policy decision,
// with the time it came: the loads of the server's pages, retries included.
// The shell's own pages are alternate content and never pass here.
class Navigations {
public:
  struct Entry {
    std::string uri;
    double at;
  };

  // `view` names the window; its later views (the hand-over's) are followed.
  explicit Navigations(WebKitWebView *)
      : watched_([this](WebKitWebView *view) {
          return std::vector<gulong>{
              g_signal_connect(
                  view, "decide-policy",
                  G_CALLBACK(+[](WebKitWebView *, WebKitPolicyDecision *decision,
                                 WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                      auto *action = webkit_navigation_policy_decision_get_navigation_action(
                          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                      static_cast<Navigations *>(data)->entries_.push_back(
                          {webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                           now_seconds()});
                    }
                    return FALSE;
                  }),
                  this),
              g_signal_connect(
                  view, "load-changed",
                  G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer data) {
                    if (event == WEBKIT_LOAD_FINISHED)
                      static_cast<Navigations *>(data)->finished_.push_back(now_seconds());
                  }),
                  this)};
        }) {}
  Navigations(const Navigations &) = delete;
  Navigations &operator=(const Navigations &) = delete;

  // Times of the navigations to `uri`.
  std::vector<double> to(const std::string &uri) const {
    std::vector<double> out;
    for (const auto &e : entries_) {
      if (e.uri == uri)
        out.push_back(e.at);
    }
    return out;
  }
  std::size_t size() const { return entries_.size(); }
  // Whether a load (of any document, the shell's pages included) finished
  // after `t`.
  bool finished_after(double t) const { return !finished_.empty() && finished_.back() > t; }

private:
  std::vector<Entry> entries_;
  std::vector<double> finished_;
  e2e::EveryView watched_; // last: its handlers go before what they write to
};

// Whether the web process `pid` has told the engine its process id. WebKitGTK
// 2.50 gives it a socket for that (the third argument of its command line),
// which it closes once it has; the socket seen there first is remembered.
// Later releases (2.54) start it with no such socket: there it counts as
// started once the engine has handed it shared memory, which the engine does
// only over the connection of a process that runs.
inline bool told_its_id(int pid) {
  static std::map<int, std::string> first_seen;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream cmdline(dir + "/cmdline");
  std::vector<std::string> args;
  for (std::string arg; std::getline(cmdline, arg, '\0');)
    args.push_back(arg);
  if (args.size() == 3) {
    bool shared = false;
    if (DIR *fds = opendir((dir + "/fd").c_str())) {
      while (const dirent *entry = readdir(fds)) {
        char target[256];
        const ssize_t n =
            readlink((dir + "/fd/" + entry->d_name).c_str(), target, sizeof target - 1);
        shared =
            shared ||
            (n > 0 && std::string(target, std::size_t(n)).starts_with("/memfd:WebKitSharedMemory"));
      }
      closedir(fds);
    }
    return shared;
  }
  if (args.size() < 4)
    return false;
  char target[256];
  const ssize_t n = readlink((dir + "/fd/" + args[3]).c_str(), target, sizeof target);
  const std::string link = n > 0 ? std::string(target, std::size_t(n)) : "";
  const auto seen = first_seen.find(pid);
  if (seen == first_seen.end()) {
    if (link.rfind("socket:", 0) != 0)
      return true;
    first_seen[pid] = link;
    return false;
  }
  return link != seen->second;
}

// The web processes this program started that run now (zombies left out);
// with `started_only`, only those that have told the engine their process id.
// The engine starts them through its sandbox, so they are found among all
// descendants.
inline std::vector<int> web_processes(bool started_only = false) {
  std::map<int, int> parent;
  std::vector<int> web;
  DIR *proc = opendir("/proc");
  if (!proc)
    return {};
  while (const dirent *entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0)
      continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
      continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) != 2)
      continue;
    parent[pid] = ppid;
    if (line.compare(open + 1, 15, "WebKitWebProces") == 0 && state != 'Z' &&
        (!started_only || told_its_id(pid)))
      web.push_back(pid);
  }
  closedir(proc);
  const int self = getpid();
  std::vector<int> ours;
  for (const int pid : web) {
    int up = pid;
    for (int depth = 0; up > 1 && up != self && depth < 64; ++depth)
      up = parent.count(up) ? parent[up] : 0;
    if (up == self)
      ours.push_back(pid);
  }
  return ours;
}

// Ends every web process this program started, as the kernel's out-of-memory
// killer would (SIGKILL). Returns how many were ended; with signal 0, ends
// none and returns how many there are. With `started_only`, only those that
// have told the engine their process id (the first thing a web process does): WebKit's launcher
// ends the whole program when a web process ends before that, which no shell can catch.
inline int kill_web_processes(int signal = SIGKILL, bool started_only = false) {
  int killed = 0;
  for (const int pid : web_processes(started_only))
    killed += kill(pid, signal) == 0;
  return killed;
}

// A picture of the view's visible area, as the engine draws it.
struct Picture {
  int width = 0, height = 0;
  std::vector<guchar> bgra; // 4 bytes a pixel, cairo's ARGB32 on little-endian
  std::string saved_to;

  int count(guint32 rgb) const {
    int n = 0;
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
      const guint32 pixel = guint32(bgra[i + 2]) << 16 | guint32(bgra[i + 1]) << 8 | bgra[i];
      n += pixel == rgb;
    }
    return n;
  }
};

// Takes the picture; saves it as a PNG at `save_as` when given.
inline Picture picture(WebKitWebView *view, const std::string &save_as = "") {
  Picture out;
  const auto texture = e2e::view_snapshot(view);
  if (texture) {
    out.width = gdk_texture_get_width(texture.get());
    out.height = gdk_texture_get_height(texture.get());
    out.bgra.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
    gdk_texture_download(texture.get(), out.bgra.data(), gsize(out.width) * 4);
    if (!save_as.empty() && gdk_texture_save_to_png(texture.get(), save_as.c_str()))
      out.saved_to = save_as;
  }
  return out;
}

// Where pictures are kept after the run: the folder the build names, else
// the current folder.
inline std::string picture_path(const std::string &name) {
  const char *dir = std::getenv("RECOVERY_PICTURES");
  std::string folder = dir && *dir ? dir : ".";
  g_mkdir_with_parents(folder.c_str(), 0755);
  return folder + "/" + name + ".png";
}

} // namespace recovery_test
