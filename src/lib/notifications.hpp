// Web notifications on the desktop: what the desktop's notification service
// is given of a page's text, how many notifications a page may show, and
// whose signals about them are believed. The decisions here need no toolkit;
// the backend talks to the service on the session bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::notifications {

// The most a notification's title and body keep of the page's text, in bytes
// of UTF-8: a title is a line, a body a few; more is of no use on a desktop
// and only weighs on the service.
inline constexpr std::size_t max_title_bytes = 256;
inline constexpr std::size_t max_body_bytes = 1024;

// The page's text as the service is given it: text that is not UTF-8 made
// so, cut to at most `max_bytes` bytes on a character boundary (ending in "…"
// when cut), then escaped as markup, so that a service that reads markup in
// the summary or the body shows the page's text as it is.
std::string desktop_text(std::string_view text, std::size_t max_bytes);

// How many notifications a page may show: a burst of `burst` at once, then
// `per_second` (a token bucket). The rest are dropped; the first drop is to be
// reported, the others not until the page has been quiet for a whole burst,
// so that a page cannot flood the log either.
class RateLimit {
public:
  enum class Verdict { Show, DropAndReport, Drop };

  explicit RateLimit(double burst = 5, double per_second = 1);

  // The verdict on a notification shown at `now_us` (a monotonic clock, in
  // microseconds).
  Verdict admit(std::int64_t now_us);

private:
  double burst_;
  double per_second_;
  double tokens_;
  std::int64_t last_us_ = 0;
  bool started_ = false;
  bool dropping_ = false;
};

// Whether a signal about a notification (a click on it, its closing) is the
// service's: `sender` must be the unique bus name that answered the call that
// showed it, `answered_by`. Anyone else on the bus may send such signals.
bool from_service(std::string_view sender, std::string_view answered_by);

} // namespace morvane::notifications
