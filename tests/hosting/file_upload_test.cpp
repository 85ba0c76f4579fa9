// A file-upload field of the CRM page, as a user meets it: a real click on
// `<input type=file>` opens the engine's own file chooser (no handler of the
// shell answers for it), a dismissed chooser leaves the field empty, the file
// chosen there reaches the page with its name and content, and the form sends
// it to the server. The shell takes file drops on the view over and answers
// the engine's policy requests; this guards that neither keeps the chooser,
// or the file, from the page.
//
// The test's session bus has no portal on it (scripts/with-test-bus.sh), so
// the chooser is GTK's own dialog whatever the machine has installed; the
// test finds it among the toplevels and chooses the file in it.
#include "dialogs.hpp"
#include "support.hpp"

#include <cstdio>
#include <string>

using namespace hosting;

namespace {

// A note with characters outside ASCII, in a name that must survive the
// chooser's URI and the page's File object.
const char *const file_name = "Angebot für Kunde #1.txt";
const char *const file_text = "Grüße aus der Angebotsabteilung\nZeile zwei\n";

const char *const upload_page = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Attach</title>
<style>
  body { margin: 20px; }
  input, button { display: block; width: 400px; height: 80px; font-size: 24px; }
</style></head>
<body>
<form method="post" action="/upload" enctype="multipart/form-data">
  <input type="file" id="file" name="attachment">
  <button id="send" type="submit">Send</button>
</form>
<script>
  window.__events = [];
  var input = document.getElementById('file');
  input.addEventListener('cancel', function () { window.__events.push('cancel'); });
  input.addEventListener('change', function () {
    window.__events.push('change:' + input.files.length);
    var file = input.files[0];
    if (!file)
      return;
    var reader = new FileReader();
    reader.onload = function () {
      window.__got = JSON.stringify({name: file.name, size: file.size, text: reader.result});
    };
    reader.onerror = function () { window.__got = 'error: ' + reader.error; };
    reader.readAsText(file);
  });
</script>
</body></html>)";

// The file chooser dialog this process shows, if any.
GtkWidget *shown_chooser() {
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto *window = static_cast<GtkWidget *>(g_list_model_get_item(toplevels, i));
    g_object_unref(window); // the list keeps its own reference
    if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_mapped(window))
      return window;
  }
  return nullptr;
}

// Clicks the field for real (the engine opens a chooser only on the user's
// own activation) and waits for the chooser; null, with a failed check, when
// none came.
GtkWidget *open_chooser(e2e::Window &w, const std::string &name) {
  e2e::check(activate(w.window, w.view), name + ": the window is active");
  e2e::check(click_element(w.window, w.view, "#file"), name + ": clicked the upload field");
  e2e::check(e2e::wait_until([] { return shown_chooser() != nullptr; }, 15),
             name + ": the click opens the file chooser");
  GtkWidget *chooser = shown_chooser();
  if (chooser) {
    e2e::check(gtk_window_get_transient_for(GTK_WINDOW(chooser)) == w.window,
               name + ": the chooser belongs to the shell's window");
  }
  return chooser;
}

std::string page_events(e2e::Window &w) { return e2e::eval(w.view, "window.__events.join(' ')"); }

// Chooses `path` in the chooser and accepts, as the Open button does once the
// file is selected; the page must get the file.
void choose_file(e2e::Window &w, const std::string &path) {
  GtkWidget *chooser = open_chooser(w, "choose");
  if (!chooser)
    return;
  GFile *file = g_file_new_for_path(path.c_str());
  GError *error = nullptr;
  const bool set = e2e::select_file(chooser, file, &error);
  e2e::check(set, std::string("choose: the file is selected in the chooser") +
                      (error ? std::string(" (") + error->message + ")" : ""));
  g_clear_error(&error);
  // The chooser lists the folder before it selects the file in it.
  const bool selected = e2e::wait_until(
      [&] {
        GFile *chosen = e2e::selected_file(chooser);
        const bool same = chosen && g_file_equal(chosen, file);
        if (chosen)
          g_object_unref(chosen);
        return same;
      },
      15);
  g_object_unref(file);
  if (!selected) {
    e2e::check(false, "precondition failed: the chooser shows the file selected");
    return;
  }
  e2e::answer_dialog(chooser, GTK_RESPONSE_ACCEPT);
  e2e::check(e2e::wait_until([] { return shown_chooser() == nullptr; }, 10),
             "choose: the chooser closes");
  e2e::check(
      e2e::wait_until([&] { return e2e::eval(w.view, "typeof window.__got") == "\"string\""; }, 15),
      "choose: the page has read the file");
  const std::string expected = std::string("{\"name\":\"") + file_name +
                               "\",\"size\":" + std::to_string(std::string(file_text).size()) +
                               ",\"text\":" + js_string(file_text) + "}";
  e2e::check_eq(e2e::eval(w.view, "window.__got"), js_string(expected),
                "choose: the page has the file's name, size and content");
  e2e::check_eq(page_events(w), "\"cancel change:1\"",
                "choose: one change event, with one file, after the cancel");
}

// Dismisses the chooser as its Cancel button does: the page hears that, and
// its field keeps no file.
void cancel_chooser(e2e::Window &w) {
  GtkWidget *chooser = open_chooser(w, "cancel");
  if (!chooser)
    return;
  e2e::answer_dialog(chooser, GTK_RESPONSE_CANCEL);
  e2e::check(e2e::wait_until([] { return shown_chooser() == nullptr; }, 10),
             "cancel: the chooser closes");
  e2e::check(e2e::wait_until([&] { return page_events(w) != "\"\""; }, 10),
             "cancel: the page hears the chooser end");
  e2e::check_eq(page_events(w), "\"cancel\"", "cancel: the page hears a cancel, no change");
  e2e::check_eq(e2e::eval(w.view, "input.files.length"), "0", "cancel: the field has no file");
}

// Sends the form with a real click: the file goes to the server as form data,
// through the shell's handlers of the navigation the form starts.
void send_form(e2e::Window &w, const e2e::LoopbackServer &server) {
  e2e::check(click_element(w.window, w.view, "#send"), "send: clicked Send");
  e2e::check(e2e::wait_until([&] { return server.received("/upload"); }, 15),
             "send: the server gets the form");
  std::string body;
  for (const auto &r : server.requests()) {
    if (r.path == "/upload" && r.method == "POST")
      body = r.body;
  }
  e2e::check(body.find(std::string("name=\"attachment\"; filename=\"") + file_name + "\"") !=
                 std::string::npos,
             "send: the form data name the file");
  e2e::check(body.find(file_text) != std::string::npos, "send: the form data hold its content");
  e2e::check(e2e::wait_for_page(w.view, server.url("/upload"), 15), "send: the answer is shown");
}

} // namespace

int main() {
  TempProfile profile;
  const std::string path = profile.path() + "/" + file_name;
  if (!g_file_set_contents(path.c_str(), file_text, -1, nullptr)) {
    std::printf("precondition failed: the file to upload could not be written\n");
    return 2;
  }
  e2e::LoopbackServer server;
  server.route("/", {200, "text/html", upload_page, {}});
  server.route("/upload", {200, "text/html", "<!DOCTYPE html><title>Received</title>", {}});

  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/", 30), "the app-local page loads");
    const std::string page = server.url("/");
    e2e::eval(w.view, "location.href = " + js_string(page) + "; true");
    e2e::check(e2e::wait_for_page(w.view, page, 30), "the CRM page loads");
    e2e::check(
        e2e::wait_until(
            [&] { return e2e::eval(w.view, "Array.isArray(window.__events)") == "true"; }, 10),
        "the CRM page's script runs");
    cancel_chooser(w);
    choose_file(w, path);
    send_form(w, server);
    e2e::check(g_file_test(path.c_str(), G_FILE_TEST_EXISTS), "the chosen file is left as it was");
  });
}
