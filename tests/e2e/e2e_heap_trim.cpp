// Without a GPU the window keeps its frame buffers on the heap while a page
// animates, and gives its free heap back once the frames stop: no trim while
// a spinner turns, a trim soon after it stops.
#include "harness.hpp"
#include "shell/gtk/rendering.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::atomic<int> trims{0};

// The page's spinner turns until stop(); `gap` is the longest time between two
// of its animation frames since it was last reset, so that a machine that
// stalled the page can be told from a shell that trimmed while it animated.
const char *spinner_page = R"(<!doctype html><title>spinner</title>
<style>
  #s { width: 40px; height: 40px; border: 4px solid #ccc; border-top-color: #0277b6;
       border-radius: 50%; animation: turn 1s linear infinite; }
  @keyframes turn { to { transform: rotate(360deg); } }
</style>
<div id=s></div>
<script>
  window.gap = 0;
  let last = 0, stopped = false;
  function frame(t) {
    if (last) gap = Math.max(gap, t - last);
    last = t;
    if (!stopped) requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
  window.stop = () => { stopped = true; document.getElementById("s").style.animation = "none"; };
</script>)";

} // namespace

// Counts the shell's calls and passes them on to the C library's.
extern "C" int malloc_trim(size_t pad) noexcept {
  ++trims;
  using Real = int (*)(size_t);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "malloc_trim"));
  return real ? real(pad) : 0;
}

int main() {
  if (morvane::gtk::has_gpu_render_node()) {
    std::puts("skipped: this machine has a GPU, where the heap is left to the allocator");
    return 77;
  }
  e2e::LoopbackServer server;
  server.route("/spinner", {200, "text/html", spinner_page, {}});

  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    const std::string url = server.url("/spinner");
    e2e::eval(w.view, "location.href = '" + url + "'; true");
    if (!e2e::wait_for_page(w.view, url)) {
      e2e::check(false, "precondition failed: the spinner page loads");
      return;
    }
    // The spinner has turned for a while before the count starts.
    e2e::check(e2e::wait_until([&] { return e2e::eval(w.view, "gap > 0") == "true"; }, 15),
               "precondition failed: the spinner page draws frames");
    e2e::eval(w.view, "gap = 0; true");
    const int before = trims.load();
    e2e::pump(2.5);
    const int while_turning = trims.load();
    const double gap = std::stod(e2e::eval(w.view, "gap"));
    if (gap < 900) {
      e2e::check(while_turning == before, "no trim while the spinner turns (" +
                                              std::to_string(while_turning - before) + " seen)");
    } else {
      std::printf("note: the page stalled for %.0f ms; the check while it turns is left out\n",
                  gap);
    }

    e2e::eval(w.view, "stop(); true");
    e2e::check(e2e::wait_until([&] { return trims.load() > while_turning; }, 10),
               "the heap goes back once the spinner has stopped");
  });
}
