// Typing into a field just clicked into, on a page that is slow with every
// pointer event: the text lands whole in that field. The engine hands the
// page its clicks and its keys in separate queues, so a key typed before the
// page has taken the click reaches the page first and goes where the focus
// was (the first letter lost, "raft" for "draft", also in a bare WebKitGTK
// window). The tests' typing helper (type_into) waits until the page has put
// its focus in the field before it types; this page shows whether it does.
#include "support.hpp"

#include <cstdio>
#include <string>

using namespace hosting;

namespace {

// Each pointer event costs the page 300 ms; every key the page hears is
// logged with the element it went to.
constexpr const char *busy_page = R"(<!doctype html>
<html><head><title>Busy</title></head><body>
<input id="first" aria-label="First"> <input id="second" aria-label="Second">
<script>
window.keys = [];
function spin(ms) { var end = performance.now() + ms; while (performance.now() < end) {} }
for (const type of ['mousemove', 'mousedown', 'mouseup'])
  addEventListener(type, function () { spin(300); }, true);
addEventListener('keydown', function (e) {
  keys.push(e.key + '@' + (document.activeElement.id || document.activeElement.tagName));
}, true);
</script></body></html>)";

void scenario(e2e::Window &w) {
  e2e::LoopbackServer server;
  server.route("/", {200, "text/html", busy_page, {}});
  webkit_web_view_load_uri(w.view, server.url("/").c_str());
  e2e::check(e2e::wait_for_page(w.view, server.url("/"), 30), "precondition: the busy page loads");
  e2e::check(activate(w.window, w.view), "precondition: the window has the keyboard");

  // Two fields in turn: the second click moves the focus away from a field
  // the page already holds.
  for (const char *field : {"#first", "#second"}) {
    const std::string text = std::string("draft") + field;
    e2e::check(type_into(w.window, w.view, field, text),
               std::string("typing right after a click lands whole in ") + field);
  }
  e2e::check_eq(e2e::eval(w.view, "document.getElementById('first').value"),
                e2e::js_string("draft#first"), "the first field keeps its text");
  const std::string keys = e2e::eval(w.view, "keys.join(' ')");
  e2e::check(keys.find("@BODY") == std::string::npos,
             "no key went to the page's body (" + keys + ")");
}

} // namespace

int main() {
  TempProfile profile;
  return e2e::run_scenario([](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    scenario(w);
  });
}
