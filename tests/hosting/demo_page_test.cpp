// The stand-in's demo page (morvane-standin --demo) in the shell's window:
// it loads from the stand-in alone, each of its parts is there, the call
// button asks for the camera and microphone and then calls or says in plain
// words why it cannot, and the deal form turns dirty and clean again.
#include "support.hpp"

#include <cstdio>
#include <string>
#include <vector>

using namespace hosting;

namespace {

// The engine's mock camera and microphone in place of the machine's (an X
// server under test has none).
std::vector<gulong> use_mock_devices(WebKitWebView *view) {
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  return {};
}

// The permission bar's Allow button once a prompt shows, or null.
GtkWidget *allow_button(e2e::Window &w) {
  return e2e::find_widget(GTK_WIDGET(w.window), [](GtkWidget *widget) {
    return g_strcmp0(gtk_widget_get_name(widget), "morvane-permission-allow") == 0 &&
           gtk_widget_get_mapped(widget);
  });
}

} // namespace

int main() {
  TempProfile profile;
  Process standin({MORVANE_TEST_STANDIN, "--port", "0", "--demo"});
  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::EveryView mock(use_mock_devices);
    if (!standin.wait_for_output("\n", 20)) {
      e2e::check(false, "precondition failed: the stand-in starts: " + standin.output());
      return;
    }
    const std::string line = standin.output().substr(0, standin.output().find('\n'));
    const std::string prefix = "listening on ";
    e2e::check(line.starts_with(prefix), "the stand-in says where it listens: " + line);
    const std::string url = line.substr(prefix.size()) + "/";

    e2e::eval(w.view, "location.href = " + js_string(url) + "; true");
    const bool shown = e2e::wait_until(
        [&] {
          return e2e::eval(w.view, "location.href") == "\"" + url + "\"" &&
                 e2e::eval(w.view, "document.readyState") == "\"complete\"";
        },
        20);
    e2e::check(shown, "the window shows the demo page at " + url);
    if (!shown)
      return;

    const struct {
      const char *part;
      const char *expression;
      const char *expected;
    } parts[] = {
        {"title", "document.title", "\"Stand-in CRM\""},
        {"contacts", "document.querySelectorAll('#contacts tbody tr').length", "6"},
        {"text to find", "window.find('Harbour Logistics')", "true"},
        {"note checked for spelling", "document.getElementById('note').spellcheck", "true"},
        {"misspelled word in the note",
         "document.getElementById('note').value.includes('recieved')", "true"},
        {"export from the stand-in", "document.getElementById('export').href",
         nullptr}, // checked below against the stand-in's own address
        {"notification button", "document.getElementById('notify').type", "\"button\""},
        {"call button", "document.getElementById('start-call').type", "\"button\""},
        {"call videos", "document.querySelectorAll('#call video').length", "2"},
        // Nothing but the document itself was loaded, from anywhere.
        {"no other resources", "performance.getEntriesByType('resource').length", "0"},
    };
    for (const auto &p : parts) {
      const std::string value = e2e::eval(w.view, p.expression);
      if (p.expected != nullptr)
        e2e::check_eq(value, p.expected, p.part);
      else
        e2e::check_eq(value, "\"" + url + "contacts.csv\"", p.part);
    }

    // The call button: after the camera and microphone are allowed, a call
    // between the page's two peer connections, or, in an engine without
    // WebRTC, a sentence that says so.
    if (activate(w.window, w.view)) {
      e2e::eval(w.view, "document.getElementById('start-call').click(); true");
      GtkWidget *allow = nullptr;
      e2e::check(e2e::wait_until([&] { return (allow = allow_button(w)) != nullptr; }, 20),
                 "the call asks for the camera and microphone in the permission bar");
      if (allow)
        gtk_widget_activate(allow);
      const bool webrtc = e2e::eval(w.view, "typeof RTCPeerConnection") == "\"function\"";
      const std::string expected = webrtc ? "Call: connected." : "built without WebRTC";
      std::string status;
      e2e::wait_until(
          [&] {
            status = e2e::eval(w.view, "document.getElementById('call-status').textContent");
            return status.find(expected) != std::string::npos;
          },
          40);
      e2e::check(status.find(expected) != std::string::npos,
                 "the call's status says " + expected + ": " + status);
      e2e::check_eq(e2e::eval(w.view, "document.getElementById('local-video').hidden"), "false",
                    "the local video shows the camera");
    }

    // A picture of the page, kept in the build tree.
    if (const auto picture = e2e::view_snapshot(w.view)) {
      gchar *folder = g_get_current_dir();
      const std::string path = std::string(folder) + "/demo-page.png";
      g_free(folder);
      if (gdk_texture_save_to_png(picture.get(), path.c_str()))
        std::printf("picture: %s\n", path.c_str());
    }

    // The deal form is dirty after an edit and clean again once saved.
    e2e::check_eq(e2e::eval(w.view, "const f = document.getElementById('deal-title');"
                                    "f.value += ' (draft)';"
                                    "f.dispatchEvent(new Event('input', {bubbles: true}));"
                                    "document.getElementById('deal-status').textContent"),
                  "\"Unsaved changes.\"", "an edit makes the deal form dirty");
    e2e::check_eq(e2e::eval(w.view, "document.getElementById('deal-form').requestSubmit();"
                                    "document.getElementById('deal-status').textContent"),
                  "\"Saved.\"", "Save makes it clean");
  });
}
