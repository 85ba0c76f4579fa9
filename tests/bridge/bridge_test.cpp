// The native-command bridge's protocol: reading a call URL, classifying the
// Origin header, deciding a call, and writing and reading JSON.
#include "lib/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morvane::bridge {
namespace {

// Built once, on the first call, and shared by the AnswerCall tests, which only read it.
const CommandAuthority &authority() {
  static const CommandAuthority built = CommandAuthority::build();
  return built;
}

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(CallKey, ReadsTheKeyOfACallUrlAndNothingElse) {
  struct Case {
    std::string_view url;
    // No value means that the URL is not a bridge call at all, which differs from a key that names
    // no known command.
    std::optional<std::string> key;
  };
  // %3A decodes to a colon and %7C to a bar, so the first two rows give the same key. An encoded
  // slash becomes part of the key while a raw one disqualifies the URL, so the path has to be
  // judged before decoding. An encoded NUL is refused just like a raw one. The sv suffix on the
  // last rows keeps the text behind the NUL in the view; a plain literal would end there.
  const Case cases[] = {
      {"ipc://localhost/plugin%3Awindow%7Ctitle", "plugin:window|title"},
      {"ipc://localhost/plugin:window|title", "plugin:window|title"},
      {"ipc://localhost/plugin%3Awindow%7Cset%2Ftitle", "plugin:window|set/title"},
      {"ipc://localhost/caf%C3%A9", "caf\xC3\xA9"},
      {"ipc://localhost/", std::nullopt}, // no key names no command: not a call
      {"ipc://localhost", std::nullopt},
      {"ipc://localhost/plugin:window|title?origin=morvane://localhost", std::nullopt},
      {"ipc://localhost/plugin:window|title#main", std::nullopt},
      {"ipc://localhost/main/plugin:window|title", std::nullopt},
      {"ipc://localhost:80/plugin:window|title", std::nullopt},
      {"ipc://localhost.evil.test/plugin:window|title", std::nullopt},
      {"ipc://evil.test/plugin:window|title", std::nullopt},
      {"morvane://localhost/plugin:window|title", std::nullopt},
      {"http://ipc.localhost/plugin:window|title", std::nullopt},
      {"ipc://localhost/%zz", std::nullopt},
      {"ipc://localhost/plugin%00", std::nullopt},
      {"ipc://localhost/%ff%fe", std::nullopt}, // not UTF-8
      // A raw NUL: the text after it would go unread.
      {"ipc://localhost/plugin:window|title\0/main"sv, std::nullopt},
      {"ipc://localhost/\0plugin:window|title"sv, std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(call_key(c.url), c.key) << c.url;
  }
}

TEST(CallerOrigin, OnlyTheExactAppLocalOriginIsLocal) {
  struct Case {
    // A missing header and an empty one are separate inputs, though both must come out as Remote
    // with an empty URL.
    std::optional<std::string_view> header;
    CallerOrigin::Kind kind;
    std::string url;
  };
  // The header is compared as it stands, without normalising: a trailing slash, a port, capitals
  // or a leading space each make the caller Remote. A Remote origin keeps the header's text
  // unchanged, while the Local one has an empty URL.
  const Case cases[] = {
      {"morvane://localhost", CallerOrigin::Kind::Local, ""},
      {"morvane://localhost/", CallerOrigin::Kind::Remote, "morvane://localhost/"},
      {"morvane://localhost:1", CallerOrigin::Kind::Remote, "morvane://localhost:1"},
      {"morvane://localhost.evil.test", CallerOrigin::Kind::Remote,
       "morvane://localhost.evil.test"},
      {"MORVANE://LOCALHOST", CallerOrigin::Kind::Remote, "MORVANE://LOCALHOST"},
      {" morvane://localhost", CallerOrigin::Kind::Remote, " morvane://localhost"},
      {"http://127.0.0.1:8080", CallerOrigin::Kind::Remote, "http://127.0.0.1:8080"},
      {"null", CallerOrigin::Kind::Remote, "null"},
      {"", CallerOrigin::Kind::Remote, ""},
      {std::nullopt, CallerOrigin::Kind::Remote, ""},
  };
  for (const Case &c : cases) {
    const CallerOrigin origin = caller_origin(c.header);
    // Lets a failure message tell the missing header from the empty one.
    const std::string shown(c.header.value_or("(no header)"));
    EXPECT_EQ(origin.kind, c.kind) << shown;
    EXPECT_EQ(origin.url, c.url) << shown;
  }
}

TEST(AnswerCall, DecidesByOriginAndWindowBeforeAnyHandlerRuns) {
  constexpr std::string_view title = "ipc://localhost/plugin%3Awindow%7Ctitle";
  constexpr std::string_view local = "morvane://localhost";
  struct Case {
    const char *what;
    std::string_view method;
    std::string_view url;
    std::optional<std::string_view> origin;
    std::string_view window;
    CallReply::Kind kind;
    // For a Value this is JSON text, so a string result includes its quotes; for the other kinds
    // it is a plain message.
    std::string body;
    // Follows from the kind: 200 for Value, 400 for BadRequest, 403 for Refused, 501 for
    // Unsupported.
    int status;
    // Empty unless a row sets it. A call without arguments reaches the handler as a JSON null, not
    // as a parse error.
    std::string_view args = {};
  };
  using K = CallReply::Kind;
  // Several rows fail in two ways at once to pin the order of the checks. A remote caller with
  // broken arguments gets 403, not 400, so access is decided before the arguments are read. A
  // remote call to a tray command gets 403, not 501, so a refused page does not learn whether a
  // handler exists. In the NUL rows the sv and s suffixes keep the byte and the text behind it.
  const Case cases[] = {
      {"granted query", "POST", title, local, "main", K::Value, "\"ran window.title\"", 200},
      {"not in a default set", "POST", "ipc://localhost/plugin%3Awindow%7Cset_title", local, "main",
       K::Refused, "Command plugin:window|set_title not allowed by ACL", 403},
      {"no such command", "POST", "ipc://localhost/plugin%3Awindow%7Cnope", local, "main",
       K::Refused, "Command plugin:window|nope not allowed by ACL", 403},
      {"empty key", "POST", "ipc://localhost/", local, "main", K::BadRequest,
       "not a bridge call: ipc://localhost/", 400},
      {"NUL in the key", "POST", "ipc://localhost/plugin%3Awindow%7Ctitle\0x"sv, local, "main",
       K::BadRequest, "not a bridge call: ipc://localhost/plugin%3Awindow%7Ctitle\0x"s, 400},
      {"remote origin", "POST", title, "http://127.0.0.1:8080", "main", K::Refused,
       "Command plugin:window|title not allowed by ACL", 403},
      {"opaque origin", "POST", title, "null", "main", K::Refused,
       "Command plugin:window|title not allowed by ACL", 403},
      {"no Origin header", "POST", title, std::nullopt, "main", K::Refused,
       "Command plugin:window|title not allowed by ACL", 403},
      {"another window", "POST", title, local, "second", K::Refused,
       "Command plugin:window|title not allowed by ACL", 403},
      {"web view of no window", "POST", title, local, "", K::Refused,
       "Command plugin:window|title not allowed by ACL", 403},
      {"granted, GTK has no tray", "POST", "ipc://localhost/plugin%3Atray%7Cnew", local, "main",
       K::Unsupported, "Command plugin:tray|new is not supported on this platform", 501},
      {"granted, no handler", "POST", "ipc://localhost/plugin%3Aevent%7Clisten", local, "main",
       K::Unsupported, "Command plugin:event|listen is not supported on this platform", 501},
      {"remote, GTK has no tray", "POST", "ipc://localhost/plugin%3Atray%7Cnew",
       "http://127.0.0.1:8080", "main", K::Refused, "Command plugin:tray|new not allowed by ACL",
       403},
      {"GET", "GET", title, local, "main", K::BadRequest, "bridge calls are POST requests", 400},
      {"granted, arguments not JSON", "POST", title, local, "main", K::BadRequest,
       "the arguments of plugin:window|title are not JSON", 400, "{oops"},
      {"granted, arguments are a JSON value", "POST", title, local, "main", K::Value,
       "\"ran window.title with [1,\\\"two\\\"]\"", 200, "[1, \"two\"]"},
      {"remote, arguments not JSON: refused before they are read", "POST", title,
       "http://127.0.0.1:8080", "main", K::Refused,
       "Command plugin:window|title not allowed by ACL", 403, "{oops"},
      {"key in the query", "POST", "ipc://localhost/?key=plugin:window|title", local, "main",
       K::BadRequest, "not a bridge call: ipc://localhost/?key=plugin:window|title", 400},
  };
  for (const Case &c : cases) {
    // New for each case, so a command recorded by one row cannot affect the next.
    std::vector<std::string> ran;
    const CallReply reply =
        answer_call(authority(), CallRequest{c.method, c.url, c.origin, c.window, c.args},
                    [&ran](const commands::Command &command,
                           const json::Value &args) -> std::optional<json::Value> {
                      // Recorded before the handler decides on its answer, so even a command it
                      // declines counts as having reached it.
                      ran.push_back(std::string(command.group) + "." + std::string(command.name));
                      if (command.group == "event" || command.group == "tray")
                        return std::nullopt; // as for a command without a handler
                      if (args.is_null())
                        return json::string("ran " + ran.back());
                      // Writing the parsed value back shows that the handler got JSON and not the
                      // raw text: "[1, "two"]" arrives without its space. The answer is then a
                      // JSON string itself, so the inner quotes are escaped in the expected body.
                      return json::string("ran " + ran.back() + " with " + json::write(args));
                    });
    EXPECT_EQ(reply.kind, c.kind) << c.what;
    EXPECT_EQ(reply.body, c.body) << c.what;
    EXPECT_EQ(reply.status(), c.status) << c.what;
    // Unsupported is left out because there the handler is what reports, by returning no value,
    // that it cannot carry out the command.
    if (c.kind == K::Refused || c.kind == K::BadRequest) {
      EXPECT_TRUE(ran.empty()) << c.what << ": a handler ran";
    }
  }
}

TEST(AnswerCall, RefusesEveryCommandToARemotePageWithoutRunningIt) {
  // Goes through the whole list, not just the default commands, so a command added later is
  // covered without a change here.
  for (const commands::Command &command : commands::kCommands) {
    const std::string key =
        "plugin:" + std::string(command.group) + "|" + std::string(command.name);
    // The key goes in unencoded, a form that call_key accepts as well.
    const std::string url = "ipc://localhost/" + key;
    bool ran = false;
    const CallReply reply = answer_call(
        authority(), CallRequest{"POST", url, "https://app.morvane.com", "main"},
        [&ran](const commands::Command &, const json::Value &) -> std::optional<json::Value> {
          // The flag shows a handler call even if the reply were still worded as a refusal.
          ran = true;
          return json::number(1);
        });
    EXPECT_EQ(reply.kind, CallReply::Kind::Refused) << key;
    EXPECT_EQ(reply.body, "Command " + key + " not allowed by ACL");
    EXPECT_FALSE(ran) << key;
  }
}

TEST(Json, WritesValuesThePageCanParse) {
  struct Case {
    json::Value value;
    std::string expected;
  };
  const Case cases[] = {
      {json::string("Morvane CRM"), "\"Morvane CRM\""},
      {json::string("say \"hi\" \\ now"), "\"say \\\"hi\\\" \\\\ now\""},
      {json::string("a\nb\tc\rd\x01"
                    "e\x1f"),
       "\"a\\nb\\tc\\rd\\u0001e\\u001f\""},
      {json::string("caf\xC3\xA9 </script>"), "\"caf\xC3\xA9 </script>\""},
      {json::string("bad \xFF byte"), "\"bad \xEF\xBF\xBD byte\""},
      {json::string(std::string_view("nul\0in", 6)), "\"nul\xEF\xBF\xBDin\""},
      {json::number(2), "2"},
      {json::number(1.25), "1.25"},
      {json::number(-0.5), "-0.5"},
      {json::number(1.0 / 0.0), "null"},
      {json::boolean(true), "true"},
      {json::object({}), "{}"},
      {json::object({{"width", json::number(1280)}, {"height", json::number(820)}}),
       "{\"width\":1280,\"height\":820}"},
      {json::array({}), "[]"},
      {json::array({json::string("a"), json::null()}), "[\"a\",null]"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(json::write(c.value), c.expected);
  }
}

TEST(Json, ReadsOneValueAndNothingElse) {
  struct Case {
    std::string_view text;
    std::optional<std::string> written; // how the value read is written back
  };
  // Surrounding spaces are accepted, but a second value, a trailing comma or an unclosed object is
  // not. In the last row the sv suffix keeps the text behind the NUL, so a reader that stopped at
  // the NUL would wrongly accept it.
  const Case cases[] = {
      {"null", "null"},
      {" [1, 2.5, \"x\"] ", "[1,2.5,\"x\"]"},
      {"{\"a\": {\"b\": true}}", "{\"a\":{\"b\":true}}"},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"[1,]", std::nullopt},
      {"1 2", std::nullopt},
      {"\"text\"\0tail"sv, std::nullopt},
  };
  for (const Case &c : cases) {
    const std::optional<json::Value> value = json::read(c.text);
    EXPECT_EQ(value.has_value(), c.written.has_value()) << c.text;
    // EXPECT does not end the test, so this keeps a mismatch reported above from dereferencing an
    // empty optional.
    if (value && c.written) {
      EXPECT_EQ(json::write(*value), *c.written) << c.text;
    }
  }
}

} // namespace
} // namespace morvane::bridge
