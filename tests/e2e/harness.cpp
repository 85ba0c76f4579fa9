#include "harness.hpp"

#include "lib/json.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/handover.hpp"

#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>

namespace e2e {

namespace {
int failures = 0;
int checks = 0;
} // namespace

void check(bool ok, const std::string &what) {
  ++checks;
  if (ok) {
    std::printf("ok: %s\n", what.c_str());
  } else {
    ++failures;
    std::printf("FAIL: %s\n", what.c_str());
  }
  std::fflush(stdout);
}

void check_eq(const std::string &actual, const std::string &expected, const std::string &what) {
  check(actual == expected, what + " (got " + actual + ", want " + expected + ")");
}

GtkWidget *find_widget(GtkWidget *root, const std::function<bool(GtkWidget *)> &match) {
  if (!root)
    return nullptr;
  if (match(root))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_widget(c, match))
      return found;
  return nullptr;
}

GtkWidget *find_named(GtkWidget *root, const char *name) {
  return find_widget(root,
                     [name](GtkWidget *w) { return g_strcmp0(gtk_widget_get_name(w), name) == 0; });
}

bool wait_until(const std::function<bool()> &done, double seconds) {
  const gint64 deadline = g_get_monotonic_time() + gint64(seconds * G_USEC_PER_SEC);
  while (!done()) {
    if (g_get_monotonic_time() > deadline)
      return false;
    // Poll rather than block, so time-outs are seen without other events.
    if (!g_main_context_iteration(nullptr, FALSE))
      g_usleep(2000);
  }
  return true;
}

void pump(double seconds) {
  wait_until([] { return false; }, seconds);
}

std::optional<Window> find_window(const char *label) {
  auto *app = morvane::gtk::GtkApp::current();
  if (!app)
    return std::nullopt;
  const auto *record = app->find_window(label);
  if (!record)
    return std::nullopt;
  return Window{record->window, CurrentView(label)};
}

struct EveryView::Inner {
  struct Connected {
    GWeakRef view;
    std::vector<gulong> ids;
  };
  Attach attach;
  std::list<Connected> connected; // a GWeakRef stays where it was made

  void add(WebKitWebView *view) {
    auto &entry = connected.emplace_back();
    g_weak_ref_init(&entry.view, view);
    entry.ids = attach(view);
  }
};

EveryView::EveryView(Attach attach) : inner_(std::make_shared<Inner>()) {
  inner_->attach = std::move(attach);
  auto *app = morvane::gtk::GtkApp::current();
  if (!app)
    return;
  for (const auto &record : app->windows()) {
    inner_->add(record.view);
    if (WebKitWebView *prepared = morvane::gtk::prepared_view(record.view))
      inner_->add(prepared);
  }
  app->observe_views([weak = std::weak_ptr<Inner>(inner_)](WebKitWebView *view) {
    if (auto inner = weak.lock())
      inner->add(view);
  });
}

EveryView::~EveryView() {
  for (auto &entry : inner_->connected) {
    if (gpointer view = g_weak_ref_get(&entry.view)) {
      for (gulong id : entry.ids)
        g_signal_handler_disconnect(view, id);
      g_object_unref(view);
    }
    g_weak_ref_clear(&entry.view);
  }
}

WebKitWebView *CurrentView::get() const {
  auto *app = morvane::gtk::GtkApp::current();
  const auto *record = app ? app->find_window(label_) : nullptr;
  return record ? record->view : nullptr;
}

namespace {
struct EvalState {
  bool done = false;
  std::string result;
  bool async_body = false;
};

void eval_finished(GObject *source, GAsyncResult *res, gpointer data) {
  auto *state = static_cast<EvalState *>(data);
  GError *error = nullptr;
  JSCValue *value =
      state->async_body
          ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res,
                                                                  &error)
          : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (!value) {
    state->result = std::string("error: ") + (error ? error->message : "unknown");
    g_clear_error(&error);
  } else {
    char *json = jsc_value_to_json(value, 0);
    state->result = json ? json : "undefined";
    g_free(json);
    g_object_unref(value);
  }
  state->done = true;
}
} // namespace

std::string eval(WebKitWebView *view, const std::string &script, bool async_body) {
  // Held while the loop runs: the shell may put another view in its place
  // meanwhile (the hand-over), and the answer still comes from this one.
  const auto keep = morvane::retain(view);
  // Owned on the heap: a late reply after a time-out must not write to a
  // dead stack frame.
  auto *state = new EvalState;
  state->async_body = async_body;
  if (async_body) {
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, eval_finished, state);
  } else {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        eval_finished, state);
  }
  if (!wait_until([&] { return state->done; }, 15))
    return "error: timed out";
  std::string result = state->result;
  delete state;
  return result;
}

bool run_command(const char *command_line) {
  g_auto(GStrv) argv = nullptr;
  g_autoptr(GError) error = nullptr;
  gint status = -1;
  const bool ok = g_shell_parse_argv(command_line, nullptr, &argv, &error) &&
                  g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                               nullptr, nullptr, &status, &error) &&
                  g_spawn_check_wait_status(status, &error);
  if (error)
    std::printf("%s: %s\n", command_line, error->message);
  return ok;
}

bool wait_for_page(WebKitWebView *view, const std::string &uri_prefix, double seconds) {
  const auto keep = morvane::retain(view); // see eval
  return wait_until(
      [&] {
        const char *uri = webkit_web_view_get_uri(view);
        return uri && std::string(uri).rfind(uri_prefix, 0) == 0 &&
               !webkit_web_view_is_loading(view);
      },
      seconds);
}

bool wait_for_page(const CurrentView &view, const std::string &uri_prefix, double seconds) {
  return wait_until(
      [&] {
        WebKitWebView *shown = view.get();
        const char *uri = shown ? webkit_web_view_get_uri(shown) : nullptr;
        return uri && std::string(uri).rfind(uri_prefix, 0) == 0 &&
               !webkit_web_view_is_loading(shown);
      },
      seconds);
}

LoopbackServer::LoopbackServer(const char *address) {
  host_ = std::string(address).find(':') != std::string::npos ? "[" + std::string(address) + "]"
                                                              : std::string(address);
  server_ = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server_, nullptr, handle, this, nullptr);
  GError *error = nullptr;
  GInetAddress *loopback = g_inet_address_new_from_string(address);
  GSocketAddress *socket_address = g_inet_socket_address_new(loopback, 0);
  if (!soup_server_listen(server_, socket_address, SoupServerListenOptions(0), &error)) {
    std::fprintf(stderr, "loopback server: %s\n", error->message);
    std::exit(2);
  }
  g_object_unref(socket_address);
  g_object_unref(loopback);
  GSList *uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri *>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackServer::~LoopbackServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void LoopbackServer::route(const std::string &path, Reply reply) {
  routes_[path] = std::move(reply);
}

std::string LoopbackServer::url(const std::string &path) const {
  return "http://" + host_ + ":" + std::to_string(port_) + path;
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::received(const std::string &path) const {
  for (const auto &r : requests()) {
    if (r.path == path)
      return true;
  }
  return false;
}

void LoopbackServer::handle(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                            gpointer data) {
  auto *self = static_cast<LoopbackServer *>(data);
  Request request{soup_server_message_get_method(msg), path, {}, {}};
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char *name;
  const char *value;
  while (soup_message_headers_iter_next(&iter, &name, &value))
    request.headers[name] = value;
  if (GBytes *body = soup_message_body_flatten(soup_server_message_get_request_body(msg))) {
    gsize size = 0;
    const auto *bytes = static_cast<const char *>(g_bytes_get_data(body, &size));
    request.body.assign(bytes ? bytes : "", size);
    g_bytes_unref(body);
  }
  {
    std::lock_guard lock(self->mutex_);
    self->requests_.push_back(request);
  }
  auto it = self->routes_.find(path);
  if (it == self->routes_.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "not found", 9);
    return;
  }
  const Reply &reply = it->second;
  soup_server_message_set_status(msg, guint(reply.status), nullptr);
  auto *headers = soup_server_message_get_response_headers(msg);
  for (const auto &[n, v] : reply.headers)
    soup_message_headers_append(headers, n.c_str(), v.c_str());
  soup_server_message_set_response(msg, reply.content_type.c_str(), SOUP_MEMORY_COPY,
                                   reply.body.data(), reply.body.size());
}

namespace {} // namespace

int run_scenario(const std::function<void(Window &)> &scenario,
                 std::optional<morvane::AssetTable> table) {
  // A temporary profile, removed afterwards, unless the caller chose one (to
  // test persistence).
  std::string own_profile;
  if (!g_getenv("E2E_PROFILE_DIR")) {
    char *dir = g_dir_make_tmp("morvane-e2e-XXXXXX", nullptr);
    own_profile = dir;
    g_setenv("E2E_PROFILE_DIR", dir, TRUE);
    g_free(dir);
  }
  const char *profile = g_getenv("E2E_PROFILE_DIR");
  for (const char *var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    char *path = g_build_filename(profile, var, nullptr);
    g_mkdir_with_parents(path, 0700);
    g_setenv(var, path, TRUE);
    g_free(path);
  }

  morvane::RunParts parts = morvane::default_run_parts();
  if (table) {
    parts.build_context = [t = *table] { return morvane::build_context(t); };
  }
  // A scenario passes only by the checks it made: a start that another
  // instance of the application took over (on the same bus, or by the
  // profile lock) runs no scenario and ends with status 0, and a scenario
  // that returned before its first check proved nothing.
  bool ran = false;
  std::function<void(Window &)> job = [&scenario, &ran](Window &w) {
    ran = true;
    const int before = checks;
    scenario(w);
    if (checks == before)
      check(false, "the scenario made a check");
  };
  parts.setup_hook = [&job](morvane::shell::AppHandle &app) {
    auto opened = morvane::setup_main_window(app);
    if (!opened)
      return opened;
    // The scenario runs from the loop once the hook has returned.
    g_idle_add_once(
        [](gpointer data) {
          auto &fn = *static_cast<std::function<void(Window &)> *>(data);
          if (auto w = find_window("main")) {
            fn(*w);
            if (auto still = find_window("main"))
              gtk_window_destroy(still->window);
          } else {
            check(false, "main window exists");
          }
        },
        &job);
    return opened;
  };
  const int status = morvane::run_with(std::move(parts));
  check(status == 0, "run ends with status 0");
  if (!ran)
    check(false, "the scenario ran (no other instance of the application took the start)");
  if (!own_profile.empty())
    remove_tree(own_profile);
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}

void remove_tree(const std::string &path) {
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) &&
      !g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK)) {
    if (GDir *dir = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const char *name = g_dir_read_name(dir))
        remove_tree(path + "/" + name);
      g_dir_close(dir);
    }
    g_rmdir(path.c_str());
  } else {
    g_unlink(path.c_str());
  }
}

std::string js_string(std::string_view text) {
  return morvane::json::write(morvane::json::string(text));
}

bool click_link(WebKitWebView *view, std::string_view href,
                std::optional<std::string_view> download) {
  const std::string attribute = download ? "a.download = " + js_string(*download) + "; " : "";
  return eval(view, "(() => { const a = document.createElement('a'); a.href = " + js_string(href) +
                        "; " + attribute +
                        "document.body.append(a); a.click(); a.remove(); return true; })()") ==
         "true";
}

morvane::GObjectPtr<GdkTexture> view_snapshot(WebKitWebView *view, double seconds) {
  const auto keep = morvane::retain(view); // see eval
  struct Job {
    bool done = false;
    morvane::GObjectPtr<GdkTexture> texture;
  };
  // Shared with the callback, so an answer after the deadline still has a
  // place to go.
  auto job = std::make_shared<Job>();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        const auto held = morvane::take_callback_data<std::shared_ptr<Job>>(data);
        (*held)->texture = morvane::adopt(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        (*held)->done = true;
      },
      morvane::callback_data<std::shared_ptr<Job>>(job));
  if (!wait_until([&] { return job->done; }, seconds))
    return nullptr;
  return std::move(job->texture);
}

} // namespace e2e
