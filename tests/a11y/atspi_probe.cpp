// A screen reader's view of a process, through the accessibility bus: the
// test runs this beside the shell (the shell must keep answering the bus
// while it is asked). Usage:
//   atspi_probe tree <pid>    the application's name, then one line for every
//                             object below it: role|name|description|states
//   atspi_probe events <pid>  until ended, one line for every event of the
//                             process (object, window and focus events):
//                             event|role|name|detail, the detail being the
//                             event's text where it has one (the text a
//                             text-changed event inserts, say)
// Lines are written as they come, so the test can wait for them.
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string take(gchar *text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The role by its number, which screen readers act on, named by this
// library: the toolkit's own spelling of it (GetRoleName) differs between
// releases ("push button" from GTK 4.8, "button" from GTK 4.18).
std::string role_of(AtspiAccessible *a) {
  return take(atspi_role_get_name(atspi_accessible_get_role(a, nullptr)));
}
std::string name_of(AtspiAccessible *a) { return take(atspi_accessible_get_name(a, nullptr)); }

std::string states_of(AtspiAccessible *a) {
  std::string out;
  AtspiStateSet *set = atspi_accessible_get_state_set(a);
  const struct {
    AtspiStateType state;
    const char *name;
  } wanted[] = {{ATSPI_STATE_FOCUSABLE, "focusable"},
                {ATSPI_STATE_FOCUSED, "focused"},
                {ATSPI_STATE_SHOWING, "showing"},
                {ATSPI_STATE_VISIBLE, "visible"}};
  for (const auto &w : wanted) {
    if (set && atspi_state_set_contains(set, w.state))
      out += std::string(out.empty() ? "" : ",") + w.name;
  }
  if (set)
    g_object_unref(set);
  return out;
}

AtspiAccessible *application(int pid) {
  AtspiAccessible *desktop = atspi_get_desktop(0);
  const int n = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app && int(atspi_accessible_get_process_id(app, nullptr)) == pid)
      return app;
    if (app)
      g_object_unref(app);
  }
  return nullptr;
}

void walk(AtspiAccessible *a, int depth) {
  if (depth > 40)
    return;
  const int n = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible *child = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!child)
      continue;
    std::printf("%s|%s|%s|%s\n", role_of(child).c_str(), name_of(child).c_str(),
                take(atspi_accessible_get_description(child, nullptr)).c_str(),
                states_of(child).c_str());
    walk(child, depth + 1);
    g_object_unref(child);
  }
}

int watched_pid = 0;

void on_event(AtspiEvent *event, void *) {
  if (!event->source || int(atspi_accessible_get_process_id(event->source, nullptr)) != watched_pid)
    return;
  std::string detail = std::to_string(event->detail1);
  if (G_VALUE_HOLDS_STRING(&event->any_data) && g_value_get_string(&event->any_data))
    detail = g_value_get_string(&event->any_data);
  std::printf("%s|%s|%s|%s\n", event->type, role_of(event->source).c_str(),
              name_of(event->source).c_str(), detail.c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: atspi_probe tree|events <pid>\n");
    return 2;
  }
  if (atspi_init() < 0) {
    std::fprintf(stderr, "no accessibility bus\n");
    return 2;
  }
  const int pid = std::atoi(argv[2]);
  if (std::strcmp(argv[1], "tree") == 0) {
    AtspiAccessible *app = application(pid);
    if (!app) {
      std::fprintf(stderr, "no application of process %d on the accessibility bus\n", pid);
      return 1;
    }
    std::printf("application|%s\n", name_of(app).c_str());
    walk(app, 0);
    g_object_unref(app);
    return 0;
  }
  watched_pid = pid;
  AtspiEventListener *listener = atspi_event_listener_new(on_event, nullptr, nullptr);
  // Every event of the process: focus and showing, children added,
  // announcements, changed names and descriptions, and the text changes that
  // must never carry what the user typed.
  for (const char *type : {"object:", "window:", "focus:"})
    atspi_event_listener_register(listener, type, nullptr);
  std::printf("listening\n");
  std::fflush(stdout);
  atspi_event_main();
  return 0;
}
