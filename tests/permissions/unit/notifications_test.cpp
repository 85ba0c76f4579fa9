// What the desktop's notification service is given of a page's text, how many
// notifications a page may show, and whose signals about them are believed.
#include "lib/notifications.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace morvane::notifications;

// The text a service that reads markup shows for `escaped`, or "(not markup)".
std::string shown_by_markup_reader(const std::string &escaped) {
  std::string out;
  GMarkupParser parser{};
  // A lambda that captures nothing converts to the C callback type, so the output string has to
  // travel through the user data pointer. The parser gives the text with its entities already
  // resolved and not NUL-terminated, which is why the length is passed on.
  parser.text = [](GMarkupParseContext *, const char *text, gsize length, gpointer data,
                   GError **) { static_cast<std::string *>(data)->append(text, length); };
  GMarkupParseContext *context =
      g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &out, nullptr);
  // GMarkup refuses text outside an element, so the fragment gets a root of its own.
  const std::string document = "<t>" + escaped + "</t>";
  // Parsing alone accepts a document that stops early; ending the parse is what finds an element
  // left open. It is skipped when the first step has already failed.
  const bool ok =
      g_markup_parse_context_parse(context, document.data(), gssize(document.size()), nullptr) &&
      g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  // After an error some text may already have been collected; it is dropped so that a half-read
  // fragment cannot pass for a match.
  return ok ? out : "(not markup)";
}

std::string repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

struct TextCase {
  const char *what;
  std::string page;
  // Counted in bytes, not characters, with the ellipsis included.
  std::size_t max;
  std::string shown; // what the service shows, whether it reads markup or not
};

// GoogleTest finds this overload by argument type and uses it to describe the parameter of a
// failing case.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.what; }

class DesktopText : public testing::TestWithParam<TextCase> {};

// A service that reads markup and one that does not both show the page's
// text as it is, cut.
TEST_P(DesktopText, ShowsThePagesTextCutForEitherReading) {
  const TextCase &c = GetParam();
  for (const Reading reading : {Reading::Markup, Reading::Plain}) {
    const std::string given = desktop_text(c.page, c.max, reading);
    // Reading the markup undoes the escaping, so one expected string serves both readings.
    const std::string shown = reading == Reading::Markup ? shown_by_markup_reader(given) : given;
    const char *as = reading == Reading::Markup ? "markup" : "plain text";
    EXPECT_EQ(shown, c.shown) << "read as " << as << ", given: " << given;
    // The limit holds for what is shown, not for what is given. In the case with markup at the
    // cut, 252 letters, "<" and the ellipsis show as 256 bytes, while the escaped form with "&lt;"
    // is 259.
    EXPECT_LE(shown.size(), c.max) << as;
    // A cut inside a multi-byte character would leave an incomplete sequence at the end and fail
    // here.
    EXPECT_TRUE(g_utf8_validate(given.data(), gssize(given.size()), nullptr)) << given;
  }
}

// The ellipsis takes three bytes of the limit. With 256 for a title, 257 letters become 253 + 3.
// Two-byte characters stop at 126, since 126 * 2 + 3 = 255 and one more would make 257. After a
// single "a", 63 four-byte characters give 1 + 252 + 3 = 256 exactly. A body keeps 1021 + 3 =
// 1024.
INSTANTIATE_TEST_SUITE_P(
    Table, DesktopText,
    testing::Values(TextCase{"plain text", "Deal won", max_title_bytes, "Deal won"},
                    TextCase{"markup is shown as text, not applied",
                             "<b>ACME</b> & <a href='x'>\"Co\"</a>", max_title_bytes,
                             "<b>ACME</b> & <a href='x'>\"Co\"</a>"},
                    TextCase{"an entity of the page's is shown as written", "&lt;b&gt; &amp;",
                             max_body_bytes, "&lt;b&gt; &amp;"},
                    TextCase{"exactly as long as allowed: kept whole", std::string(256, 'a'),
                             max_title_bytes, std::string(256, 'a')},
                    TextCase{"one byte too long: cut, with an ellipsis", std::string(257, 'a'),
                             max_title_bytes, std::string(253, 'a') + "\u2026"},
                    TextCase{"a body far too long", std::string(100000, 'b'), max_body_bytes,
                             std::string(1021, 'b') + "\u2026"},
                    TextCase{"two-byte characters are not split", repeat("\u00e9", 200),
                             max_title_bytes, repeat("\u00e9", 126) + "\u2026"},
                    TextCase{"four-byte characters are not split", "a" + repeat("\U0001F600", 100),
                             max_title_bytes, "a" + repeat("\U0001F600", 63) + "\u2026"},
                    TextCase{"markup at the cut is not half escaped",
                             std::string(252, 'a') + "<<<<<", max_title_bytes,
                             std::string(252, 'a') + "<\u2026"},
                    TextCase{"bytes that are not UTF-8 are replaced", "ok \xff\xfe end",
                             max_title_bytes, "ok \ufffd\ufffd end"}));

// The summary is plain text to every service; the body is escaped only for a
// service that announces it reads markup there.
TEST(DesktopTexts, EscapeOnlyTheBodyAndOnlyForAServiceThatReadsMarkupInIt) {
  // The title carries markup too, so that a summary escaped by mistake would show in each case
  // below.
  const std::string title = "Deal <i>won</i> & more", body = "ACME <b>Corp</b> signed";
  // Capabilities must match as whole strings: "body-markup-x" contains the wanted name but does
  // not count, and "body" alone says nothing about markup.
  const struct {
    const char *what;
    std::vector<std::string> capabilities;
    std::string body;
  } cases[] = {
      {"no capabilities", {}, body},
      {"body, actions", {"body", "actions"}, body},
      {"body-markup", {"body", "body-markup", "actions"}, "ACME &lt;b&gt;Corp&lt;/b&gt; signed"},
      {"a capability that only starts alike", {"body-markup-x", "body-hyperlinks"}, body},
  };
  for (const auto &c : cases) {
    const DesktopTexts given = desktop_texts(title, body, c.capabilities);
    EXPECT_EQ(given.summary, title) << c.what;
    EXPECT_EQ(given.body, c.body) << c.what;
  }
}

// ---------------------------------------------------------------------------

struct RateCase {
  const char *what;
  std::vector<double> at; // seconds
  // One letter for each entry of the times, in the same order.
  std::string verdicts;   // S show, R drop and report, D drop
};

void PrintTo(const RateCase &c, std::ostream *os) { *os << c.what; }

class Rate : public testing::TestWithParam<RateCase> {};

TEST_P(Rate, ABurstOfFiveThenOneASecond) {
  const RateCase &c = GetParam();
  // The limit keeps state between calls, so each case starts with a new one.
  RateLimit limit;
  std::string verdicts;
  for (const double t : c.at) {
    // Seconds become whole microseconds, moved up by 1000 seconds so that no case starts at clock
    // zero: 0.5 is passed as 1000500000.
    switch (limit.admit(std::int64_t(t * 1e6) + 1000000000)) {
    case RateLimit::Verdict::Show:
      verdicts += 'S';
      break;
    case RateLimit::Verdict::DropAndReport:
      verdicts += 'R';
      break;
    case RateLimit::Verdict::Drop:
      verdicts += 'D';
      break;
    }
  }
  EXPECT_EQ(verdicts, c.verdicts);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rate,
    testing::Values(
        RateCase{"five at once are shown", {0, 0, 0, 0, 0}, "SSSSS"},
        RateCase{
            "the rest of a burst is dropped, reported once", {0, 0, 0, 0, 0, 0, 0, 0}, "SSSSSRDD"},
        RateCase{"then one a second", {0, 0, 0, 0, 0, 0, 0.5, 1.0, 1.5, 2.0}, "SSSSSRDSDS"},
        RateCase{"drops go unreported until the page is quiet",
                 {0, 0, 0, 0, 0, 0, 1.0, 1.1, 1.2},
                 "SSSSSRSDD"},
        RateCase{"one a second goes on for ever", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "SSSSSSSSSS"},
        RateCase{"a quiet page gets its burst back, no more, and its drops are reported again",
                 {0, 0, 0, 0, 0, 0, 60, 60, 60, 60, 60, 60},
                 "SSSSSRSSSSSR"},
        RateCase{
            "a clock that goes back gives nothing", {10, 10, 10, 10, 10, 0, 0, 10}, "SSSSSRDD"}));

// ---------------------------------------------------------------------------

TEST(Signals, OnlyTheServiceThatShowedTheNotificationIsBelieved) {
  // Belief takes an exact match of two names that are both present. Two empty strings are equal
  // and still refused, and ":1.70" must not pass for ":1.7" by its beginning.
  const struct {
    const char *sender;
    const char *answered_by;
    bool believed;
  } cases[] = {
      {":1.7", ":1.7", true},
      {":1.8", ":1.7", false},                          // another program on the bus
      {"org.freedesktop.Notifications", ":1.7", false}, // names are not senders
      {"", ":1.7", false},
      {":1.7", "", false}, // the service is not known
      {"", "", false},
      {":1.70", ":1.7", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(from_service(c.sender, c.answered_by), c.believed)
        << c.sender << " for " << c.answered_by;
}

} // namespace
