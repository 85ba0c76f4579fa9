// Downloads in a real window: pages on a loopback server start downloads by
// link and by navigation, and the files that arrive in the Downloads folder
// (a temporary folder of the test's own, set through the desktop's
// user-dirs.dirs) are checked byte for byte, together with what is around
// them and what the indicator over the page shows and does.
//
// Modes, one ctest each:
//   names      two downloads of one name at once beside the user's own file of
//              that name; hostile suggested names; a type the engine cannot show
//   failures   a download the server breaks off; one cancelled in the indicator
//   indicator  the panel over the page (screenshot in the build tree), the
//              focus left in the page, Show in Folder through a file manager on
//              the session bus and through the desktop's folder handler, Open,
//              the close button
//   home       no download folder configured: ~/Downloads, created
//   unusable   a download folder that cannot be created: a clear failure
//   cache      an unusable cache folder: Open and Show in Folder start the
//              desktop's handlers with the user's own cache folder
//   network_ended  the engine's network process killed while a download runs:
//              the download fails with the reason, its partial file goes, and
//              the next download is saved
//   folding    the panel folds to its button once its downloads have ended and
//              it is left alone; the button shows it again by mouse and by
//              keyboard; the pointer or the keyboard in it, a failed download
//              keep it open; a failure shows it again
#include "../support/files.hpp"
#include "lib/downloads.hpp"
#include "support.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace hosting;

namespace {

// ---------------------------------------------------------------------------
// A plain-http server on 127.0.0.1 that writes its responses by hand, so that
// it can hold a body half sent or break it off. Each connection is served on
// a worker thread and closed after one response.
class DownloadServer {
public:
  enum class Mode {
    Whole,         // the whole body
    Held,          // the first half, the rest once released
    HeldBrokenOff, // the first half, then the connection is closed once released
    BrokenOff,     // a tenth of the body, then the connection is closed
  };
  struct Route {
    std::string content_type = "application/octet-stream";
    std::string extra_headers; // whole lines with their CRLF
    std::string body;
    Mode mode = Mode::Whole;
  };

  DownloadServer() {
    service_ = g_threaded_socket_service_new(16);
    GError *error = nullptr;
    GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress *bound = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error)) {
      std::fprintf(stderr, "download server: %s\n", error->message);
      std::exit(2);
    }
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect(service_, "run", G_CALLBACK(serve), this);
    g_socket_service_start(service_);
  }
  ~DownloadServer() {
    release();
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  DownloadServer(const DownloadServer &) = delete;
  DownloadServer &operator=(const DownloadServer &) = delete;

  void route(const std::string &path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }
  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Lets every held response finish, now and from now on.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Responses held half sent, waiting for release().
  int holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  int requests(const std::string &path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
  }

private:
  static gboolean serve(GThreadedSocketService *, GSocketConnection *connection, GObject *,
                        gpointer data) {
    static_cast<DownloadServer *>(data)->answer(connection);
    return TRUE;
  }

  void answer(GSocketConnection *connection) {
    g_socket_set_timeout(g_socket_connection_get_socket(connection), 30);
    GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0)
        return;
      request.append(buffer, std::size_t(n));
    }
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);

    Route route;
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      ++requests_[path];
      auto it = routes_.find(path);
      if (it != routes_.end()) {
        route = it->second;
        found = true;
      }
    }
    if (!found) {
      route.content_type = "text/plain";
      route.body = "not found";
    }
    const std::string head =
        std::string(found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
        "Content-Type: " + route.content_type + "\r\n" +
        "Content-Length: " + std::to_string(route.body.size()) + "\r\n" +
        "Cache-Control: no-store\r\nConnection: close\r\n" + route.extra_headers + "\r\n";
    auto send = [&](const std::string &bytes) {
      return g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr,
                                       nullptr) &&
             g_output_stream_flush(out, nullptr, nullptr);
    };
    switch (route.mode) {
    case Mode::Whole:
      send(head + route.body);
      break;
    case Mode::BrokenOff:
      send(head + route.body.substr(0, route.body.size() / 10));
      break;
    case Mode::Held:
    case Mode::HeldBrokenOff: {
      const std::size_t half = route.body.size() / 2;
      if (!send(head + route.body.substr(0, half)))
        break;
      std::unique_lock lock(mutex_);
      ++holding_;
      changed_.wait(lock, [&] { return released_; });
      --holding_;
      lock.unlock();
      if (route.mode == Mode::Held)
        send(route.body.substr(half));
      break;
    }
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  }

  GSocketService *service_ = nullptr;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> requests_;
  bool released_ = false;
  int holding_ = 0;
};

std::string attachment(const std::string &filename) {
  return "Content-Disposition: attachment; filename=\"" + filename + "\"\r\n";
}

// ---------------------------------------------------------------------------
// Files.

using test_files::read_file;

void write_file(const std::string &path, const std::string &bytes) {
  g_file_set_contents(path.c_str(), bytes.data(), gssize(bytes.size()), nullptr);
}

using test_files::entries;

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const auto &n : names)
    out += (out.empty() ? "" : " | ") + n;
  return "[" + out + "]";
}

// The desktop's download folder for this run, written where GLib reads it.
void configure_download_folder(const std::string &profile, const std::string &folder) {
  const std::string config = profile + "/XDG_CONFIG_HOME";
  g_mkdir_with_parents(config.c_str(), 0700);
  write_file(config + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + folder + "\"\n");
}

// ---------------------------------------------------------------------------
// The indicator, found by its widgets' names.

GtkWidget *panel(e2e::Window &w) {
  return e2e::find_named(gtk_widget_get_parent(GTK_WIDGET(w.view.get())), "morvane-downloads");
}

// The small button the panel folds to.
GtkWidget *fold_button(e2e::Window &w) {
  return e2e::find_named(gtk_widget_get_parent(GTK_WIDGET(w.view.get())),
                         "morvane-downloads-button");
}

// The panel has folded: its button shows in its place.
bool folded(e2e::Window &w) {
  return panel(w) && !gtk_widget_get_visible(panel(w)) && fold_button(w) &&
         gtk_widget_get_mapped(fold_button(w));
}

// The panel shows, its button gone.
bool unfolded(e2e::Window &w) {
  return panel(w) && gtk_widget_get_mapped(panel(w)) && fold_button(w) &&
         !gtk_widget_get_visible(fold_button(w));
}

struct RowView {
  GtkWidget *row = nullptr;
  std::string name, status;
  bool open = false, folder = false, cancel = false; // buttons shown
};

bool shown(GtkWidget *w) { return w && gtk_widget_get_visible(w); }

std::vector<RowView> rows(e2e::Window &w) {
  std::vector<RowView> out;
  GtkWidget *list = e2e::find_named(panel(w), "downloads-list");
  if (!list)
    return out;
  for (GtkWidget *row = gtk_widget_get_first_child(list); row;
       row = gtk_widget_get_next_sibling(row)) {
    RowView v;
    v.row = row;
    v.name = gtk_label_get_text(GTK_LABEL(e2e::find_named(row, "name")));
    v.status = gtk_label_get_text(GTK_LABEL(e2e::find_named(row, "status")));
    v.open = shown(e2e::find_named(row, "open"));
    v.folder = shown(e2e::find_named(row, "show-folder"));
    v.cancel = shown(e2e::find_named(row, "cancel"));
    out.push_back(v);
  }
  return out;
}

std::string describe(const std::vector<RowView> &rs) {
  std::string out;
  for (const auto &r : rs)
    out += "{" + r.name + ": " + r.status + "} ";
  return out;
}

// Waits until `count` rows have a status starting with `prefix`.
bool wait_rows(e2e::Window &w, const std::string &prefix, std::size_t count, double seconds = 30) {
  const bool ok = e2e::wait_until(
      [&] {
        std::size_t n = 0;
        for (const auto &r : rows(w))
          n += r.status.rfind(prefix, 0) == 0 ? 1 : 0;
        return n >= count;
      },
      seconds);
  if (!ok)
    std::printf("rows: %s\n", describe(rows(w)).c_str());
  return ok;
}

// A missing condition for a test step: the step could not be tried.
bool precondition_ok(bool ok, const std::string &what) {
  if (!ok)
    std::printf("precondition failed: %s\n", what.c_str());
  return ok;
}

// The middle of a widget of the window, in the X window's pixels, once it is
// mapped and keeps its place (else a failed precondition).
std::optional<Pixel> settled_middle(e2e::Window &w, GtkWidget *widget) {
  if (!precondition_ok(widget != nullptr, "the widget exists"))
    return std::nullopt;
  auto where = [&]() -> std::optional<Pixel> {
    if (!gtk_widget_get_mapped(widget) || gtk_widget_get_width(widget) <= 0)
      return std::nullopt;
    graphene_point_t in{};
    in.x = float(gtk_widget_get_width(widget)) / 2;
    in.y = float(gtk_widget_get_height(widget)) / 2;
    graphene_point_t out;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(w.window), &in, &out))
      return std::nullopt;
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(w.window), &sx, &sy);
    return Pixel{int(out.x + sx), int(out.y + sy)};
  };
  std::optional<Pixel> last;
  const bool settled = e2e::wait_until(
      [&] {
        const auto now = where();
        const bool same = now && last && now->x == last->x && now->y == last->y;
        last = now;
        if (!same)
          e2e::pump(0.1);
        return same;
      },
      15);
  if (!precondition_ok(settled, std::string(gtk_widget_get_name(widget)) +
                                    " is laid out and keeps its place"))
    return std::nullopt;
  return last;
}

// Clicks a widget of the window for real, once it is mapped and keeps its
// place.
bool click_widget(e2e::Window &w, GtkWidget *widget) {
  const auto at = settled_middle(w, widget);
  return at && move_pointer(w.window, *at) && run_tool({"xdotool", "click", "1"}).status == 0;
}

// ---------------------------------------------------------------------------
// Starting downloads from the page.

bool open_page(e2e::Window &w, DownloadServer &server) {
  const std::string home = server.url("/");
  e2e::eval(w.view, "location.href = " + js_string(home) + "; true");
  return e2e::wait_for_page(w.view, home, 30);
}

// A link with a download attribute, clicked by the page's script.
bool download_link(e2e::Window &w, const std::string &href, const std::string &name = "") {
  return e2e::click_link(w.view, href, name);
}

// Clicks a download link and waits until the engine has made it a download
// (its row is in the indicator, `rows_before` + 1 rows in all). A page that
// clicks a second link before the first has become a download can lose the
// first: WebKitGTK 2.54 drops it for the newer navigation, as 2.50 did not.
// What the shell does with downloads of one name running at once is what is
// tested, so each is started only once the one before is under way.
bool start_download(e2e::Window &w, const std::string &href, std::size_t rows_before,
                    const std::string &name = "") {
  return download_link(w, href, name) && wait_rows(w, "", rows_before + 1);
}

bool no_focus_taken(e2e::Window &w) {
  return gtk_window_get_focus(w.window) == GTK_WIDGET(w.view.get()) &&
         gtk_widget_has_focus(GTK_WIDGET(w.view.get()));
}

// The page's top left corner, away from the panel and its button.
bool pointer_to_page(e2e::Window &w) {
  return move_pointer(w.window, window_pixel(w.window, w.view, 10, 10));
}

// Rests the pointer over the middle of `widget` once it is laid out.
bool pointer_to_middle_of(e2e::Window &w, GtkWidget *widget) {
  const auto at = settled_middle(w, widget);
  return at && move_pointer(w.window, *at);
}

bool focus_within(e2e::Window &w, GtkWidget *widget) {
  GtkWidget *focus = gtk_window_get_focus(w.window);
  return widget && focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

double seconds_now() { return double(g_get_monotonic_time()) / 1e6; }

// The panel's rest, in seconds.
constexpr double rest = double(morvane::downloads::panel_rest_us) / 1e6;

// Waits for the panel to fold; true when it did, not before the rest since
// `since` (seconds_now(), taken before the action that starts the rest) was
// over.
bool folds_after_rest(e2e::Window &w, double since, const std::string &what) {
  const bool did = e2e::wait_until([&] { return folded(w); }, rest + 20);
  const double took = seconds_now() - since;
  e2e::check(did, what + ": the panel folds to its button");
  e2e::check(!did || took >= rest,
             what + ": not before its rest is over (" + std::to_string(took) + " s)");
  return did;
}

// Past the rest and a margin, the panel is still open.
bool stays_open(e2e::Window &w) {
  return !e2e::wait_until([&] { return !unfolded(w); }, rest + 2);
}

// ---------------------------------------------------------------------------
// A file manager on the test's own session bus: records the items it is asked
// to show.
class FileManagerStandIn {
public:
  FileManagerStandIn() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo *node =
        g_dbus_node_info_new_for_xml("<node><interface name='org.freedesktop.FileManager1'>"
                                     "<method name='ShowItems'><arg type='as' direction='in'/>"
                                     "<arg type='s' direction='in'/></method>"
                                     "</interface></node>",
                                     nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection *, const char *, const char *, const char *, const char *method,
           GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
          auto *self = static_cast<FileManagerStandIn *>(data);
          if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter *uris = nullptr;
            const char *startup = nullptr;
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const char *uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri))
              self->shown.emplace_back(uri);
            g_variant_iter_free(uris);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    object_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection *, const char *, gpointer data) {
          static_cast<FileManagerStandIn *>(data)->owned = true;
        },
        nullptr, this, nullptr);
  }
  ~FileManagerStandIn() {
    stop();
    g_object_unref(bus_);
  }
  // Gives up the name; waits until the bus reports it has no owner.
  bool stop() {
    if (owner_)
      g_bus_unown_name(owner_);
    owner_ = 0;
    if (object_)
      g_dbus_connection_unregister_object(bus_, object_);
    object_ = 0;
    return e2e::wait_until(
        [&] {
          GVariant *reply = g_dbus_connection_call_sync(
              bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "NameHasOwner", g_variant_new("(s)", "org.freedesktop.FileManager1"),
              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
          gboolean has = TRUE;
          if (reply) {
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
          }
          return !has;
        },
        10);
  }

  bool owned = false;
  std::vector<std::string> shown;

private:
  GDBusConnection *bus_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
};

// The desktop's handlers for folders and for text files: a program that
// records its arguments, made the default through mimeapps.list.
std::string install_recording_handlers(const std::string &profile) {
  const std::string log = profile + "/opened.log";
  const std::string script = profile + "/record-open";
  // Its arguments, and the cache folder it was given.
  write_file(script, "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> '" + log +
                         "'\nprintf 'cache of %s: %s\\n' \"$1\" \"${XDG_CACHE_HOME-unset}\" >> '" +
                         log + "'\n");
  g_chmod(script.c_str(), 0755);
  const std::string apps = profile + "/XDG_DATA_HOME/applications";
  g_mkdir_with_parents(apps.c_str(), 0700);
  for (const auto &[kind, type] :
       std::map<std::string, std::string>{{"folder", "inode/directory"}, {"file", "text/plain"}}) {
    write_file(apps + "/morvane-test-" + kind + ".desktop",
               "[Desktop Entry]\nType=Application\nName=Record " + kind + "\nExec=" + script + " " +
                   kind + " %u\nMimeType=" + type + ";\nNoDisplay=true\n");
  }
  const std::string config = profile + "/XDG_CONFIG_HOME";
  g_mkdir_with_parents(config.c_str(), 0700);
  write_file(config + "/mimeapps.list", "[Default Applications]\n"
                                        "inode/directory=morvane-test-folder.desktop\n"
                                        "text/plain=morvane-test-file.desktop\n");
  return log;
}

std::string file_uri(const std::string &path) {
  char *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Whether the recording handler of `kind` was given `path` (GIO hands a local
// file over as a path or as a URI).
bool opened(const std::string &log, const std::string &kind, const std::string &path) {
  const std::string text = read_file(log);
  return text.find(kind + " " + path + "\n") != std::string::npos ||
         text.find(kind + " " + file_uri(path) + "\n") != std::string::npos;
}

// ---------------------------------------------------------------------------
// Scenarios.

void names(e2e::Window &w, const std::string &downloads, DownloadServer &server) {
  const std::string users_own = "the user's own export, kept\n";
  write_file(downloads + "/export.csv", users_own);

  server.route("/", {"text/html", "", "<!doctype html><title>exports</title><p>exports</p>"});
  // Two exports under one name, each held half sent until both are running.
  server.route("/export-a",
               {"text/csv", attachment("export.csv"), "id,name\n" + std::string(40000, 'a') + "\n",
                DownloadServer::Mode::Held});
  server.route("/export-b",
               {"text/csv", attachment("export.csv"), "id,name\n" + std::string(50000, 'b') + "\n",
                DownloadServer::Mode::Held});
  e2e::check(open_page(w, server), "the page on the loopback server loads");

  e2e::check(start_download(w, "/export-a", 0) && start_download(w, "/export-b", 1),
             "the page starts two downloads of export.csv");
  e2e::check(e2e::wait_until([&] { return server.holding() == 2; }, 30),
             "both downloads are under way at once");
  e2e::check(wait_rows(w, "", 2) && e2e::wait_until(
                                        [&] {
                                          int n = 0;
                                          for (const auto &r : rows(w))
                                            n += r.status.find(" of ") != std::string::npos;
                                          return n == 2;
                                        },
                                        30),
             "the indicator shows both with their progress");
  e2e::check(entries(downloads).size() == 3,
             "while they run, only hidden staging folders beside export.csv: " +
                 joined(entries(downloads)));
  for (const auto &name : entries(downloads))
    e2e::check(name == "export.csv" || name[0] == '.', name + " is the user's file or hidden");
  server.release();
  e2e::check(wait_rows(w, "Saved", 2), "both downloads are saved");

  e2e::check_eq(read_file(downloads + "/export.csv"), users_own,
                "the user's export.csv keeps its bytes");
  const std::set<std::string> got{read_file(downloads + "/export (1).csv"),
                                  read_file(downloads + "/export (2).csv")};
  const std::set<std::string> sent{"id,name\n" + std::string(40000, 'a') + "\n",
                                   "id,name\n" + std::string(50000, 'b') + "\n"};
  e2e::check(got == sent, "export (1).csv and export (2).csv hold one download each, whole");
  e2e::check_eq(joined(entries(downloads)),
                joined({"export (1).csv", "export (2).csv", "export.csv"}),
                "nothing else is left in the Downloads folder");

  // Hostile names, from the server and from the page's download attribute.
  struct Hostile {
    std::string path, header, attribute, body;
  };
  const std::string long_name = std::string(300, 'n') + ".txt";
  const std::vector<Hostile> hostile = {
      {"/h-parent", attachment("../../x"), "", "parent parts"},
      {"/h-absolute", attachment("/etc/x"), "", "absolute path"},
      {"/h-dotdot", attachment(".."), "", "dot dot"},
      {"/h-hidden", attachment(".profile"), "", "leading dot"},
      {"/h-backslash", attachment("..\\\\..\\\\win.ini"), "", "backslashes"},
      {"/h-long", attachment(long_name), "", "long name"},
      {"/h-control", "", "tab\there\x01.txt", "control characters"},
      {"/h-encoded",
       "Content-Disposition: attachment; filename*=UTF-8''line%0Abreak%E2%80%AEtxt.exe\r\n", "",
       "encoded newline and direction override"},
      {"/h-attr-parent", "", "../../../attr", "parent parts in the attribute"},
  };
  const auto parent_before = entries(downloads + "/..");
  const bool etc_x_before = g_file_test("/etc/x", G_FILE_TEST_EXISTS);
  for (const auto &h : hostile)
    server.route(h.path, {"text/plain", h.header, h.body});
  for (std::size_t i = 0; i < hostile.size(); ++i)
    e2e::check(start_download(w, hostile[i].path, 2 + i, hostile[i].attribute),
               "download started: " + hostile[i].body);
  // And a response of a type the engine cannot show, reached by navigation.
  server.route("/report.bin", {"application/x-morvane-report", "", "binary report"});
  e2e::eval(w.view, "location.href = '/report.bin'; true");
  e2e::check(wait_rows(w, "Saved", 2 + hostile.size() + 1, 60), "every download is saved");
  e2e::check(webkit_web_view_get_uri(w.view) == server.url("/"), "the page stays where it was");

  // Each body arrived exactly once, as a plain visible file right in the
  // Downloads folder.
  std::map<std::string, std::string> by_body;
  for (const auto &name : entries(downloads)) {
    const std::string path = downloads + "/" + name;
    e2e::check(g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR), name + " is a regular file");
    e2e::check(name[0] != '.', name + " is not hidden");
    e2e::check(name.size() <= 255, "the name fits a file system: " + std::to_string(name.size()));
    bool control = false;
    for (unsigned char c : name)
      control = control || c < 0x20 || c == 0x7f;
    e2e::check(!control, name + " holds no control characters");
    e2e::check(name.find("\u202E") == std::string::npos, name + " holds no direction override");
    by_body[read_file(path)] = name;
  }
  for (const auto &h : hostile)
    e2e::check(by_body.count(h.body) == 1,
               h.body + " saved as " + (by_body.count(h.body) ? by_body[h.body] : "nothing"));
  e2e::check(by_body.count("binary report") == 1,
             "the unknown type is saved too: " + by_body["binary report"]);
  e2e::check_eq(by_body["dot dot"], "download", "\"..\" becomes \"download\"");
  e2e::check(by_body["leading dot"] == "profile", "a leading dot is removed");
  const std::string &saved_long = by_body["long name"];
  e2e::check(saved_long.size() <= 255 && saved_long.size() > 240 &&
                 saved_long.substr(saved_long.size() - 4) == ".txt",
             "a long name is cut and keeps .txt: " + std::to_string(saved_long.size()));
  e2e::check_eq(joined(entries(downloads + "/..")), joined(parent_before),
                "nothing new beside the Downloads folder");
  e2e::check(g_file_test("/etc/x", G_FILE_TEST_EXISTS) == etc_x_before, "nothing in /etc");
}

void failures(e2e::Window &w, const std::string &downloads, DownloadServer &server) {
  server.route("/", {"text/html", "", "<!doctype html><title>failures</title><p>failures</p>"});
  server.route("/broken", {"text/csv", attachment("broken.csv"), std::string(200000, 'x'),
                           DownloadServer::Mode::BrokenOff});
  server.route("/slow", {"text/csv", attachment("slow.csv"), std::string(200000, 's'),
                         DownloadServer::Mode::Held});
  e2e::check(open_page(w, server), "the page on the loopback server loads");
  e2e::check(activate(w.window, w.view), "the window is active");

  e2e::check(download_link(w, "/broken"), "a download the server breaks off");
  e2e::check(wait_rows(w, "Failed: ", 1), "the indicator shows it failed, with the reason");
  const auto after_broken = rows(w);
  if (!after_broken.empty()) {
    std::printf("broken off: %s\n", describe(after_broken).c_str());
    e2e::check(after_broken[0].name == "broken.csv" && !after_broken[0].open &&
                   !after_broken[0].folder && !after_broken[0].cancel,
               "a failed download offers no action");
  }
  e2e::check(e2e::wait_until([&] { return entries(downloads).empty(); }, 15),
             "no file and no temporary file is left: " + joined(entries(downloads)));

  e2e::check(download_link(w, "/slow"), "a download the server holds");
  e2e::check(e2e::wait_until([&] { return server.holding() == 1; }, 30) && wait_rows(w, "", 2) &&
                 e2e::wait_until(
                     [&] {
                       const auto rs = rows(w);
                       return !rs.empty() && rs[0].cancel &&
                              rs[0].status.find(" of ") != std::string::npos;
                     },
                     30),
             "it runs, with a Cancel button");
  e2e::check(click_widget(w, e2e::find_named(rows(w)[0].row, "cancel")), "Cancel is clicked");
  e2e::check(wait_rows(w, "Cancelled", 1), "the indicator shows it cancelled");
  e2e::check(no_focus_taken(w), "the focus stays in the page");
  e2e::check(e2e::wait_until([&] { return entries(downloads).empty(); }, 15),
             "a cancelled download leaves nothing: " + joined(entries(downloads)));

  // One still running when the window closes (checked once the shell ends).
  server.route("/unfinished", {"text/csv", attachment("unfinished.csv"), std::string(200000, 'u'),
                               DownloadServer::Mode::Held});
  e2e::check(download_link(w, "/unfinished") &&
                 e2e::wait_until([&] { return server.holding() == 2; }, 30) &&
                 e2e::wait_until([&] { return !entries(downloads).empty(); }, 30),
             "a download is under way as the window closes");
}

// The engine's network process: the child of this process (the shell runs
// in it) that the system names WebKitNetworkPr(ocess).
int network_process() {
  GDir *dir = g_dir_open("/proc", 0, nullptr);
  int found = 0;
  while (const char *name = dir ? g_dir_read_name(dir) : nullptr) {
    const std::string status = read_file(std::string("/proc/") + name + "/status");
    if (status.find("Name:\tWebKitNetworkPr\n") != std::string::npos &&
        status.find("\nPPid:\t" + std::to_string(getpid()) + "\n") != std::string::npos &&
        status.find("\nState:\tZ") == std::string::npos)
      found = std::atoi(name);
  }
  if (dir)
    g_dir_close(dir);
  return found;
}

void network_ended(e2e::Window &w, const std::string &downloads, DownloadServer &server) {
  server.route("/", {"text/html", "", "<!doctype html><title>network</title><p>network</p>"});
  server.route("/held", {"text/csv", attachment("held.csv"), std::string(400000, 'h'),
                         DownloadServer::Mode::Held});
  server.route("/after",
               {"text/csv", attachment("after.csv"), "a,b\n", DownloadServer::Mode::Whole});
  e2e::check(open_page(w, server), "the page on the loopback server loads");
  e2e::check(download_link(w, "/held"), "a download the server holds half-way");
  const bool running = e2e::wait_until([&] { return server.holding() == 1; }, 30) &&
                       e2e::wait_until(
                           [&] {
                             const auto rs = rows(w);
                             // The size's unit follows a no-break space.
                             return rs.size() == 1 && rs[0].cancel &&
                                    rs[0].status.rfind("200.0", 0) == 0 &&
                                    rs[0].status.find(" of 400.0") != std::string::npos;
                           },
                           30) &&
                       e2e::wait_until([&] { return !entries(downloads).empty(); }, 30);
  if (!precondition_ok(running, "the download runs, half received, with its partial file: " +
                                    describe(rows(w)) + joined(entries(downloads))))
    return e2e::check(false, "precondition");
  const int pid = network_process();
  if (!precondition_ok(pid > 0, "the engine's network process is found"))
    return e2e::check(false, "precondition");
  kill(pid, SIGKILL);

  e2e::check(wait_rows(w, "Failed: ", 1, 15), "the download fails once its process has ended");
  const auto rs = rows(w);
  if (!rs.empty()) {
    e2e::check(
        rs[0].status.rfind("Failed: the web engine's network process ended after 200.0", 0) == 0 &&
            rs[0].status.find(" of 400.0") != std::string::npos,
        "the row names the reason and how far it got: " + rs[0].status);
    e2e::check(!rs[0].cancel && !rs[0].open && !rs[0].folder, "a failed download offers nothing");
  }
  e2e::check(e2e::wait_until([&] { return entries(downloads).empty(); }, 15),
             "its partial file goes: " + joined(entries(downloads)));

  // The engine starts a new network process for what comes next.
  e2e::check(download_link(w, "/after") && wait_rows(w, "Saved", 1),
             "the next download is saved: " + describe(rows(w)));
  e2e::check_eq(read_file(downloads + "/after.csv"), std::string("a,b\n"), "with its bytes");
}

void indicator(e2e::Window &w, const std::string &profile, const std::string &downloads,
               DownloadServer &server) {
  const std::string log = install_recording_handlers(profile);
  server.route("/", {"text/html", "",
                     "<!doctype html><title>indicator</title>"
                     "<body style='background:#e8f0fe'><input id=field autofocus>"
                     "<p>The CRM page, under the download indicator.</p></body>"});
  server.route("/notes.txt", {"text/plain", attachment("notes.txt"), "meeting notes\n"});
  e2e::check(open_page(w, server), "the page on the loopback server loads");
  e2e::check(activate(w.window, w.view), "the window is active with the focus in the page");
  const int width = gtk_widget_get_width(GTK_WIDGET(w.view.get()));
  const int height = gtk_widget_get_height(GTK_WIDGET(w.view.get()));
  e2e::check(panel(w) == nullptr || !gtk_widget_get_visible(panel(w)),
             "no indicator before the first download");

  e2e::check(download_link(w, "/notes.txt"), "the page starts a download");
  e2e::check(wait_rows(w, "Saved", 1), "the indicator shows it saved");
  // The pointer over the panel keeps it from folding while the test uses it.
  e2e::check(pointer_to_middle_of(w, panel(w)), "the pointer rests over the panel");
  const auto saved = rows(w);
  e2e::check(!saved.empty() && saved[0].name == "notes.txt" && saved[0].open && saved[0].folder &&
                 !saved[0].cancel,
             "it names the file and offers Open and Show in Folder");
  e2e::check(gtk_widget_get_mapped(panel(w)), "the indicator is on screen");
  e2e::check(gtk_widget_get_width(GTK_WIDGET(w.view.get())) == width &&
                 gtk_widget_get_height(GTK_WIDGET(w.view.get())) == height,
             "the page keeps its size");
  e2e::check(no_focus_taken(w), "the focus stays in the page");
  // Typing still goes to the page.
  e2e::check(press_keys("k") && e2e::wait_until(
                                    [&] {
                                      return e2e::eval(w.view,
                                                       "document.getElementById('field').value") ==
                                             "\"k\"";
                                    },
                                    10),
             "a key pressed after the download reaches the page's field");

  // The screenshot, once drawn.
  e2e::pump(0.5);
  const std::string shot = std::string(DOWNLOADS_SCREENSHOT_DIR) + "/downloads-indicator.png";
  g_unlink(shot.c_str());
  const auto grabbed = run_tool({"import", "-window", std::to_string(x11_window(w.window)), shot});
  e2e::check(grabbed.status == 0 && read_file(shot).size() > 1000,
             "screenshot of the window kept as " + shot);

  const std::string file = downloads + "/notes.txt";
  {
    FileManagerStandIn file_manager;
    e2e::check(e2e::wait_until([&] { return file_manager.owned; }, 10),
               "precondition: a file manager stand-in owns its name on the session bus");
    e2e::check(click_widget(w, e2e::find_named(rows(w)[0].row, "show-folder")),
               "Show in Folder is clicked");
    e2e::check(e2e::wait_until([&] { return !file_manager.shown.empty(); }, 15),
               "the file manager is asked to show the file");
    e2e::check(file_manager.shown == std::vector<std::string>{file_uri(file)},
               "it is asked for exactly the saved file: " +
                   (file_manager.shown.empty() ? "" : file_manager.shown[0]));
    e2e::check(no_focus_taken(w), "the focus stays in the page after the click");
    e2e::check(file_manager.stop(), "precondition: the stand-in gives up its name");
  }
  // Without a file manager on the bus, the desktop's handler for folders.
  e2e::check(click_widget(w, e2e::find_named(rows(w)[0].row, "show-folder")),
             "Show in Folder is clicked again");
  e2e::check(e2e::wait_until([&] { return opened(log, "folder", downloads); }, 15),
             "the desktop's folder handler opens the Downloads folder: " + read_file(log));
  e2e::check(click_widget(w, e2e::find_named(rows(w)[0].row, "open")), "Open is clicked");
  e2e::check(e2e::wait_until([&] { return opened(log, "file", file); }, 15),
             "the desktop's handler for text files opens notes.txt: " + read_file(log));
  e2e::check(no_focus_taken(w), "the focus stays in the page after the clicks");

  e2e::check(click_widget(w, e2e::find_named(panel(w), "close")), "the close button is clicked");
  e2e::check(e2e::wait_until([&] { return !gtk_widget_get_visible(panel(w)); }, 10),
             "the indicator closes");
  e2e::check(download_link(w, "/notes.txt"), "another download");
  e2e::check(wait_rows(w, "Saved", 2), "it is saved");
  e2e::check(gtk_widget_get_visible(panel(w)) && rows(w)[0].name == "notes (1).txt",
             "the indicator is back with both downloads, the newest first as notes (1).txt");
  e2e::check_eq(read_file(downloads + "/notes (1).txt"), "meeting notes\n",
                "the second copy is whole");
}

// With the user's cache folder unusable the shell runs on a temporary one, its
// engine's helpers included; the programs it starts for the user get the
// user's own setting, not a folder that is deleted when the shell ends.
void launch_environment(e2e::Window &w, const std::string &profile, const std::string &downloads,
                        DownloadServer &server) {
  const std::string users_cache = profile + "/XDG_CACHE_HOME";
  const char *running_on = g_getenv("XDG_CACHE_HOME");
  const std::string temporary = std::string(g_get_tmp_dir()) + "/morvane-crm-cache-";
  e2e::check(running_on && std::string(running_on).rfind(temporary, 0) == 0,
             "the shell and its helpers run on a temporary cache folder: " +
                 std::string(running_on ? running_on : "(unset)"));
  const std::string log = install_recording_handlers(profile);
  server.route("/", {"text/html", "", "<!doctype html><title>launch</title><p>launch</p>"});
  server.route("/notes.txt", {"text/plain", attachment("notes.txt"), "meeting notes\n"});
  e2e::check(open_page(w, server), "the page on the loopback server loads");
  e2e::check(download_link(w, "/notes.txt"), "the page starts a download");
  e2e::check(wait_rows(w, "Saved", 1), "the download is saved");
  const std::string file = downloads + "/notes.txt";

  e2e::check(click_widget(w, e2e::find_named(rows(w)[0].row, "open")), "Open is clicked");
  e2e::check(e2e::wait_until([&] { return opened(log, "file", file); }, 15),
             "the desktop's handler for text files opens notes.txt: " + read_file(log));
  e2e::check(click_widget(w, e2e::find_named(rows(w)[0].row, "show-folder")),
             "Show in Folder is clicked");
  e2e::check(e2e::wait_until([&] { return opened(log, "folder", downloads); }, 15),
             "the desktop's folder handler opens the Downloads folder: " + read_file(log));
  const std::string seen = read_file(log);
  for (const char *kind : {"file", "folder"}) {
    e2e::check(seen.find(std::string("cache of ") + kind + ": " + users_cache + "\n") !=
                   std::string::npos,
               std::string("the ") + kind + " handler was given the user's cache folder: " + seen);
  }
}

void folding(e2e::Window &w, DownloadServer &server) {
  server.route("/", {"text/html", "",
                     "<!doctype html><title>folding</title>"
                     "<body><input id=field autofocus><p>folding</p></body>"});
  server.route("/notes.txt", {"text/plain", attachment("notes.txt"), "meeting notes\n"});
  server.route("/broken", {"text/csv", attachment("broken.csv"), std::string(200000, 'x'),
                           DownloadServer::Mode::BrokenOff});
  server.route("/held-broken", {"text/csv", attachment("held.csv"), std::string(200000, 'h'),
                                DownloadServer::Mode::HeldBrokenOff});
  e2e::check(open_page(w, server), "the page on the loopback server loads");
  if (!precondition_ok(activate(w.window, w.view) && pointer_to_page(w),
                       "the window is active, the focus in the page, the pointer over it"))
    return e2e::check(false, "precondition");
  const int width = gtk_widget_get_width(GTK_WIDGET(w.view.get()));
  const int height = gtk_widget_get_height(GTK_WIDGET(w.view.get()));

  // A saved download, left alone: the panel folds once its rest is over.
  double since = seconds_now();
  e2e::check(download_link(w, "/notes.txt") && wait_rows(w, "Saved", 1), "a download is saved");
  e2e::check(unfolded(w), "the panel shows it");
  if (!folds_after_rest(w, since, "a saved download left alone"))
    return;
  e2e::check(no_focus_taken(w), "the focus stays in the page as it folds");
  GtkWidget *button = fold_button(w);
  e2e::check(settled_middle(w, button).has_value(), "the button is laid out");
  const std::string label = gtk_button_get_label(GTK_BUTTON(button));
  const char *tooltip = gtk_widget_get_tooltip_text(button);
  e2e::check(label == "Downloads" && tooltip && *tooltip,
             "the button is named \"Downloads\" and has a tooltip: " + label);
  e2e::check(gtk_widget_get_width(button) < 200 && gtk_widget_get_height(button) < 80,
             "the button is small: " + std::to_string(gtk_widget_get_width(button)) + "x" +
                 std::to_string(gtk_widget_get_height(button)));
  graphene_point_t corner{}, at{};
  corner.x = float(gtk_widget_get_width(button));
  corner.y = float(gtk_widget_get_height(button));
  e2e::check(gtk_widget_compute_point(button, GTK_WIDGET(w.view.get()), &corner, &at) &&
                 at.x > float(width - 40) && at.y > float(height - 40),
             "in the page's lower right corner");

  // Clicked: the panel is back; the pointer over it keeps it.
  e2e::check(click_widget(w, button), "the button is clicked");
  e2e::check(e2e::wait_until([&] { return unfolded(w); }, 10), "the click shows the panel again");
  e2e::check(no_focus_taken(w), "the focus stays in the page after the click");
  e2e::check(pointer_to_middle_of(w, panel(w)), "the pointer rests over the panel");
  e2e::check(stays_open(w), "the panel stays open while the pointer is over it");
  since = seconds_now();
  e2e::check(pointer_to_page(w), "the pointer leaves the panel");
  folds_after_rest(w, since, "the pointer gone");

  // By keyboard: F6 to the button, Enter or Space on it; the keyboard goes
  // into the panel and keeps it open.
  for (const char *key : {"Return", "space"}) {
    e2e::check(press_keys("F6") &&
                   e2e::wait_until([&] { return focus_within(w, fold_button(w)); }, 10),
               "F6 goes to the button");
    e2e::check(press_keys(key) &&
                   e2e::wait_until([&] { return unfolded(w) && focus_within(w, panel(w)); }, 10),
               std::string(key) + " on the button shows the panel, with the keyboard in it");
    e2e::check(stays_open(w), "the panel stays open while the keyboard is in it");
    since = seconds_now();
    e2e::check(
        press_keys("F6") &&
            e2e::wait_until([&] { return gtk_widget_has_focus(GTK_WIDGET(w.view.get())); }, 10),
        "F6 takes the keyboard back to the page");
    folds_after_rest(w, since, std::string("the keyboard gone after ") + key);
  }
  e2e::check(e2e::wait_until(
                 [&] { return e2e::eval(w.view, "document.activeElement.id") == "\"field\""; }, 10),
             "the page's field has the keyboard again");

  // A failed download shows the panel again and keeps it open; Close folds
  // it.
  e2e::check(download_link(w, "/broken"), "a download the server breaks off");
  e2e::check(e2e::wait_until([&] { return unfolded(w); }, 10), "the new download shows the panel");
  e2e::check(wait_rows(w, "Failed: ", 1), "it fails");
  e2e::check(stays_open(w), "a failed download keeps the panel open past its rest");
  e2e::check(click_widget(w, e2e::find_named(panel(w), "close")), "Close is clicked");
  e2e::check(e2e::wait_until([&] { return folded(w); }, 10), "Close folds the panel");
  e2e::check(no_focus_taken(w), "the focus stays in the page");

  // A download that fails after the user has closed the panel shows it again.
  e2e::check(download_link(w, "/held-broken") &&
                 e2e::wait_until([&] { return server.holding() == 1 && unfolded(w); }, 30),
             "a download the server holds shows the panel");
  e2e::check(click_widget(w, e2e::find_named(panel(w), "close")) &&
                 e2e::wait_until([&] { return folded(w); }, 10),
             "Close folds the panel while it runs");
  server.release();
  e2e::check(wait_rows(w, "Failed: ", 2) && e2e::wait_until([&] { return unfolded(w); }, 10),
             "its failure shows the panel again");
  e2e::check(no_focus_taken(w), "the focus stays in the page");
}

void single_download(e2e::Window &w, DownloadServer &server) {
  server.route("/", {"text/html", "", "<!doctype html><title>one</title><p>one</p>"});
  server.route("/data.csv", {"text/csv", attachment("data.csv"), "a,b\n1,2\n"});
  e2e::check(open_page(w, server), "the page on the loopback server loads");
  e2e::check(download_link(w, "/data.csv"), "the page starts a download");
}

// Without a session bus the shell has no connection to ask a file manager
// on: Show in Folder opens the folder with the desktop's handler for folders.
void without_session_bus(e2e::Window &w, const std::string &profile, const std::string &downloads,
                         DownloadServer &server) {
  GApplication *application = g_application_get_default();
  e2e::check(application && g_application_get_dbus_connection(application) == nullptr,
             "precondition: the shell runs without a session-bus connection");
  const std::string log = install_recording_handlers(profile);
  single_download(w, server);
  e2e::check(wait_rows(w, "Saved", 1), "the download is saved");
  e2e::check(click_widget(w, e2e::find_named(rows(w)[0].row, "show-folder")),
             "Show in Folder is clicked");
  e2e::check(e2e::wait_until([&] { return opened(log, "folder", downloads); }, 15),
             "the desktop's folder handler opens the Downloads folder: " + read_file(log));
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  TempProfile profile;
  const std::string home = profile.path() + "/home";
  g_mkdir_with_parents(home.c_str(), 0700);
  g_setenv("HOME", home.c_str(), TRUE); // never the real home
  std::string downloads = profile.path() + "/Saved Files";
  if (mode == "home") {
    downloads = home + "/Downloads"; // no folder configured: not created yet
  } else if (mode == "cache") {
    // A file where the user's cache folder should be.
    write_file(profile.path() + "/XDG_CACHE_HOME", "the user's own file\n");
    g_mkdir_with_parents(downloads.c_str(), 0700);
    configure_download_folder(profile.path(), downloads);
  } else if (mode == "unusable") {
    write_file(profile.path() + "/blocker", "a file where a folder is wanted\n");
    downloads = profile.path() + "/blocker/Downloads";
    configure_download_folder(profile.path(), downloads);
  } else {
    g_mkdir_with_parents(downloads.c_str(), 0700);
    configure_download_folder(profile.path(), downloads);
  }
  if (mode == "nobus") {
    // An address where no bus listens.
    const std::string nowhere = "unix:path=" + profile.path() + "/no-session-bus";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), TRUE);
  }
  DownloadServer server;

  const int status = e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/", 30), "the app-local page loads");
    if (mode == "names") {
      names(w, downloads, server);
    } else if (mode == "failures") {
      failures(w, downloads, server);
    } else if (mode == "indicator") {
      indicator(w, profile.path(), downloads, server);
    } else if (mode == "cache") {
      launch_environment(w, profile.path(), downloads, server);
    } else if (mode == "network_ended") {
      network_ended(w, downloads, server);
    } else if (mode == "folding") {
      folding(w, server);
    } else if (mode == "nobus") {
      without_session_bus(w, profile.path(), downloads, server);
    } else if (mode == "home") {
      single_download(w, server);
      e2e::check(wait_rows(w, "Saved", 1), "the download is saved");
      e2e::check_eq(read_file(downloads + "/data.csv"), "a,b\n1,2\n",
                    "it is in ~/Downloads, made for it");
    } else if (mode == "unusable") {
      single_download(w, server);
      e2e::check(wait_rows(w, "Failed: ", 1), "the download fails");
      const auto rs = rows(w);
      const std::string want = "Failed: the Downloads folder " + downloads +
                               " cannot be created: " + g_strerror(ENOTDIR);
      e2e::check(!rs.empty() && rs[0].status == want,
                 "the indicator names the folder and the reason: " +
                     (rs.empty() ? "" : rs[0].status));
      e2e::check_eq(read_file(profile.path() + "/blocker"), "a file where a folder is wanted\n",
                    "the file in the way is untouched");
      e2e::check_eq(joined(entries(home)), "[]", "nothing is saved anywhere else");
    } else {
      e2e::check(false, "known mode: " + mode);
    }
  });
  server.release();
  if (mode == "failures" && !entries(downloads).empty()) {
    std::printf("FAIL: the shell ended with a download running and left %s\n",
                joined(entries(downloads)).c_str());
    return 1;
  }
  return status;
}
