#include "lib/recovery.hpp"

#include "base/i18n.hpp"
#include "lib/context.hpp"
#include "lib/contrast.hpp"
#include "lib/language.hpp"
#include "lib/navigation.hpp"
#include "lib/splash_style.hpp"

#include <gio/gio.h>

#include <algorithm>

namespace morvane::recovery {

namespace {

// GLib names its error domains by their quark strings; WebKit's are its own.
constexpr std::string_view io_domain = "g-io-error-quark";
constexpr std::string_view resolver_domain = "g-resolver-error-quark";
constexpr std::string_view tls_domain = "g-tls-error-quark";
constexpr std::string_view webkit_network_domain = "WebKitNetworkError";
constexpr std::string_view webkit_policy_domain = "WebKitPolicyError";
constexpr int webkit_cancelled = 302;        // WEBKIT_NETWORK_ERROR_CANCELLED
constexpr int blocked_by_content_rule = 104; // the engine's code; not in its headers

bool is_remote_destination(std::string_view url) {
  const auto parsed = NavigationUrl::parse(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") &&
         allow_navigation(*parsed);
}

bool is_this_machine(const NavigationUrl &url) {
  return url.host && (*url.host == "localhost" || *url.host == "127.0.0.1");
}

// The reason for a network error of GIO's resolver or sockets, or nothing for
// errors that are not about reaching the server (a cancelled load, above all).
std::optional<Reason> network_reason(const LoadFailure &f) {
  if (f.error_domain == resolver_domain) {
    // Without a network the name cannot be looked up either, and saying so is
    // what helps the user.
    return f.network_available ? Reason::HostNotFound : Reason::NoNetwork;
  }
  if (f.error_domain != io_domain)
    return std::nullopt;
  switch (f.error_code) {
  case G_IO_ERROR_CONNECTION_REFUSED:
    return Reason::Refused;
  case G_IO_ERROR_CONNECTION_CLOSED: // also G_IO_ERROR_BROKEN_PIPE: reset by the peer
  case G_IO_ERROR_NOT_CONNECTED:
  case G_IO_ERROR_PARTIAL_INPUT: // the server closed the connection before it answered
    return Reason::Interrupted;
  case G_IO_ERROR_HOST_NOT_FOUND:
    return f.network_available ? Reason::HostNotFound : Reason::NoNetwork;
  case G_IO_ERROR_TIMED_OUT:
    return Reason::TimedOut;
  case G_IO_ERROR_NETWORK_UNREACHABLE:
    return Reason::NoNetwork;
  case G_IO_ERROR_HOST_UNREACHABLE:
    return f.network_available ? Reason::Unreachable : Reason::NoNetwork;
  default:
    return std::nullopt;
  }
}

bool cancelled(const LoadFailure &f) {
  return (f.error_domain == webkit_network_domain && f.error_code == webkit_cancelled) ||
         (f.error_domain == io_domain && f.error_code == G_IO_ERROR_CANCELLED);
}

// Why a load that reached the server left a view that shows nothing without
// a page.
Reason unshown_reason(const LoadFailure &f) {
  if (f.error_domain == webkit_policy_domain && f.error_code == blocked_by_content_rule)
    return Reason::SentElsewhere;
  return f.answer_is_file ? Reason::SentFile : Reason::NoPage;
}

// The splash page's stylesheet (generated from its file), with one rule more
// for the second line. The rules for the splash page's spinner come along
// and match nothing here.
constexpr std::string_view second_line_rule = "  p + p { margin-top: 6px; }\n";

constexpr std::string_view mark =
    R"(<svg width="30" height="30" viewBox="0 0 24 24" fill="none" stroke="currentColor" )"
    R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M22 12h-4l-3 9L9 3l-3 9H2"/></svg>)";

// The button reloads the page. The document stands in for the address that
// failed, so the engine's reload fetches that address again; for a notice
// under "about:blank" the backend sees the reload and brings back the page
// that stopped.
constexpr std::string_view script = R"JS(
  document.getElementById("retry").addEventListener("click", function () {
    location.reload();
  });
)JS";

struct Text {
  std::string status;
  std::string_view detail; // may be empty
  std::string_view button;
};

Text text_of(const Page &page) {
  switch (page.kind) {
  case PageKind::LostConnection:
    return {language::format(_("Could not reach %s: %s"), product_name, reason_text(page.reason)),
            _("It will try again by itself."), _("Retry")};
  case PageKind::NotOpened:
    return {language::format(_("Could not open %s: %s"), product_name, reason_text(page.reason)),
            "", _("Retry")};
  case PageKind::NotSecure:
    return {
        language::format(_("The connection to %s is not secure: the server's certificate could not "
                           "be verified."),
                         product_name),
        _("The page was not opened, to keep your data safe."), _("Try again")};
  case PageKind::Stopped:
    return {_("This page stopped unexpectedly."), "", _("Reload")};
  }
  return {};
}

} // namespace

std::optional<Page> page_for(const LoadFailure &f) {
  const auto url = NavigationUrl::parse(f.url);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !allow_navigation(*url))
    return std::nullopt;
  if (f.certificate_refused || f.error_domain == tls_domain)
    return Page{PageKind::NotSecure};
  // The shell's own time limit ends a load by cancelling it.
  std::optional<Reason> reason = f.stopped_for_time ? Reason::TimedOut : network_reason(f);
  if (!reason) {
    if (!f.nothing_shown || cancelled(f))
      return std::nullopt;
    return Page{PageKind::NotOpened, unshown_reason(f)};
  }
  // While the system reports no network, a server other than this machine is
  // out of reach for that reason, whatever the socket said (a refusal from a
  // stale address, a time-out).
  if (!f.network_available && !is_this_machine(*url))
    reason = Reason::NoNetwork;
  return Page{PageKind::LostConnection, *reason};
}

bool tries_again_at_once(const LoadFailure &f) {
  const auto url = NavigationUrl::parse(f.url);
  return url && (url->scheme == "http" || url->scheme == "https") && allow_navigation(*url) &&
         f.nothing_shown && cancelled(f) && !f.stopped_for_time;
}

bool retries_by_itself(PageKind kind) { return kind == PageKind::LostConnection; }

std::chrono::seconds retry_delay(int failures) {
  constexpr std::chrono::seconds first{3};
  constexpr std::chrono::seconds longest{60};
  std::chrono::seconds delay = first;
  for (int i = 1; i < failures && delay < longest; ++i)
    delay *= 2;
  return std::min(delay, longest);
}

CrashRule::Action CrashRule::on_crash(Clock::time_point now) {
  // The ends within the window of this one, this one last, three at most.
  std::erase_if(ends_, [now](Clock::time_point end) { return now - end >= crash_window; });
  ends_.push_back(now);
  if (ends_.size() > 3)
    ends_.erase(ends_.begin());
  switch (ends_.size()) {
  case 1:
    return Action::Reload;
  case 2:
    return Action::Notice;
  default:
    return Action::Hold;
  }
}

HeldNotice held_notice(ProcessEnd end) {
  const std::string_view status =
      end == ProcessEnd::MemoryLimit
          ? _("This page stopped unexpectedly: it used more memory than the system allows.")
          : _("This page stopped unexpectedly: its web process ended unexpectedly.");
  return {
      std::string(status),
      language::format(_("It stopped three times within a minute, so %s does not start it again by "
                         "itself."),
                       product_name),
      _("Reload")};
}

std::string notice_address(std::string_view url) {
  return is_remote_destination(url) ? std::string(url) : std::string("about:blank");
}

std::string_view reason_text(Reason reason) {
  switch (reason) {
  case Reason::Refused:
    return _("the server refused the connection.");
  case Reason::Interrupted:
    return _("the connection to the server was interrupted.");
  case Reason::HostNotFound:
    return _("the server's address could not be found.");
  case Reason::TimedOut:
    return _("the server did not answer in time.");
  case Reason::NoNetwork:
    return _("this computer is not connected to a network.");
  case Reason::Unreachable:
    return _("the server cannot be reached from this network.");
  case Reason::SentElsewhere:
    return _("the server sent the window to a site it does not open.");
  case Reason::SentFile:
    return _("the server sent a file instead of a page.");
  case Reason::NoPage:
    return _("the server's answer has no page to show.");
  }
  return "";
}

std::string page_html(const Page &page) {
  const Text text = text_of(page);
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"";
  // TRANSLATORS: the language tag of the shell's own pages (their html lang
  // attribute): the catalogue's own language, "de" or "fr" say.
  html += C_("html lang", "en");
  html += "\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, "
          "viewport-fit=cover\">\n<title>";
  html += product_name;
  html += "</title>\n<style>";
  html += generated::splash_style;
  html += second_line_rule;
  html += contrast::page_focus_css();
  html += "</style>\n</head>\n<body>\n<div class=\"wrap\">\n"
          "  <div class=\"logo\" aria-hidden=\"true\">\n    ";
  html += mark;
  html += "\n  </div>\n  <h1>";
  html += product_name;
  // The status is a live region: a screen reader reads it when the page
  // shows and whenever the page's script changes it.
  html += "</h1>\n  <p id=\"status\" role=\"status\" aria-live=\"polite\">";
  html += text.status;
  html += "</p>\n";
  if (!text.detail.empty()) {
    html += "  <p id=\"detail\">";
    html += text.detail;
    html += "</p>\n";
  }
  html += "  <button id=\"retry\">";
  html += text.button;
  html += "</button>\n</div>\n<script>";
  html += script;
  html += "</script>\n</body>\n</html>\n";
  return html;
}

} // namespace morvane::recovery
