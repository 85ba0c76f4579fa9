// Recovery of the main window after the hand-over: what the shell shows in
// place of a page whose web process ended, or of a top-level load that failed
// for want of a connection or of a trustworthy certificate, and when it tries
// again. The decisions here need no toolkit; the backend carries them out.
//
// The pages are made here, at run time, and are never served from the
// app-local origin: the backend shows them as the content of the failed
// page's own address, so they are remote content like the page they replace.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::recovery {

// Why a connection could not be had, or why the answer it brought gave no
// page, as the page tells the user.
enum class Reason {
  Refused,
  Interrupted,
  HostNotFound,
  TimedOut,
  NoNetwork,
  Unreachable,
  // The server answered, but with no page for a view that shows none yet:
  SentElsewhere, // a redirect to a destination the navigation filter refuses
  SentFile,      // a file, which went to the downloads
  NoPage,        // nothing to show (204 No Content, say)
};

// The pages the shell puts in place of the engine's.
enum class PageKind {
  LostConnection, // no connection to the server: the reason, Retry, retries by itself
  NotOpened,      // the server's answer left the window with no page: the reason, Retry
  NotSecure,      // the server's certificate was refused: no way past it
  Stopped,        // the page's web process ended twice within a minute: Reload
};

struct Page {
  PageKind kind;
  Reason reason = Reason::Refused; // read for LostConnection and NotOpened only

  friend bool operator==(const Page &, const Page &) = default;
};

// A failed top-level load as the engine reported it.
struct LoadFailure {
  std::string_view url;          // the address that failed
  std::string_view error_domain; // the GLib error domain's name, "g-io-error-quark" say
  int error_code = 0;
  bool certificate_refused = false; // the engine reported TLS errors for this load
  bool stopped_for_time = false;    // the shell stopped the load: not committed in time
  bool network_available = true;    // the system's network state when it failed
  // The view has shown no document yet (the view that takes the hand-over):
  // a load that ends without one leaves nothing on screen.
  bool nothing_shown = false;
  bool answer_is_file = false; // the answer went to the downloads
};

// The page that replaces the engine's for a failed top-level load, or nothing:
// nothing for addresses other than the http and https destinations the
// navigation filter admits (the embedded pages above all), for loads that were
// cancelled or refused by the filter, and for failures that are not the
// network's; those keep what the engine does with them. While the system
// reports no network, a lost connection to a server other than this machine
// is put down to the missing network. In a view that has shown nothing yet,
// any other end of a load of such a destination, except its cancellation (by
// a load that takes its place), gets a page saying why there is no page: a
// redirect the filter refused, a file, an answer with nothing to show.
std::optional<Page> page_for(const LoadFailure &failure);

// Whether the shell tries again by itself while the page is shown (at the
// intervals of retry_delay and when the system reports the network back).
bool retries_by_itself(PageKind kind);

// Whether a failed load is tried again once, at once: the cancellation of a
// load of an admitted http or https destination in a view that has shown
// nothing yet (the view that takes the hand-over), when the shell's time limit
// did not stop it. The engine can cancel such a first load by itself (seen
// when the server's certificate is refused, on a busy machine) and then shows
// a blank document under the address; nothing else would bring the page or
// the shell's own page for the failure. The caller tries once per view, and
// only when no other load has taken the failed one's place.
bool tries_again_at_once(const LoadFailure &f);

// How long the shell waits before it tries again by itself, after `failures`
// failed attempts in a row at the same address (1 for the first): a few
// seconds, doubling, up to a minute.
std::chrono::seconds retry_delay(int failures);

// A top-level load that has not committed after this long is stopped and
// shown as a lost connection.
inline constexpr std::chrono::seconds load_time_limit{30};

// A web process that ends again within this time of its last end is not
// reloaded again: the notice is shown instead.
inline constexpr std::chrono::seconds crash_window{60};

// Why the web process of a page ended, as the engine reports it.
enum class ProcessEnd { Crashed, MemoryLimit };

// What to do when the web process of the window's page ends unexpectedly:
// reload the page once; should it end again within crash_window of the last
// time, show the notice instead of going round in a loop. The notice is a page
// of the shell's, so it needs a web process of its own; a third end within
// crash_window (the notice's own process, or the page's again after Reload)
// means new processes do not last: the notice is then shown with the reason,
// without starting a web process, and stays until the user presses Reload.
// Nothing starts a process by itself after that, however often the page's
// processes end: each one is started by the user.
class CrashRule {
public:
  using Clock = std::chrono::steady_clock;
  enum class Action {
    Reload, // load the page again
    Notice, // the notice, a page of the shell's with a Reload button
    Hold,   // the notice with the reason, shown by the shell itself; no web process
  };

  Action on_crash(Clock::time_point now);

private:
  // The ends within crash_window of the last one, oldest first; at most three.
  std::vector<Clock::time_point> ends_;
};

// The notice that stays after the third end within crash_window: what
// happened, why nothing is started by itself, and the button's label. Shown
// by the shell without a web page.
struct HeldNotice {
  std::string status;
  std::string detail;
  std::string button;
};
HeldNotice held_notice(ProcessEnd end);

// The address under which the notice for a crashed page at `url` is shown:
// the page's own address when it is a remote destination the filter admits,
// otherwise "about:blank". The embedded pages' origin is never lent to a
// page the shell makes at run time.
std::string notice_address(std::string_view url);

// The sentence that says why a connection could not be had.
std::string_view reason_text(Reason reason);

// The whole HTML document of a page, in the splash page's style: product
// mark, name, a plain sentence, and a button whose script reloads the page
// (the engine reloads the address that failed; the backend recognises the
// navigation). One style element and one script element; no inline event
// handler or style attribute.
std::string page_html(const Page &page);

} // namespace morvane::recovery
