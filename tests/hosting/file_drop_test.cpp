// Drags from another program onto the page, with a real mouse through the X
// test extension: a file goes to the shell's own drag-and-drop events (with
// its path and the drop position) and never to the page; text gets no drop at
// all. A drag of a page element inside the page still works, which also shows
// that the page's listeners hear real drags.
#include "shell/gtk/backend.hpp"
#include "support.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace hosting;
using Kind = morvane::shell::DragDropEvent::Kind;

namespace {

std::vector<morvane::shell::DragDropEvent> events; // the shell's, as heard
bool last_dropped = false;                         // whether the drag before ended in a Drop

int count(Kind kind) {
  int n = 0;
  for (const auto &e : events)
    n += e.kind == kind;
  return n;
}

const morvane::shell::DragDropEvent *first(Kind kind) {
  for (const auto &e : events) {
    if (e.kind == kind)
      return &e;
  }
  return nullptr;
}

std::string kinds() {
  static const char *names[] = {"Enter", "Over", "Drop", "Leave"};
  std::string out;
  for (const auto &e : events)
    out += (out.empty() ? "" : " ") + std::string(names[int(e.kind)]);
  return "[" + out + "]";
}

std::string joined(const std::vector<std::string> &paths) {
  std::string out;
  for (const auto &p : paths)
    out += (out.empty() ? "" : ", ") + p;
  return "[" + out + "]";
}

// The position of an X window's client area on the screen. (xwininfo, as
// xdotool's geometry leaves out the window manager's frame.)
std::optional<Pixel> screen_position(unsigned long xid) {
  const ToolResult r = run_tool({"xwininfo", "-id", std::to_string(xid)});
  Pixel p;
  bool x = false, y = false;
  for (const char *line = r.out.c_str(); *line;) {
    while (*line == ' ')
      ++line;
    x = x || std::sscanf(line, "Absolute upper-left X: %d", &p.x) == 1;
    y = y || std::sscanf(line, "Absolute upper-left Y: %d", &p.y) == 1;
    const char *next = std::strchr(line, '\n');
    line = next ? next + 1 : line + std::strlen(line);
  }
  if (r.status != 0 || !x || !y)
    return std::nullopt;
  return p;
}

// Presses the first button at `from`, moves in small steps to `to` (lingering
// there, as a hand does) and lets go.
bool drag(Pixel from, Pixel to) {
  std::vector<std::string> argv{"xdotool",
                                "mousemove",
                                std::to_string(from.x),
                                std::to_string(from.y),
                                "sleep",
                                "0.3",
                                "mousedown",
                                "1",
                                "sleep",
                                "0.2"};
  auto move = [&](int x, int y) {
    argv.insert(argv.end(), {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.05"});
  };
  // Past the toolkit's threshold, then a pause: the drag starts.
  for (int k = 1; k <= 5; ++k)
    move(from.x + 4 * k, from.y + 4 * k);
  argv.insert(argv.end(), {"sleep", "1"});
  for (int k = 1; k <= 24; ++k)
    move(from.x + (to.x - from.x) * k / 24, from.y + (to.y - from.y) * k / 24);
  argv.insert(argv.end(), {"sleep", "0.5"});
  move(to.x + 3, to.y + 3);
  move(to.x, to.y);
  argv.insert(argv.end(), {"sleep", "0.5", "mouseup", "1"});
  return run_tool(argv, 60).status == 0;
}

// Page-log entries of drag events of the kinds a drop target hears.
std::string page_drags(e2e::Window &w, const std::string &also = "true") {
  return e2e::eval(w.view, "__log.filter(function (e) { return ['dragenter', 'dragover', "
                           "'dragleave', 'drop'].indexOf(e.type) >= 0 && (" +
                               also + "); }).length");
}

// What the page heard of drags: each event with the types and the number of
// files it carried.
std::string page_heard(e2e::Window &w) {
  return e2e::eval(w.view, "JSON.stringify(__log.map(function (e) { return e.type + ':' + "
                           "(e.types || []).join('|') + ':' + (e.files || 0); }))");
}

struct Target {
  Pixel screen;        // the middle of the page's drop zone on the screen
  double x = 0, y = 0; // the same in the view
};

std::optional<Target> drop_zone(e2e::Window &w) {
  auto rect = element_rect(w.view, "#drop-zone");
  auto origin = screen_position(x11_window(w.window));
  if (!rect || !origin)
    return std::nullopt;
  Target t;
  t.x = rect->x + rect->width / 2;
  t.y = rect->y + rect->height / 2;
  const Pixel in_window = window_pixel(w.window, w.view, t.x, t.y);
  t.screen = Pixel{origin->x + in_window.x, origin->y + in_window.y};
  return t;
}

// Starts a drag source beside the shell's window; its window's middle.
std::optional<Pixel> start_source(Process &source) {
  if (!source.wait_for_output("window ", 15))
    return std::nullopt;
  const unsigned long xid = std::stoul(source.output().substr(source.output().find("window ") + 7));
  run_tool({"xdotool", "windowmove", "--sync", std::to_string(xid), "1800", "300"});
  e2e::pump(0.5);
  auto at = screen_position(xid);
  if (!at)
    return std::nullopt;
  return Pixel{at->x + 150, at->y + 100};
}

void reset(e2e::Window &w) {
  events.clear();
  e2e::eval(w.view, "__log.length = 0; true");
}

// Drags from a source program onto the page's drop zone. With a `path`, the
// drag carries that file: the shell's events must have it and the page must
// hear nothing. Without, nothing may take the drop.
void drag_from_outside(e2e::Window &w, const Target &target, const std::string &name,
                       const std::vector<std::string> &source_args, const std::string &path) {
  reset(w);
  std::vector<std::string> argv{HOSTING_DRAG_SOURCE};
  argv.insert(argv.end(), source_args.begin(), source_args.end());
  Process source(argv);
  auto from = start_source(source);
  e2e::check(from.has_value(), name + ": the source window is up");
  if (from) {
    e2e::check(drag(*from, target.screen), name + ": dragged");
    e2e::check(source.wait_for_output("end ", 10) || source.wait_for_output("cancel ", 1),
               name + ": the source has finished");
  }
  // Everything the drag leads to has arrived.
  e2e::pump(1.5);
  // The toolkit reports the end of a drag over the view to the drop target
  // only when the pointer next crosses it, so the Leave of a drag that ended
  // in a Drop arrives first thing in the next drag.
  if (!events.empty() && events.front().kind == Kind::Leave) {
    e2e::check(!last_dropped, name + ": no Leave after the Drop of the drag before (one "
                                     "arrives with this drag)");
    events.erase(events.begin());
  }
  last_dropped = count(Kind::Drop) > 0;
  std::printf("%s: the source says: %s", name.c_str(), source.output().c_str());
  std::printf("%s: the shell's events %s\n", name.c_str(), kinds().c_str());
  std::printf("%s: the page heard %s\n", name.c_str(), page_heard(w).c_str());
  e2e::check_eq(page_drags(w), "0", name + ": the page hears no drag event");

  if (path.empty()) {
    e2e::check(source.output().find("cancel no-target") != std::string::npos,
               name + ": nothing took the drop");
    e2e::check(events.empty(), name + ": no event of the shell " + kinds());
    return;
  }

  e2e::check(source.output().find("end copy") != std::string::npos,
             name + ": the drop was taken with the copy action");
  // Enter, Over as the pointer moves, Drop, and nothing after the Drop.
  const bool order = !events.empty() && events.front().kind == Kind::Enter &&
                     count(Kind::Enter) == 1 && count(Kind::Over) > 0 && count(Kind::Drop) == 1 &&
                     events.back().kind == Kind::Drop;
  e2e::check(order, name + ": events Enter, Over..., Drop and no more " + kinds());
  for (const auto &e : events) {
    if (e.window_label != "main") {
      e2e::check(false, name + ": an event names the window " + e.window_label);
      break;
    }
  }
  if (const auto *enter = first(Kind::Enter)) {
    e2e::check(enter->paths == std::vector<std::string>{path},
               name + ": Enter carries the path (got " + joined(enter->paths) + ")");
  }
  if (const auto *drop = first(Kind::Drop)) {
    e2e::check(drop->paths == std::vector<std::string>{path},
               name + ": Drop carries the path (got " + joined(drop->paths) + ")");
    e2e::check(std::fabs(drop->x - target.x) <= 8 && std::fabs(drop->y - target.y) <= 8,
               name + ": Drop at the pointer (" + std::to_string(drop->x) + ", " +
                   std::to_string(drop->y) + " against " + std::to_string(target.x) + ", " +
                   std::to_string(target.y) + ")");
  }
}

} // namespace

int main() {
  TempProfile profile;
  // A name that must survive the trip through a URI list.
  const std::string path = profile.path() + "/Angebot für Kunde #1.txt";
  g_file_set_contents(path.c_str(), "offer\n", -1, nullptr);

  return e2e::run_scenario([&](e2e::Window &w) {
    morvane::gtk::GtkApp::current()->listen_drag_drop(
        [](const morvane::shell::DragDropEvent &e) { events.push_back(e); });
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/", 30), "the app-local page loads");
    run_tool({"xdotool", "windowmove", "--sync", std::to_string(x11_window(w.window)), "40", "40"});
    e2e::check(activate(w.window, w.view), "the window is active");
    auto target = drop_zone(w);
    e2e::check(target.has_value(), "the page's drop zone is on the screen");
    if (!target)
      return;

    // In-page drag of an element: the page hears it, the shell does not.
    {
      reset(w);
      auto item = element_rect(w.view, "#drag-item");
      auto origin = screen_position(x11_window(w.window));
      if (item && origin) {
        const Pixel in_window =
            window_pixel(w.window, w.view, item->x + item->width / 2, item->y + item->height / 2);
        e2e::check(drag({origin->x + in_window.x, origin->y + in_window.y}, target->screen),
                   "in-page drag: done");
      }
      e2e::wait_until([&] { return page_drags(w, "e.type === 'drop'") != "0"; }, 5);
      const std::string drops = page_drags(w, "e.type === 'drop' && e.target === 'drop-zone'");
      e2e::check_eq(drops, "1", "in-page drag: the page's drop zone gets the drop");
      if (drops != "1")
        std::printf("in-page drag: the page heard %s\n", page_heard(w).c_str());
      e2e::check(events.empty(), "in-page drag: no drag-and-drop event of the shell (" +
                                     std::to_string(events.size()) + ")");
    }

    // Drags from other programs: a file list as a toolkit offers it, the
    // bare URI list that other programs offer, and text.
    const struct {
      const char *name;
      std::vector<std::string> source; // the drag source's arguments
      bool files;
    } rows[] = {
        {"file list", {"files", path}, true},
        {"bare URI list", {"uri-list", path}, true},
        {"text", {"text", "some dragged text"}, false},
    };
    for (const auto &row : rows)
      drag_from_outside(w, *target, row.name, row.source, row.files ? path : "");
    e2e::check(g_file_test(path.c_str(), G_FILE_TEST_EXISTS),
               "the dragged file is still there (copied, not moved)");
  });
}
