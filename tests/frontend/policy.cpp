// The policy the asset server sends, in the real engine: the inline scripts
// run because the hashes the packer stored are the ones the engine computes,
// config.js runs by its hash in the global list, the style element applies by
// its nonce, and the inline handler attribute and the style attribute are
// refused (the hashes and nonce make the engine ignore 'unsafe-inline').
#include "../e2e/harness.hpp"

#include <cstdio>

int main() {
  return e2e::run_scenario([](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the test page loads");
    e2e::check_eq(e2e::eval(w.view, "document.body.dataset.page"), "\"policy\"",
                  "the page is the policy test page");

    e2e::check_eq(e2e::eval(w.view, "window.ran"),
                  "[\"head script …\",\"config.js\",\"end script " CRM_HOST "\"]",
                  "both inline scripts and config.js ran, in page order");
    e2e::check_eq(e2e::eval(w.view, "getComputedStyle(document.getElementById('by-element'))"
                                    ".width"),
                  "\"123px\"", "the style element applies");
    e2e::check(e2e::eval(w.view, "getComputedStyle(document.getElementById('by-attribute'))"
                                 ".width") != "\"77px\"",
               "the style attribute does not apply");
    e2e::check_eq(e2e::eval(w.view, "window.refused.some(d => d.startsWith('style-src'))"), "true",
                  "the style attribute was refused by the policy");

    e2e::eval(w.view, "document.getElementById('handler').click(); true");
    e2e::pump(0.5);
    e2e::check_eq(e2e::eval(w.view, "window.ran.includes('handler attribute')"), "false",
                  "the inline handler attribute does not run");
    e2e::check_eq(e2e::eval(w.view, "window.refused.some(d => d.startsWith('script-src'))"), "true",
                  "the handler attribute was refused by the policy");
    std::printf("refused: %s\n", e2e::eval(w.view, "window.refused").c_str());
  });
}
