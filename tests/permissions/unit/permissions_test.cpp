// Who may be asked, what the prompt says, and the remembered answers on disk.
#include "lib/build_config.hpp"
#include "lib/permissions.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace morvane::permissions;

// Taken from the build's own settings, so the tables below hold for whichever hosts the build is
// configured with.
const std::string crm = std::string("https://") + morvane::build::crm_host;
const std::string site = std::string("https://") + morvane::build::site_host;

// ---------------------------------------------------------------------------
// Who may be asked

struct AskCase {
  const char *what;
  std::string page;
  Kind kind;
  // The origin of the frame that asks; empty when the page itself asks.
  std::optional<std::string> frame;
  // The origin the question is put under, or empty when nobody is asked.
  std::optional<std::string> expected;
};

void PrintTo(const AskCase &c, std::ostream *os) { *os << c.what; }

class AskableOrigin : public testing::TestWithParam<AskCase> {};

TEST_P(AskableOrigin, Decides) {
  const AskCase &c = GetParam();
  // An absent frame must stay absent and not turn into an empty string, which would be a frame
  // with an odd origin. The view points into the test parameter, which outlives the call.
  std::optional<std::string_view> frame;
  if (c.frame)
    frame = *c.frame;
  EXPECT_EQ(askable_origin(c.page, c.kind, frame), c.expected);
}

const auto N = Kind::Notifications;
const auto G = Kind::Geolocation;
// An empty optional under a name that reads well in the table.
const std::optional<std::string> denied;

// An expected origin has its scheme and host in lower case, no path, query or fragment, and a port
// only when it is not the scheme's default: 80 goes from http and 443 from https, while 8443
// stays. A frame must match the page's origin in full, so 3101 under a page on 3100 is refused.
// The URL with a NUL is built with its length, 23 bytes; without it the string would end after
// "localhost" and test an ordinary address.
INSTANTIATE_TEST_SUITE_P(
    Table, AskableOrigin,
    testing::Values(
        // Admitted destinations are asked, under their origin.
        AskCase{"loopback ip with port",
                "http://127.0.0.1:3100/contacts?x=1#y",
                N,
                {},
                "http://127.0.0.1:3100"},
        AskCase{"localhost with port", "http://localhost:8080/", G, {}, "http://localhost:8080"},
        AskCase{"localhost default port", "http://localhost:80/a", G, {}, "http://localhost"},
        AskCase{"capitals", "HTTP://LOCALHOST:3100/A", N, {}, "http://localhost:3100"},
        AskCase{"crm", crm + "/deals/7", N, {}, crm},
        AskCase{"crm, default port written", crm + ":443/", N, {}, crm},
        AskCase{"crm, other port", crm + ":8443/", N, {}, crm + ":8443"},
        AskCase{"company site", site + "/", G, {}, site},
        // Never asked: the embedded pages and whatever the filter refuses.
        AskCase{"embedded page", "morvane://localhost/", N, {}, denied},
        AskCase{"embedded sub-page", "morvane://localhost/other.html", G, {}, denied},
        AskCase{"https on localhost", "https://localhost/", N, {}, denied},
        AskCase{"crm over http",
                std::string("http://") + morvane::build::crm_host + "/",
                N,
                {},
                denied},
        AskCase{"crm sub-domain",
                std::string("https://x.") + morvane::build::crm_host + "/",
                N,
                {},
                denied},
        AskCase{"image host",
                std::string("https://") + morvane::build::image_host + "/",
                N,
                {},
                denied},
        AskCase{"IPv6 loopback", "http://[::1]:3100/", N, {}, denied},
        AskCase{"LAN address", "http://192.168.1.5/", N, {}, denied},
        AskCase{"blank page", "about:blank", N, {}, denied},
        AskCase{"data URL", "data:text/html,<p>x", N, {}, denied},
        AskCase{"no page yet", "", N, {}, denied},
        AskCase{"NUL in URL", std::string("http://localhost\0.evil/", 23), N, {}, denied},
        // Frames: only the page's own origin.
        AskCase{"frame of the page's origin", "http://127.0.0.1:3100/", G, "http://127.0.0.1:3100",
                "http://127.0.0.1:3100"},
        AskCase{"frame, other port", "http://127.0.0.1:3100/", G, "http://127.0.0.1:3101", denied},
        AskCase{"frame, other admitted host", "http://127.0.0.1:3100/", G, "http://localhost:3100",
                denied},
        AskCase{"frame, opaque origin", "http://127.0.0.1:3100/", N, "null", denied},
        AskCase{"frame, embedded origin", "http://127.0.0.1:3100/", N, "morvane://localhost",
                denied},
        // Storage access is asked only by frames of another site.
        AskCase{"storage access", crm + "/", Kind::StorageAccess, {}, denied}));

// ---------------------------------------------------------------------------
// Which document asks

// A view's loads as the engine reports them: "start", "commit <url>" and
// "gone" (its web process ended).
void replay(AskingDocument &document, const std::vector<std::string> &events) {
  // The address is whatever follows the seven characters of "commit ", so "commit " with nothing
  // after it commits an empty address. A misspelt event fails the test instead of being passed
  // over, which would leave a case checking less than it says.
  for (const std::string &event : events) {
    if (event == "start")
      document.started();
    else if (event == "gone")
      document.gone();
    else if (event.starts_with("commit "))
      document.committed(event.substr(7));
    else
      ADD_FAILURE() << "no such event: " << event;
  }
}

struct DocumentCase {
  const char *what;
  std::vector<std::string> events;
  // Empty both when no document is there to ask and when the one that is there may not be asked.
  std::optional<std::string> asks; // the origin a geolocation request is asked about
};

void PrintTo(const DocumentCase &c, std::ostream *os) { *os << c.what; }

class WhichDocumentAsks : public testing::TestWithParam<DocumentCase> {};

TEST_P(WhichDocumentAsks, TheCommittedOneOrNone) {
  const DocumentCase &c = GetParam();
  AskingDocument document;
  replay(document, c.events);
  const auto asking = document.current();
  // Two steps can refuse: there may be no current document, or its address may not be admitted.
  // The embedded page passes the first and is stopped by the second.
  const auto origin = asking ? askable_origin(asking->url, Kind::Geolocation) : std::nullopt;
  EXPECT_EQ(origin, c.asks);
}

// The two pages are on different hosts, so the resulting origin tells which document was taken to
// be asking.
const std::string page_a = "http://127.0.0.1:3100/deals";
const std::string page_b = "http://localhost:3100/slow";

// Only a commit changes who asks: after committing the first page, any number of starts leaves its
// origin in place. The end of the web process clears it, and a start alone does not bring it back;
// the next commit does. A commit with an empty address also replaces the old page, so the request
// must not fall back to the origin shown before.
INSTANTIATE_TEST_SUITE_P(
    Table, WhichDocumentAsks,
    testing::Values(
        DocumentCase{"no document committed yet", {}, std::nullopt},
        DocumentCase{"a load started in an empty view", {"start"}, std::nullopt},
        DocumentCase{"the committed page", {"start", "commit " + page_a}, "http://127.0.0.1:3100"},
        DocumentCase{"a navigation to another site is pending: the old page still asks",
                     {"start", "commit " + page_a, "start"},
                     "http://127.0.0.1:3100"},
        DocumentCase{"a redirect or a second load while pending changes nothing",
                     {"commit " + page_a, "start", "start"},
                     "http://127.0.0.1:3100"},
        DocumentCase{"the new page has committed",
                     {"commit " + page_a, "start", "commit " + page_b},
                     "http://localhost:3100"},
        DocumentCase{
            "the web process ended: between documents", {"commit " + page_a, "gone"}, std::nullopt},
        DocumentCase{"reloading after the process ended, not yet committed",
                     {"commit " + page_a, "gone", "start"},
                     std::nullopt},
        DocumentCase{"committed again after the process ended",
                     {"commit " + page_a, "gone", "start", "commit " + page_a},
                     "http://127.0.0.1:3100"},
        DocumentCase{"a document without an address",
                     {"commit " + page_a, "start", "commit "},
                     std::nullopt},
        DocumentCase{"the embedded page", {"commit morvane://localhost/"}, std::nullopt}));

// An answer reaches only the document that asked.
TEST(WhichDocumentAsks, AnAnswerAppliesOnlyWhileItsDocumentIsShown) {
  AskingDocument document;
  replay(document, {"start", "commit " + page_a});
  // Kept across the events below, as a prompt would keep it while the user decides.
  const auto asked = document.current();
  ASSERT_TRUE(asked);
  replay(document, {"start"});
  EXPECT_TRUE(document.is_current(asked->generation)) << "a pending load does not replace it";
  // The same address is committed again on purpose: comparing URLs would take the reload for the
  // document that asked, and only the generation tells them apart.
  replay(document, {"commit " + page_a});
  EXPECT_FALSE(document.is_current(asked->generation)) << "a reload is another document";
  const auto reloaded = document.current();
  ASSERT_TRUE(reloaded);
  replay(document, {"gone"});
  EXPECT_FALSE(document.is_current(reloaded->generation)) << "the process ended";
  // Once more the same address, now after the process ended. A generation that was used before
  // must not become current again, or an old answer would reach the new document.
  replay(document, {"commit " + page_a});
  EXPECT_FALSE(document.is_current(reloaded->generation));
}

// This only derives an origin and does not decide who may be asked: example.com and the embedded
// page have one here, though the embedded page is refused above. Port 443 is dropped for https but
// kept for http, where it is not the default. Schemes such as ftp and file give none.
TEST(Origin, OfUrls) {
  EXPECT_EQ(origin_of("https://Example.COM:443/a"), "https://example.com");
  EXPECT_EQ(origin_of("http://example.com:443/a"), "http://example.com:443");
  EXPECT_EQ(origin_of("morvane://localhost/index.html"), "morvane://localhost");
  EXPECT_EQ(origin_of("ftp://example.com/"), std::nullopt);
  EXPECT_EQ(origin_of("file:///etc/passwd"), std::nullopt);
  EXPECT_EQ(origin_of("not a url"), std::nullopt);
}

// ---------------------------------------------------------------------------
// What the prompt says

TEST(Prompt, NamesTheSiteAndWhatItAsks) {
  // The scheme is left out of the name, but a port that is part of the origin stays, so that two
  // local servers can be told apart in the prompt.
  EXPECT_EQ(site_name("http://127.0.0.1:3100"), "127.0.0.1:3100");
  EXPECT_EQ(site_name(crm), morvane::build::crm_host);

  const struct {
    Kind kind;
    const char *text;
  } named[] = {
      {Kind::Notifications, "app.example wants to show notifications"},
      {Kind::Geolocation, "app.example wants to know your location"},
      {Kind::Camera, "app.example wants to use your camera"},
      {Kind::Microphone, "app.example wants to use your microphone"},
      {Kind::CameraAndMicrophone, "app.example wants to use your camera and microphone"},
      {Kind::ClipboardRead, "app.example wants to read your clipboard"},
      {Kind::Other, "app.example asks for a permission"},
  };
  for (const auto &c : named)
    EXPECT_EQ(prompt_text("app.example", c.kind), c.text);

  // Every kind has a sentence of its own that starts with the site.
  std::set<std::string> seen;
  // This relies on the kinds being numbered from zero without gaps and on Other being the last; a
  // kind placed after Other would not be checked here.
  for (int k = 0; k <= int(Kind::Other); ++k) {
    const std::string text = prompt_text("site", Kind(k));
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(text.rfind("site ", 0), 0u) << text;
    // Inserting reports false when the sentence is in the set already, which is how two kinds
    // sharing a text are found.
    EXPECT_TRUE(seen.insert(text).second) << "repeated: " << text;
  }
}

// Names match exactly, capitals included. An unknown name gives no kind at all rather than
// Kind::Other, so a caller can tell the two apart.
TEST(Prompt, QueryNames) {
  EXPECT_EQ(kind_for_query("notifications"), Kind::Notifications);
  EXPECT_EQ(kind_for_query("geolocation"), Kind::Geolocation);
  EXPECT_EQ(kind_for_query("camera"), Kind::Camera);
  EXPECT_EQ(kind_for_query("microphone"), Kind::Microphone);
  EXPECT_EQ(kind_for_query("clipboard-read"), Kind::ClipboardRead);
  EXPECT_EQ(kind_for_query("push"), std::nullopt);
  EXPECT_EQ(kind_for_query("Notifications"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Remembered answers

class StoreTest : public testing::Test {
protected:
  // Each test gets a new folder, which lets it compare the whole listing afterwards. The file
  // itself is not made here, so a test that writes nothing first starts with a missing file. GLib
  // hands over the returned name, hence the g_free.
  void SetUp() override {
    char *made = g_dir_make_tmp("morvane-permissions-XXXXXX", nullptr);
    dir_ = made;
    g_free(made);
    path_ = dir_ + "/permissions.ini";
  }
  void TearDown() override {
    // Some tests leave folders with files in them, so the removal has to be recursive.
    const std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  void write(const std::string &path, const std::string &text) {
    // The size is passed so that text with NUL bytes is written whole. A failing ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), nullptr));
  }
  // A file that cannot be read gives an empty optional, which keeps it apart from a file with no
  // content.
  std::optional<std::string> read(const std::string &path) {
    char *text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &text, &length, nullptr))
      return std::nullopt;
    std::string out(text, length);
    g_free(text);
    return out;
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    GDir *d = g_dir_open(dir_.c_str(), 0, nullptr);
    // The name belongs to the directory handle and is copied before the next read. Without a
    // handle the loop ends at once and the list is empty.
    while (const char *name = d ? g_dir_read_name(d) : nullptr)
      out.emplace_back(name);
    if (d)
      g_dir_close(d);
    // Directory order is unspecified; sorting lets the tests compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Each call builds a new store from the file, so a second load shows what reached the disk and
  // not what an earlier store holds in memory.
  Store load(std::string *problem = nullptr) {
    std::string ignored;
    return Store::load(path_, problem ? problem : &ignored);
  }

  std::string dir_, path_;
};

const std::string a = "http://127.0.0.1:3100";
const std::string b = "https://app.example";

TEST_F(StoreTest, AnswersSurviveARestart) {
  // Starts non-empty, so that the check after loading proves the report is cleared and not merely
  // left alone.
  std::string problem = "x";
  {
    Store store = load(&problem);
    EXPECT_EQ(problem, "") << "a missing file is an empty store, not a problem";
    EXPECT_EQ(store.answer(a, Kind::Notifications), std::nullopt);
    EXPECT_TRUE(store.remember(a, Kind::Notifications, Answer::Allow));
    EXPECT_TRUE(store.remember(a, Kind::Geolocation, Answer::Deny));
    EXPECT_TRUE(store.remember(b, Kind::Notifications, Answer::Deny));
    // A later answer replaces the earlier one.
    EXPECT_TRUE(store.remember(b, Kind::Notifications, Answer::Allow));
    EXPECT_TRUE(store.remember(b, Kind::Notifications, Answer::Deny));
  }
  // The first store is gone by now, so these answers can only come from the file.
  Store again = load(&problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(again.answer(a, Kind::Notifications), Answer::Allow);
  EXPECT_EQ(again.answer(a, Kind::Geolocation), Answer::Deny);
  EXPECT_EQ(again.answer(a, Kind::Camera), std::nullopt);
  EXPECT_EQ(again.answer(b, Kind::Notifications), Answer::Deny);
  EXPECT_EQ(again.answer(b, Kind::Geolocation), std::nullopt);
  EXPECT_EQ(again.answer("http://127.0.0.1:3101", Kind::Notifications), std::nullopt)
      << "answers belong to one origin, port included";
  EXPECT_EQ(again.origins(Kind::Notifications, Answer::Allow), std::vector<std::string>{a});
  EXPECT_EQ(again.origins(Kind::Notifications, Answer::Deny), std::vector<std::string>{b});
  // Written by renaming a finished temporary file: nothing else is left.
  EXPECT_EQ(files(), std::vector<std::string>{"permissions.ini"});
}

// The joint kind is answered from its two parts. Allowing it allows both; denying the microphone
// then makes the joint answer Deny while the camera stays allowed; and with the camera alone
// allowed there is no joint answer.
TEST_F(StoreTest, CameraAndMicrophoneAreKeptApart) {
  Store store = load();
  (void)store.remember(a, Kind::CameraAndMicrophone, Answer::Allow);
  EXPECT_EQ(store.answer(a, Kind::Camera), Answer::Allow);
  EXPECT_EQ(store.answer(a, Kind::Microphone), Answer::Allow);
  EXPECT_EQ(store.answer(a, Kind::CameraAndMicrophone), Answer::Allow);

  (void)store.remember(a, Kind::Microphone, Answer::Deny);
  EXPECT_EQ(store.answer(a, Kind::CameraAndMicrophone), Answer::Deny) << "denied when either is";
  EXPECT_EQ(store.answer(a, Kind::Camera), Answer::Allow);

  (void)store.remember(b, Kind::Camera, Answer::Allow);
  EXPECT_EQ(store.answer(b, Kind::CameraAndMicrophone), std::nullopt)
      << "the microphone was never answered: asked again";
}

TEST_F(StoreTest, OtherRequestsAreNeverKept) {
  Store store = load();
  // Counts as success although nothing is kept, so a caller does not report a failure to save. Not
  // even the file is created.
  EXPECT_TRUE(store.remember(a, Kind::Other, Answer::Allow));
  EXPECT_EQ(store.answer(a, Kind::Other), std::nullopt);
  EXPECT_TRUE(files().empty());
}

TEST_F(StoreTest, UnknownEntriesAndCommentsAreKept) {
  // The comment stands before the first group and the unknown key inside a known one, so saving
  // has to preserve both places and not just whole groups.
  write(path_, "# the user's note\n[" + a +
                   "]\nnotifications=allow\nfuture-kind=allow\n[some-future-group]\nx=1\n");
  Store store = load();
  (void)store.remember(a, Kind::Geolocation, Answer::Deny);
  // A file that has gone missing becomes empty text, and each search below then fails with a
  // message.
  const std::string text = read(path_).value_or("");
  for (const char *kept : {"# the user's note", "future-kind=allow", "[some-future-group]", "x=1",
                           "notifications=allow", "geolocation=deny"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in:\n" << text;
}

TEST_F(StoreTest, ValuesOtherThanAllowAndDenyAreNoAnswer) {
  // Three forms that are not damage: an unknown word and an empty value count as no answer, while
  // spaces around "deny" are ignored.
  write(path_, "[" + a + "]\nnotifications=yes\ngeolocation= deny \ncamera=\n");
  std::string problem;
  Store store = load(&problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(store.answer(a, Kind::Notifications), std::nullopt);
  EXPECT_EQ(store.answer(a, Kind::Geolocation), Answer::Deny);
  EXPECT_EQ(store.answer(a, Kind::Camera), std::nullopt);
}

struct DamagedCase {
  const char *what;
  std::string text;
  // What must still be known after loading, and what must not.
  std::vector<std::pair<std::string, Kind>> allowed;
  // Origins and kinds that must have no answer, above all where a key could be credited to the
  // wrong group.
  std::vector<std::pair<std::string, Kind>> unknown;
};

void PrintTo(const DamagedCase &c, std::ostream *os) { *os << c.what; }

// The parameter comes from the interface alone because StoreTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class Damaged : public StoreTest, public testing::WithParamInterface<DamagedCase> {};

TEST_P(Damaged, IsReportedAndSalvagedAndKeptAside) {
  const DamagedCase &c = GetParam();
  write(path_, c.text);
  std::string problem;
  Store store = load(&problem);
  // Damage is already reported on loading, before anything is written; the copy is checked only
  // after the next answer.
  EXPECT_NE(problem.find(path_), std::string::npos) << "the report names the file: " << problem;
  EXPECT_NE(problem.find("damaged"), std::string::npos) << problem;
  for (const auto &[origin, kind] : c.allowed)
    EXPECT_EQ(store.answer(origin, kind), Answer::Allow) << origin;
  for (const auto &[origin, kind] : c.unknown)
    EXPECT_EQ(store.answer(origin, kind), std::nullopt) << origin;

  // The next answer writes a clean file with what was salvaged, and the
  // damaged one is kept aside as it was.
  EXPECT_TRUE(store.remember(b, Kind::PointerLock, Answer::Deny));
  // Compared byte for byte, stray lines and invalid bytes included, so the user loses nothing to
  // the clean-up.
  EXPECT_EQ(read(path_ + ".damaged"), c.text);
  std::string again_problem;
  // Loading once more shows that the rewritten file is no longer damaged and still holds the
  // salvaged answers beside the new one.
  Store again = load(&again_problem);
  EXPECT_EQ(again_problem, "");
  EXPECT_EQ(again.answer(b, Kind::PointerLock), Answer::Deny);
  for (const auto &[origin, kind] : c.allowed)
    EXPECT_EQ(again.answer(origin, kind), Answer::Allow) << origin;
}

// Only what is broken is lost. A stray line does not end its group's neighbours, and a line with
// invalid bytes does not take the good line above it along. After a broken header the keys belong
// to nobody: in the second case "notifications" must go neither to the group before nor to the
// origin in the header. The binary text is built with its length of 4, since it begins with a NUL
// and would otherwise be empty.
INSTANTIATE_TEST_SUITE_P(
    Table, Damaged,
    testing::Values(
        DamagedCase{"a stray line between good groups",
                    "[" + a + "]\nnotifications=allow\n%%% garbage\n[" + b + "]\ncamera=allow\n",
                    {{a, Kind::Notifications}, {b, Kind::Camera}},
                    {}},
        DamagedCase{"a broken header: its keys do not fall to the group before",
                    "[" + a + "]\ncamera=allow\n[" + b + "\nnotifications=allow\n",
                    {{a, Kind::Camera}},
                    {{a, Kind::Notifications}, {b, Kind::Notifications}}},
        DamagedCase{"keys before any group",
                    "notifications=allow\n[" + a + "]\ngeolocation=allow\n",
                    {{a, Kind::Geolocation}},
                    {{a, Kind::Notifications}}},
        DamagedCase{"a line that is not UTF-8",
                    "[" + a + "]\nnotifications=allow\ncamera=\xff\xfe\n",
                    {{a, Kind::Notifications}},
                    {{a, Kind::Camera}}},
        DamagedCase{"cut off in the middle of a header",
                    "[" + a + "]\ngeolocation=allow\n[http://",
                    {{a, Kind::Geolocation}},
                    {}},
        DamagedCase{"binary through and through", std::string("\x00\x01\x02\xff", 4), {}, {}}));

// Each damage gets a copy of its own: earlier copies, and anything else
// squatting on a copy's name, are left as they are.
TEST_F(StoreTest, DamagedCopiesAreNumberedAndNeverOverwritten) {
  // The two damages differ in origin and in text, so each copy can be matched to the file it came
  // from.
  const std::string first = "[" + a + "]\nnotifications=allow\n%%% first damage\n";
  const std::string second = "[" + b + "]\ncamera=allow\n%%% second damage\n";
  write(path_, first);
  // It takes an answer to write the copy. This first one uses the plain ".damaged" name.
  EXPECT_TRUE(load().remember(b, Kind::PointerLock, Answer::Deny));
  EXPECT_EQ(read(path_ + ".damaged"), first);

  // The user's own folder on the next name is passed over.
  ASSERT_EQ(g_mkdir((path_ + ".damaged.1").c_str(), 0700), 0);
  write(path_ + ".damaged.1/note", "user data");
  // Replaces the clean file with a second damage. ".damaged" and ".damaged.1" are both taken now,
  // so the next free name is ".damaged.2".
  write(path_, second);
  std::string problem;
  Store store = load(&problem);
  EXPECT_NE(problem.find(path_ + ".damaged.2"), std::string::npos)
      << "the report names the copy to come: " << problem;
  EXPECT_TRUE(store.remember(a, Kind::Geolocation, Answer::Deny));
  EXPECT_EQ(read(path_ + ".damaged"), first) << "the older copy is kept";
  EXPECT_EQ(read(path_ + ".damaged.1/note"), "user data");
  EXPECT_EQ(read(path_ + ".damaged.2"), second);
  EXPECT_EQ(files(),
            (std::vector<std::string>{"permissions.ini", "permissions.ini.damaged",
                                      "permissions.ini.damaged.1", "permissions.ini.damaged.2"}));
  // The answer salvaged from the second damage is in the rewritten file as well.
  EXPECT_EQ(load().answer(b, Kind::Camera), Answer::Allow);
}

// A copy that cannot be written (here: larger than the process may write,
// which holds for root too) leaves the damaged original where it is, and the
// answer is reported as not saved.
TEST_F(StoreTest, ADamagedFileIsNotReplacedUnlessItsCopyIsWritten) {
  // The long stray line makes the file larger than 8192 bytes, far over the 1024 allowed below,
  // while the salvaged answers alone would fit easily. So it is the copy that cannot be written,
  // not the new file.
  const std::string damaged =
      "[" + a + "]\nnotifications=allow\n%%% " + std::string(8192, 'x') + "\n";
  write(path_, damaged);
  Store store = load();

  // The limit applies to the whole process, so the old one is kept to be put back for the tests
  // that follow.
  struct rlimit was {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with EFBIG instead, which the store can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  // Only the soft limit is lowered. A process without privileges can raise that again up to the
  // hard limit, but could not undo a lowered hard limit.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and judged only once the limit and the signal handler are back; an ASSERT
  // that failed before then would return with both still changed.
  const auto saved = store.remember(b, Kind::Camera, Answer::Deny);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved) << "the answer cannot be saved without the copy";
  EXPECT_NE(saved.error().message.find(path_), std::string::npos) << saved.error().message;
  EXPECT_NE(saved.error().message.find(g_strerror(EFBIG)), std::string::npos)
      << "names the reason: " << saved.error().message;
  EXPECT_EQ(read(path_), damaged) << "the original is where it was";
  EXPECT_EQ(files(), std::vector<std::string>{"permissions.ini"}) << "no partial copy is left";
  // A failed save does not take the answer back: the store keeps it in memory.
  EXPECT_EQ(store.answer(b, Kind::Camera), Answer::Deny) << "holds for this run";

  // Once a copy can be written, the next answer goes through.
  EXPECT_TRUE(store.remember(b, Kind::Microphone, Answer::Deny));
  // The failed attempt left nothing behind, so the copy takes the first name, without a number,
  // and still matches the original in full.
  EXPECT_EQ(read(path_ + ".damaged"), damaged);
  Store again = load();
  EXPECT_EQ(again.answer(b, Kind::CameraAndMicrophone), Answer::Deny);
  // The answer salvaged before the failed save is still there and reaches the file with the later
  // one.
  EXPECT_EQ(again.answer(a, Kind::Notifications), Answer::Allow);
}

// Editors on some systems start UTF-8 text with a byte-order mark.
TEST_F(StoreTest, AByteOrderMarkIsRead) {
  // The mark is three bytes in front of the first "[". Taken as part of the line, it would keep
  // that line from being read as a header, and the first group's answer would be lost.
  write(path_, "\xEF\xBB\xBF[" + a + "]\nnotifications=allow\n[" + b + "]\ncamera=deny\n");
  std::string problem;
  Store store = load(&problem);
  EXPECT_EQ(problem, "") << "not damage";
  EXPECT_EQ(store.answer(a, Kind::Notifications), Answer::Allow) << "the first group is read";
  EXPECT_EQ(store.answer(b, Kind::Camera), Answer::Deny);
  EXPECT_TRUE(store.remember(b, Kind::Geolocation, Answer::Allow));
  EXPECT_EQ(load().answer(a, Kind::Notifications), Answer::Allow);
  // A copy beside the file would mean that the mark had been treated as damage after all.
  EXPECT_EQ(files(), std::vector<std::string>{"permissions.ini"});
}

TEST_F(StoreTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  // A folder where the file should be: it exists but cannot be read as one.
  ASSERT_EQ(g_mkdir(path_.c_str(), 0700), 0);
  write(path_ + "/inside", "user data");
  std::string problem;
  // Unlike a missing file, one that exists but cannot be read must not count as an empty store:
  // saving over it could destroy answers nobody has seen.
  Store store = load(&problem);
  EXPECT_NE(problem.find("could not be read"), std::string::npos) << problem;
  // Despite its name this is the result of saving; it tests false on failure and then carries the
  // error.
  const auto message = store.remember(a, Kind::Notifications, Answer::Allow);
  ASSERT_FALSE(message);
  EXPECT_NE(message.error().message.find(path_), std::string::npos) << message.error().message;
  EXPECT_EQ(store.answer(a, Kind::Notifications), Answer::Allow) << "holds for this run";
  EXPECT_EQ(read(path_ + "/inside"), "user data");
}

TEST_F(StoreTest, AProfileFolderThatIsAFileIsReportedAndLeftAlone) {
  // The profile folder's place is taken by a plain file.
  const std::string blocker = dir_ + "/profile";
  write(blocker, "not a folder");
  std::string problem;
  // Opening a path that leads through a plain file fails differently from opening one that does
  // not exist, and must not be mistaken for a first run.
  Store store = Store::load(blocker + "/permissions.ini", &problem);
  EXPECT_NE(problem, "") << "reading through a file is a problem too";
  const auto message = store.remember(a, Kind::Geolocation, Answer::Deny);
  ASSERT_FALSE(message);
  // The error has to name the place that is blocked, so that the user can find what stands in the
  // way.
  EXPECT_NE(message.error().message.find(blocker), std::string::npos) << message.error().message;
  EXPECT_EQ(store.answer(a, Kind::Geolocation), Answer::Deny);
  EXPECT_EQ(read(blocker), "not a folder");
}

TEST_F(StoreTest, MakesTheProfileFolderWhenMissing) {
  // Both folders are missing, so making only the last one would not be enough.
  const std::string nested = dir_ + "/a/b/permissions.ini";
  // The report is optional: a null pointer is accepted by a caller that does not want it.
  Store store = Store::load(nested, nullptr);
  EXPECT_TRUE(store.remember(a, Kind::Notifications, Answer::Deny));
  // A separate load from the same path proves that the folders and the file were really made.
  EXPECT_EQ(Store::load(nested, nullptr).answer(a, Kind::Notifications), Answer::Deny);
}

} // namespace
