/*
 * Checks which command calls the built CommandAuthority grants, from its resolved table down to
 * the decision on a single call. The tests share one authority, built on first use and only read
 * afterwards, and compare its tables and manifests with the command list in commands::kCommands.
 * Access cases hand a CommandCall to resolve_access, where an empty result means granted and a
 * text is the refusal. Grant matching and glob patterns are tested on values made by hand, which
 * reach forms the built table does not contain.
 */
#include "lib/authority.hpp"
#include "lib/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane {
namespace {

// The local static is built on the first call and lives until the program ends, so references and
// pointers into it, such as those manifest() returns, stay valid in each test.
const CommandAuthority &authority() {
  static const CommandAuthority built = CommandAuthority::build();
  return built;
}

// Takes the text between the first colon and the first bar. In "plugin:window|title" these are at
// 6 and 13, so it takes 13 - 6 - 1 = 6 characters from position 7: "window". The key must contain
// both separators.
std::string group_of_key(const std::string &key) {
  const std::size_t colon = key.find(':');
  const std::size_t bar = key.find('|');
  return key.substr(colon + 1, bar - colon - 1);
}

// Everything after the first bar: "title" for "plugin:window|title". Without a bar, npos + 1 wraps
// to 0 and the whole key comes back.
std::string command_of_key(const std::string &key) { return key.substr(key.find('|') + 1); }

// Null when no manifest has that name, so callers assert on the result before they read it. The
// pointer belongs to the shared authority.
const PermissionManifest *manifest(const std::string &name) {
  for (const PermissionManifest &m : authority().manifests()) {
    if (m.name == name) {
      return &m;
    }
  }
  return nullptr;
}

// --- The resolved command table --------------------------------------------

TEST(CommandTable, HoldsNinetyTwoKeysWithThePerGroupCounts) {
  // The counts add up to the total checked at the end: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 = 92.
  // A command added to or taken from a default set changes both its group's count and the total.
  const std::map<std::string, std::size_t> expected = {
      {"app", 8},       {"event", 4}, {"image", 5},   {"menu", 22},  {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  std::map<std::string, std::size_t> counted;
  for (const auto &[key, grants] : authority().allowed()) {
    ++counted[group_of_key(key)];
  }
  for (const auto &[group, count] : expected) {
    // operator[] adds a zero for a group that has no keys, so a missing group fails here with a
    // count of 0.
    EXPECT_EQ(counted[group], count) << "group " << group;
  }
  // By now `counted` contains each expected group, if only with a zero, so a different size can
  // only come from a group that is not expected.
  EXPECT_EQ(counted.size(), expected.size()) << "keys outside the nine groups";
  EXPECT_EQ(authority().allowed().size(), 92u);
}

TEST(CommandTable, KeysAreExactlyTheDefaultCommandsOfTheList) {
  std::set<std::string> from_list;
  for (const commands::Command &c : commands::kCommands) {
    if (c.in_default_set) {
      from_list.insert("plugin:" + std::string(c.group) + "|" + std::string(c.name));
    }
  }
  std::set<std::string> resolved;
  for (const auto &[key, grants] : authority().allowed()) {
    resolved.insert(key);
  }
  // Comparing whole sets catches both directions: a default command that did not resolve, and a
  // resolved key that the list does not mark as default.
  EXPECT_EQ(resolved, from_list);
}

TEST(CommandTable, EveryKeyHasOneLocalGrantForMainOnly) {
  for (const auto &[key, grants] : authority().allowed()) {
    SCOPED_TRACE(key);
    // ASSERT, not EXPECT, because front() on an empty vector is undefined. A failure ends the
    // test, so later keys go unchecked; the trace above names the key that stopped it.
    ASSERT_EQ(grants.size(), 1u);
    const Grant &grant = grants.front();
    EXPECT_EQ(grant.context, Grant::Context::Local);
    EXPECT_TRUE(grant.remote_pattern.empty());
    ASSERT_EQ(grant.windows.size(), 1u);
    EXPECT_EQ(grant.windows.front().text(), "main");
    // No web-view patterns means that the web view's label does not restrict the grant; the
    // any_webview_label case below expects "other" to be accepted.
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_FALSE(grant.scope_id.has_value());
  }
}

TEST(CommandTable, DeniedAndScopeTablesAreEmpty) {
  EXPECT_TRUE(authority().denied().empty());
  EXPECT_TRUE(authority().command_scopes().empty());
  EXPECT_TRUE(authority().global_scopes().empty());
}

// Nothing granted may move, resize, retitle, close or create a window or a
// web view. Other groups have their own set_ calls on their own objects (a
// menu item's text, a tray icon's title) and "resources|close" drops a page's
// handle; those are not window operations.
TEST(CommandTable, GrantsNoWindowOrWebViewMutator) {
  // Matched only at the start of the command name, so "internal_toggle_maximize" is not caught by
  // "toggle_". Entries without an underscore also catch longer names that begin with them.
  const std::vector<std::string> mutator_prefixes = {
      "set_",     "close",      "create",   "destroy",    "start_",   "move", "resize",
      "maximize", "unmaximize", "minimize", "unminimize", "toggle_",  "show", "hide",
      "center",   "navigate",   "reload",   "reparent",   "request_", "print"};
  for (const auto &[key, grants] : authority().allowed()) {
    const std::string group = group_of_key(key);
    if (group != "window" && group != "webview") {
      continue;
    }
    const std::string command = command_of_key(key);
    for (const std::string &prefix : mutator_prefixes) {
      EXPECT_FALSE(command.starts_with(prefix)) << key << " starts with " << prefix;
    }
  }
  // Full keys, looked up directly, so this check does not depend on the prefix list or on how the
  // helpers split a key.
  for (const char *key :
       {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|close",
        "plugin:window|create", "plugin:webview|create", "plugin:webview|close",
        "plugin:window|start_dragging", "plugin:window|set_position"}) {
    EXPECT_FALSE(authority().allowed().contains(key)) << key;
  }
  // The two internal toggles are the only window state changes granted.
  EXPECT_TRUE(authority().allowed().contains("plugin:window|internal_toggle_maximize"));
  EXPECT_TRUE(authority().allowed().contains("plugin:window|internal_toggle_devtools"));
}

// --- The manifests ----------------------------------------------------------

TEST(Manifests, CoreDefaultSetNamesTheGroupSetsInOrder) {
  const PermissionManifest *core = manifest("core");
  ASSERT_NE(core, nullptr);
  ASSERT_EQ(core->permissions.size(), 1u);
  const Permission &set = core->permissions.front();
  EXPECT_EQ(set.identifier, "default");
  EXPECT_TRUE(set.allow.empty());
  EXPECT_TRUE(set.deny.empty());
  // Each name joins a manifest's name and a permission in it: "core:path:default" is the "default"
  // set of the manifest "core:path". Vectors are compared element by element, so the order counts
  // too.
  const std::vector<std::string> expected = {
      "core:path:default",      "core:event:default", "core:window:default",
      "core:webview:default",   "core:app:default",   "core:image:default",
      "core:resources:default", "core:menu:default",  "core:tray:default"};
  EXPECT_EQ(set.permissions, expected);
}

TEST(Manifests, EachGroupHasAllowAndDenyPerCommandAndADefaultSet) {
  std::set<std::string> names;
  for (const PermissionManifest &m : authority().manifests()) {
    names.insert(m.name);
  }
  // The core manifest itself and one for each of the nine groups.
  EXPECT_EQ(names, (std::set<std::string>{"core", "core:app", "core:event", "core:image",
                                          "core:menu", "core:path", "core:resources", "core:tray",
                                          "core:webview", "core:window"}));

  for (const std::string_view group : commands::kGroups) {
    const std::string name = "core:" + std::string(group);
    SCOPED_TRACE(name);
    const PermissionManifest *m = manifest(name);
    ASSERT_NE(m, nullptr);
    std::map<std::string, const Permission *> by_id;
    for (const Permission &p : m->permissions) {
      // emplace does not overwrite, so a repeated identifier is reported here and the first
      // permission stays in the map. The pointers refer to the manifest's own permissions.
      EXPECT_TRUE(by_id.emplace(p.identifier, &p).second) << "duplicate " << p.identifier;
    }

    std::vector<std::string> expected_default;
    std::size_t commands_in_group = 0;
    for (const commands::Command &c : commands::kCommands) {
      if (c.group != group) {
        continue;
      }
      ++commands_in_group;
      const std::string command(c.name);
      // For an identifier that is absent, operator[] yields a null pointer, which the asserts
      // below report before anything reads through it. It also inserts an entry, so the final
      // count uses the manifest's vector and not this map.
      const Permission *allow = by_id["allow-" + command];
      const Permission *deny = by_id["deny-" + command];
      ASSERT_NE(allow, nullptr) << "allow-" << command;
      ASSERT_NE(deny, nullptr) << "deny-" << command;
      EXPECT_EQ(allow->allow, std::vector<std::string>{command});
      EXPECT_TRUE(allow->deny.empty() && allow->permissions.empty()) << "allow-" << command;
      EXPECT_EQ(deny->deny, std::vector<std::string>{command});
      EXPECT_TRUE(deny->allow.empty() && deny->permissions.empty()) << "deny-" << command;
      if (c.in_default_set) {
        // Collected in the order of kCommands, and compared as a vector below, so the default set
        // has to keep the list's order as well as its members.
        expected_default.push_back("allow-" + command);
      }
    }
    const Permission *default_set = by_id["default"];
    ASSERT_NE(default_set, nullptr);
    EXPECT_EQ(default_set->permissions, expected_default);
    // allow-/deny- per command plus the default set, and nothing else.
    EXPECT_EQ(m->permissions.size(), 2 * commands_in_group + 1);
  }
}

// --- The command list -------------------------------------------------------

TEST(CommandList, EntriesAreUniqueAndInKnownGroups) {
  // Keyed by group and name together: two groups may share a command name, but one group may not
  // list it twice.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const commands::Command &c : commands::kCommands) {
    EXPECT_TRUE(seen.emplace(c.group, c.name).second) << c.group << "|" << c.name;
    EXPECT_NE(std::find(commands::kGroups.begin(), commands::kGroups.end(), c.group),
              commands::kGroups.end())
        << c.group;
    EXPECT_FALSE(c.name.empty());
    // Bars and colons separate the parts of a key, so a name containing one would blur where the
    // group ends and the command begins.
    EXPECT_EQ(c.name.find_first_of("|: "), std::string_view::npos) << c.name;
  }
}

TEST(CommandList, FindCommandParsesKeys) {
  struct Row {
    const char *key;
    bool found;
  };
  // The refused rows each break one part of the form "plugin:group|name": an empty name or group,
  // a second bar, no bar, no prefix, a capital letter, a group that is not in the list.
  const Row rows[] = {
      {"plugin:window|title", true},
      {"plugin:window|set_title", true}, // known, though not
                                         // granted
      {"plugin:tray|new", true},
      {"plugin:window|", false},
      {"plugin:|title", false},
      {"plugin:window|title|x", false},
      {"plugin:windowtitle", false},
      {"window|title", false},
      {"plugin:Window|title", false},
      {"plugin:fs|read", false},
      {"", false},
  };
  for (const Row &row : rows) {
    const commands::Command *c = commands::find_command(row.key);
    EXPECT_EQ(c != nullptr, row.found) << '"' << row.key << '"';
  }
  // The rows only tell found from not found; this checks that the entry returned is the one the
  // key names.
  const commands::Command *title = commands::find_command("plugin:window|title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->group, "window");
  EXPECT_EQ(title->name, "title");
}

// --- The access decision ----------------------------------------------------

struct AccessCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique and consist of letters, digits and underscores, as GoogleTest requires.
  const char *name;
  const char *key;
  const char *window;
  const char *webview;
  CallerOrigin::Kind origin;
  const char *url;
  // When false, the refusal must also have the exact wording, built from `key`.
  bool granted;
};

// GoogleTest finds this by argument-dependent lookup and prints a case by its name instead of
// dumping the struct's bytes.
void PrintTo(const AccessCase &c, std::ostream *os) { *os << c.name; }

class AccessDecision : public testing::TestWithParam<AccessCase> {};

TEST_P(AccessDecision, DecidesAndWordsTheRefusal) {
  const AccessCase &c = GetParam();
  const CommandCall call{.key = c.key,
                         .window_label = c.window,
                         .webview_label = c.webview,
                         .origin = {.kind = c.origin, .url = c.url}};
  const std::optional<std::string> refusal = authority().resolve_access(call);
  if (c.granted) {
    // The message is evaluated only if the check fails, which is when `refusal` holds a text, so
    // the dereference never meets an empty optional.
    EXPECT_FALSE(refusal.has_value()) << *refusal;
  } else {
    // Stops the test here if the call was granted, since the next line reads the text.
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, "Command " + std::string(c.key) + " not allowed by ACL");
  }
}

constexpr auto Local = CallerOrigin::Kind::Local;
constexpr auto Remote = CallerOrigin::Kind::Remote;

// Most refused rows differ from title_local_main in one respect, so a failure points at one rule.
// "main2" and "mai" show that the window pattern must cover the whole label, and "Main" that case
// counts. In remote_with_local_url the kind alone decides: a Remote caller is refused even when
// its URL looks like the app's own.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessDecision,
    testing::Values(
        AccessCase{"title_local_main", "plugin:window|title", "main", "main", Local, "", true},
        AccessCase{"any_webview_label", "plugin:window|title", "main", "other", Local, "", true},
        AccessCase{"toggle_devtools", "plugin:window|internal_toggle_devtools", "main", "main",
                   Local, "", true},
        AccessCase{"last_key", "plugin:window|theme", "main", "main", Local, "", true},
        // Granted by the authority; the bridge then reports GTK cannot do it.
        AccessCase{"tray_granted", "plugin:tray|new", "main", "main", Local, "", true},
        AccessCase{"other_window", "plugin:window|title", "other", "main", Local, "", false},
        AccessCase{"main2_window", "plugin:window|title", "main2", "main", Local, "", false},
        AccessCase{"capital_Main", "plugin:window|title", "Main", "main", Local, "", false},
        AccessCase{"prefix_mai", "plugin:window|title", "mai", "main", Local, "", false},
        AccessCase{"empty_window", "plugin:window|title", "", "main", Local, "", false},
        AccessCase{"remote_origin", "plugin:window|title", "main", "main", Remote,
                   "http://127.0.0.1:8080", false},
        AccessCase{"remote_crm", "plugin:app|version", "main", "main", Remote,
                   "https://app.morvane.com", false},
        AccessCase{"remote_with_local_url", "plugin:window|title", "main", "main", Remote,
                   "morvane://localhost", false},
        AccessCase{"set_title", "plugin:window|set_title", "main", "main", Local, "", false},
        AccessCase{"window_close", "plugin:window|close", "main", "main", Local, "", false},
        AccessCase{"other_plugin", "plugin:fs|read", "main", "main", Local, "", false},
        AccessCase{"trailing_space", "plugin:window|title ", "main", "main", Local, "", false},
        AccessCase{"no_prefix", "window|title", "main", "main", Local, "", false},
        AccessCase{"empty_key", "", "main", "main", Local, "", false}),
    [](const testing::TestParamInfo<AccessCase> &row) { return std::string(row.param.name); });

// Here the sentence is written out in full, whereas the table cases assemble it from the key.
// Comparing optionals also fails cleanly when the call is granted.
TEST(AccessDecision, RefusalTextIsExact) {
  const CommandCall call{.key = "plugin:window|set_title",
                         .window_label = "main",
                         .webview_label = "main",
                         .origin = {.kind = CallerOrigin::Kind::Local, .url = ""}};
  EXPECT_EQ(authority().resolve_access(call),
            std::optional<std::string>("Command plugin:window|set_title not allowed by ACL"));
}

// A grant with a remote context and web-view patterns: none is in our table,
// but the matching rules must hold for every field of a grant.
TEST(GrantMatching, RemoteContextAndWebViewPatterns) {
  const Grant grant{.context = Grant::Context::Remote,
                    .remote_pattern = "https://app.morvane.com/*",
                    .windows = {GlobPattern::parse("main")},
                    .webviews = {GlobPattern::parse("crm-*")},
                    .scope_id = std::nullopt};
  struct Row {
    CallerOrigin::Kind kind;
    const char *url;
    const char *window;
    const char *webview;
    bool matches;
  };
  // The first row satisfies every condition and must match; the others each fail one. In the
  // second the pattern's text occurs only in the middle of the URL, so matching has to start at
  // its first character. The third has a Local caller, which a Remote grant does not cover, and
  // the last has a web view "main" that "crm-*" does not accept.
  const Row rows[] = {
      {Remote, "https://app.morvane.com/deals", "main", "crm-1", true},
      {Remote, "https://evil.example/https://app.morvane.com/", "main", "crm-1", false},
      {Local, "", "main", "crm-1", false},
      {Remote, "https://app.morvane.com/deals", "other", "crm-1", false},
      {Remote, "https://app.morvane.com/deals", "main", "main", false},
  };
  for (const Row &row : rows) {
    const CommandCall call{.key = "plugin:window|title",
                           .window_label = row.window,
                           .webview_label = row.webview,
                           .origin = {.kind = row.kind, .url = row.url}};
    EXPECT_EQ(CommandAuthority::grant_matches(grant, call), row.matches)
        << row.url << " " << row.window << " " << row.webview;
  }
}

// --- Glob patterns ----------------------------------------------------------

TEST(GlobPattern, RejectsInvalidPatterns) {
  using namespace std::string_literals;
  // An empty pattern, an embedded NUL, a byte that never occurs in UTF-8, and a two-byte character
  // cut after its first byte. The s suffix keeps the full length; as a plain literal, the second
  // would end at the NUL and become the valid pattern "ma".
  for (const std::string &bad : {""s, "ma\0in"s, "\xff"s, "main\xc3"s}) {
    EXPECT_THROW(GlobPattern::parse(bad), std::invalid_argument) << testing::PrintToString(bad);
  }
}

TEST(GlobPattern, Matches) {
  struct Row {
    const char *pattern;
    const char *label;
    bool matches;
  };
  // A pattern must cover the whole label. A star may stand for nothing ("m*n" matches "mn"), while
  // a question mark needs exactly one character, counted in UTF-8 characters and not in bytes. For
  // "*aab" against "aaab" the star has to take the first "a": taking nothing fails at the third
  // character.
  const Row rows[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "mai", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"ma?n", "main", true},
      {"ma?n", "man", false},
      {"m*n", "mn", true},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"*n", "main", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"a*b", "abab", true}, // the star has to give back after a false start
      {"*aab", "aaab", true},
      {"?", "\xc3\xa9", true}, // one two-byte character
      {"??", "\xc3\xa9", false},
      {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(GlobPattern::parse(row.pattern).matches(row.label), row.matches)
        << '"' << row.pattern << "\" vs \"" << row.label << '"';
  }
  // Parsing keeps the pattern's source text, on which the check of the grants' window pattern
  // relies.
  EXPECT_EQ(GlobPattern::parse("ma*").text(), "ma*");
}

} // namespace
} // namespace morvane
