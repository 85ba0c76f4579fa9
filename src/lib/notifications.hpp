// Web notifications on the desktop: what the desktop's notification service
// is given of a page's text, how many notifications a page may show, and
// whose signals about them are believed. The decisions here need no toolkit;
// the backend talks to the service on the session bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvane::notifications {

// The most a notification's title and body keep of the page's text, in bytes
// of UTF-8: a title is a line, a body a few; more is of no use on a desktop
// and only weighs on the service.
inline constexpr std::size_t max_title_bytes = 256;
inline constexpr std::size_t max_body_bytes = 1024;

// How the service reads a text it is given: as it is, or as markup.
enum class Reading { Plain, Markup };

// The page's text as the service is given it: text that is not UTF-8 made
// so, cut to at most `max_bytes` bytes on a character boundary (ending in "…"
// when cut), then, for a service that reads it as markup, escaped, so that
// either shows the page's text as it is.
std::string desktop_text(std::string_view text, std::size_t max_bytes, Reading reading);

// How the service reads a notification's body: as markup when it announces
// the "body-markup" capability, as it is otherwise. A summary is always read
// as it is.
Reading body_reading(std::span<const std::string> capabilities);

// A notification's summary and body as a service with `capabilities`
// (GetCapabilities' answer) is given them.
struct DesktopTexts {
  std::string summary;
  std::string body;
};
DesktopTexts desktop_texts(std::string_view title, std::string_view body,
                           std::span<const std::string> capabilities);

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
