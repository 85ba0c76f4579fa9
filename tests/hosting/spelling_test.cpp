// Spell checking in the CRM page: a misspelled word in a note field gets the
// engine's suggestions in the context menu. The test's locale is C, so the
// language is the English fallback, whose dictionary (hunspell-en-us) the
// scripts install. With "no-dictionary" (run by without_dictionaries.sh, where
// no dictionary is there): spell checking is off, with one message saying so.
#include "support.hpp"

#include <cstdio>

using namespace hosting;

namespace {

const char *const notes_page = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Notes</title>
<style>
  body { margin: 20px; }
  textarea { font: 32px/40px monospace; padding: 6px; border: 2px solid #888;
             width: 600px; height: 120px; }
</style></head>
<body>
<textarea id="note" spellcheck="true">Recieve the contract</textarea>
<script>
  // The middle of the note's n-th word, in the page's pixels.
  window.wordMiddle = function (n) {
    var t = document.getElementById('note'), s = getComputedStyle(t);
    var c = document.createElement('canvas').getContext('2d');
    c.font = s.fontSize + ' ' + s.fontFamily;
    var words = t.value.split(' ');
    var before = words.slice(0, n).join(' ') + (n ? ' ' : '');
    var r = t.getBoundingClientRect();
    var x = r.left + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft) +
            c.measureText(before).width + c.measureText(words[n]).width / 2;
    var y = r.top + parseFloat(s.borderTopWidth) + parseFloat(s.paddingTop) +
            parseFloat(s.lineHeight) / 2;
    return x + ' ' + y;
  };
</script>
</body></html>)";

// Right-clicks the middle of the note's n-th word; a failure to get there is
// printed as a failed precondition.
bool right_click_word(e2e::Window &w, int n) {
  const std::string at = e2e::eval(w.view, "wordMiddle(" + std::to_string(n) + ")");
  double x = 0, y = 0;
  if (std::sscanf(at.c_str(), "\"%lf %lf\"", &x, &y) != 2) {
    std::printf("precondition failed: the word's place in the page (%s)\n", at.c_str());
    return false;
  }
  const Pixel p = window_pixel(w.window, w.view, x, y);
  if (!move_pointer(w.window, p))
    return false;
  return run_tool({"xdotool", "mousemove", "--window", std::to_string(x11_window(w.window)),
                   std::to_string(p.x), std::to_string(p.y), "click", "3"})
             .status == 0;
}

// Opens the notes page from the loopback server as the CRM page and puts the
// keyboard focus in its note field.
void open_notes(e2e::Window &w, e2e::LoopbackServer &server) {
  const std::string page = server.url("/");
  e2e::eval(w.view, "location.href = " + js_string(page) + "; true");
  e2e::check(e2e::wait_for_page(w.view, page), "the CRM page loads");
  e2e::check(
      e2e::wait_until([&] { return e2e::eval(w.view, "typeof wordMiddle") == "\"function\""; }, 10),
      "the CRM page's script runs");
  e2e::check(activate(w.window, w.view), "the window is active");
  e2e::eval(w.view, "document.getElementById('note').focus(); true");
}

// Right-clicks the note's n-th word and checks whether its context menu has
// spelling suggestions, as `want` says.
void check_guesses(e2e::Window &w, int word, const std::string &name, bool want) {
  // The keyboard focus back in the view (a menu closed just before may still
  // hold it) before the next click.
  e2e::check(activate(w.window, w.view), name + ": the window is active");
  last_context_menu().shown = false;
  e2e::check(right_click_word(w, word), name + ": right click on the word");
  e2e::check(e2e::wait_until([] { return last_context_menu().shown; }, 5),
             name + ": the context menu is shown");
  int guesses = 0;
  std::string actions;
  for (auto action : last_context_menu().actions) {
    guesses += action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS;
    actions += " " + std::to_string(int(action));
  }
  e2e::check((guesses > 0) == want, name +
                                        (want ? ": the context menu has spelling suggestions"
                                              : ": the context menu has no spelling suggestion") +
                                        " (actions:" + actions + ")");
  e2e::check(dismiss_context_menu(), name + ": the context menu closes");
}

// No dictionary installed (without_dictionaries.sh): spell checking is off,
// one message says so, and the context menu of a word has no guesses.
std::vector<std::string> messages; // the program's own log messages

void log_message(const gchar *, GLogLevelFlags, const gchar *text, gpointer) {
  messages.emplace_back(text);
  std::fprintf(stderr, "morvane-Message: %s\n", text);
}

int without_dictionaries(e2e::LoopbackServer &server) {
  g_log_set_handler("morvane", G_LOG_LEVEL_MESSAGE, log_message, nullptr);
  return e2e::run_scenario([&](e2e::Window &w) {
    const e2e::EveryView watched = record_context_menus();
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    WebKitWebContext *context = webkit_web_view_get_context(w.view);
    e2e::check(!webkit_web_context_get_spell_checking_enabled(context), "spell checking is off");
    int lines = 0;
    for (const auto &m : messages)
      lines += m.find("spell checking is off") != std::string::npos;
    e2e::check(lines == 1, "one message says spell checking is off (" + std::to_string(lines) +
                               " of " + std::to_string(messages.size()) + ")");

    open_notes(w, server);
    check_guesses(w, 0, "Recieve without a dictionary", false);
  });
}

} // namespace

int main(int argc, char **argv) {
  TempProfile profile;
  e2e::LoopbackServer server;
  server.route("/", {200, "text/html; charset=utf-8", notes_page, {}});
  if (argc > 1 && std::string(argv[1]) == "no-dictionary")
    return without_dictionaries(server);

  return e2e::run_scenario([&](e2e::Window &w) {
    const e2e::EveryView watched = record_context_menus();
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");

    WebKitWebContext *context = webkit_web_view_get_context(w.view);
    // The dictionaries are loaded once the first page has loaded.
    e2e::check(
        e2e::wait_until(
            [&] { return webkit_web_context_get_spell_checking_enabled(context) != FALSE; }, 10),
        "spell checking is on");
    const char *const *languages = webkit_web_context_get_spell_checking_languages(context);
    std::string names;
    for (; languages && *languages; ++languages)
      names += std::string(names.empty() ? "" : " ") + *languages;
    e2e::check_eq(names, "en_US", "the spell-checking languages of the C locale");

    open_notes(w, server);
    // The misspelled word gets suggestions; a word spelled right gets none.
    check_guesses(w, 0, "Recieve", true);
    check_guesses(w, 2, "contract", false);
  });
}
