// Helpers of the hosting tests: temporary profiles, outside tools run while
// the main loop goes on, real input through xdotool at page positions, and
// the test page served by a loopback server.
#pragma once

#include "harness.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <vector>

namespace hosting {

// A profile folder of the test's own, removed with everything in it when the
// test ends. Set as E2E_PROFILE_DIR, so run_scenario puts the XDG folders in it.
class TempProfile {
public:
  TempProfile();
  ~TempProfile();
  TempProfile(const TempProfile &) = delete;
  TempProfile &operator=(const TempProfile &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

using e2e::remove_tree;

// Runs a program to its end while the main loop keeps running (the shell must
// go on answering the X server meanwhile). `status` is the exit status, or -1
// when the program could not start or took longer than `seconds`.
struct ToolResult {
  int status = -1;
  std::string out;
};
ToolResult run_tool(const std::vector<std::string> &argv, double seconds = 30);

// A program left running beside the test, ended when this is dropped. Its
// standard output is collected as it comes.
class Process {
public:
  explicit Process(const std::vector<std::string> &argv);
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;
  bool running() const;
  // Everything the program has written so far.
  const std::string &output() const { return out_; }
  // Waits (main loop running) until the output holds `text`.
  bool wait_for_output(const std::string &text, double seconds);

private:
  static void read_more(GObject *, GAsyncResult *, gpointer);
  GSubprocess *process_ = nullptr;
  GCancellable *cancel_ = nullptr;
  std::string out_;
  char buffer_[4096];
};

// The X window id of a toplevel.
unsigned long x11_window(GtkWindow *window);

// The number of toplevel windows of this process.
unsigned toplevel_count();

// A rectangle of the page in CSS pixels (the zoom level being 1).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
std::optional<Rect> element_rect(WebKitWebView *view, const std::string &selector);

// The position in the X window's own pixels of the point (x, y) of the view.
struct Pixel {
  int x = 0, y = 0;
};
Pixel window_pixel(GtkWindow *window, WebKitWebView *view, double x, double y);

// Waits for the window to keep a steady size, raises and focuses it through
// the window manager and puts the keyboard focus in the view; true once the X
// server and GTK both report the focus there. A failure is printed as a failed
// precondition.
bool activate(GtkWindow *window, WebKitWebView *view);

// Moves the pointer to `p` of the window and waits until the X server has it
// there, over the window and uncovered (else a failed precondition).
bool move_pointer(GtkWindow *window, Pixel p);

// Moves the pointer to the middle of the element and clicks `button` for real,
// with `modifier` ("ctrl", "shift") held if given. First waits until the
// element is laid out and keeps its place, and checks that the window is
// active and the pointer is over it; any of these missing is printed as a
// failed precondition and nothing is clicked.
bool click_element(GtkWindow *window, WebKitWebView *view, const std::string &selector,
                   int button = 1, const std::string &modifier = "");

// Whether the page has the keyboard in the element `selector`: the document
// has the focus and that element is its active element.
bool page_focus_in(WebKitWebView *view, const std::string &selector);

// Clicks into the page's field `selector` for real (click_element) and waits
// until the page has put its focus there, so that keys typed next reach the
// field. The engine hands the page its clicks and its keys in two queues,
// each waiting for the page to take the one before: on a busy page a key
// typed right after a click can reach the page before the click does, and
// goes where the focus was. A failure is printed as a failed precondition.
bool click_into(GtkWindow *window, WebKitWebView *view, const std::string &selector);

// Clicks into the page's field `selector` (click_into), types `text` there
// with the keyboard and waits until the field's value is `text`. A failure
// is printed as a failed precondition, with what the field holds.
bool type_into(GtkWindow *window, WebKitWebView *view, const std::string &selector,
               const std::string &text);

// Follows whether the view's context menu is open (connect before any menu
// can open); dismiss_context_menu presses Escape if it is and waits until it
// has closed.
std::vector<gulong> watch_context_menu(WebKitWebView *view);
bool dismiss_context_menu();
// On every view of the window (the hand-over's included): `on_context_menu`
// as a "context-menu" handler, then watch_context_menu.
e2e::EveryView watch_context_menus(GCallback on_context_menu);
// The stock actions of the last context menu shown, and whether one was shown
// since the test last set `shown` to false.
struct ContextMenuRecord {
  std::vector<WebKitContextMenuAction> actions;
  bool shown = false;
};
ContextMenuRecord &last_context_menu();
// watch_context_menus with a handler that fills last_context_menu().
e2e::EveryView record_context_menus();

// Presses a key combination (xdotool syntax, "ctrl+shift+i") on the focused
// window, through the X test extension as a keyboard would.
bool press_keys(const std::string &keys);

// The test page of tests/hosting/pages, read from the source folder.
std::string page_file(const std::string &name);
// Serves the test page as a remote page: "/", "/page.js", "/page.css".
void serve_test_page(e2e::LoopbackServer &server);

using e2e::js_string;

} // namespace hosting
