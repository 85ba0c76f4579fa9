#include "lib/notifications.hpp"

#include "base/glib_ptr.hpp"

#include <glib.h>

#include <algorithm>

namespace morvane::notifications {

namespace {

constexpr std::string_view ellipsis = "\u2026";

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

std::string desktop_text(std::string_view text, std::size_t max_bytes, Reading reading) {
  GCharPtr valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  std::string_view kept(valid.get());
  std::string cut;
  if (kept.size() > max_bytes) {
    // Room for the ellipsis, and no character split.
    std::size_t end = max_bytes >= ellipsis.size() ? max_bytes - ellipsis.size() : 0;
    while (end > 0 && continuation_byte(kept[end]))
      --end;
    cut.assign(kept.substr(0, end));
    if (max_bytes >= ellipsis.size())
      cut += ellipsis;
    kept = cut;
  }
  if (reading == Reading::Plain)
    return std::string(kept);
  GCharPtr escaped(g_markup_escape_text(kept.data(), gssize(kept.size())));
  return escaped.get();
}

Reading body_reading(std::span<const std::string> capabilities) {
  return std::ranges::find(capabilities, "body-markup") != capabilities.end() ? Reading::Markup
                                                                              : Reading::Plain;
}

DesktopTexts desktop_texts(std::string_view title, std::string_view body,
                           std::span<const std::string> capabilities) {
  return {desktop_text(title, max_title_bytes, Reading::Plain),
          desktop_text(body, max_body_bytes, body_reading(capabilities))};
}

RateLimit::RateLimit(double burst, double per_second)
    : burst_(burst), per_second_(per_second), tokens_(burst) {}

RateLimit::Verdict RateLimit::admit(std::int64_t now_us) {
  if (started_ && now_us > last_us_)
    tokens_ = std::min(burst_, tokens_ + double(now_us - last_us_) / 1e6 * per_second_);
  if (!started_ || now_us > last_us_)
    last_us_ = now_us;
  started_ = true;
  // A page that has been quiet long enough for a full burst starts afresh:
  // its next drop is reported again.
  if (tokens_ >= burst_)
    dropping_ = false;
  if (tokens_ >= 1) {
    tokens_ -= 1;
    return Verdict::Show;
  }
  if (dropping_)
    return Verdict::Drop;
  dropping_ = true;
  return Verdict::DropAndReport;
}

bool from_service(std::string_view sender, std::string_view answered_by) {
  // Signals carry the sender's unique name (":1.42"); a well-known name is
  // never a sender, and a connection without a bus names no sender at all.
  return !answered_by.empty() && answered_by.front() == ':' && sender == answered_by;
}

} // namespace morvane::notifications
