// The stand-in's demo page (morvane-standin --demo) in the shell's window:
// it loads from the stand-in alone, and each of its parts is there.
#include "support.hpp"

#include <cstdio>
#include <string>

using namespace hosting;

int main() {
  TempProfile profile;
  Process standin({MORVANE_TEST_STANDIN, "--port", "0", "--demo"});
  return e2e::run_scenario([&](e2e::Window &w) {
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
