#include "../support/files.hpp"
#include "../support/processes.hpp"
#include "lib/downloads.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace morvane::downloads;

struct NameCase {
  const char *what;
  std::string suggested;
  std::string expected;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.what; }

class PlainFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PlainFileName, ReducesToAPlainName) {
  const NameCase &c = GetParam();
  EXPECT_EQ(plain_file_name(c.suggested), c.expected);
}

const std::string long_stem(300, 'a');
std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlainFileName,
    ::testing::Values(
        NameCase{"plain", "report.csv", "report.csv"},
        NameCase{"spaces and unicode kept", "Q3 Umsätze 😀.xlsx", "Q3 Umsätze 😀.xlsx"},
        NameCase{"parent parts", "../../x", "x"}, NameCase{"absolute path", "/etc/x", "x"},
        NameCase{"windows path", "C:\\Users\\me\\report.pdf", "report.pdf"},
        NameCase{"trailing separator", "exports/", "exports"},
        NameCase{"dot dot alone", "..", "download"}, NameCase{"dot alone", ".", "download"},
        NameCase{"empty", "", "download"}, NameCase{"separators only", "///\\\\", "download"},
        NameCase{"dots after the last name", "a/../..", "a"},
        NameCase{"leading dots", "...bashrc", "bashrc"},
        NameCase{"dots and spaces only", " . .. ", "download"},
        NameCase{"surrounding spaces", "  notes.txt\t", "notes.txt"},
        NameCase{"control characters", "a\nb\rc\x7f\x1b[31m.txt", "a_b_c__[31m.txt"},
        NameCase{"C1 controls",
                 "a\xc2\x85\xc2\x9b"
                 "b",
                 "a__b"},
        NameCase{"NUL byte", std::string("a\0b.txt", 7), "a_b.txt"},
        NameCase{"right-to-left override", "invoice\u202Efdp.exe", "invoice_fdp.exe"},
        NameCase{"invalid UTF-8", "\xff\xfe report.txt", "__ report.txt"},
        NameCase{"control character only", "\x01", "_"},
        NameCase{"too long, extension kept", long_stem + ".pdf", std::string(251, 'a') + ".pdf"},
        NameCase{"too long, cut at a character boundary", repeat("é", 200) + ".pdf",
                 repeat("é", 125) + ".pdf"},
        NameCase{"too long, four-byte characters", repeat("😀", 70), repeat("😀", 63)},
        NameCase{"too long, extension too long to be one", "a." + long_stem,
                 "a." + std::string(253, 'a')},
        // A cut that lands inside a long ending must not make an extension.
        NameCase{"too long, the cut would end in .desktop",
                 std::string(247, 'x') + ".desktop-harmless-report-text", std::string(247, 'x')},
        NameCase{"too long, the cut would end in .sh, then .n",
                 std::string(250, 'x') + ".sh.not-an-extension-at-all", std::string(250, 'x')},
        NameCase{"too long, the cut would end in .tar.gz",
                 std::string(248, 'x') + ".tar.gz-and-then-some-text", std::string(248, 'x')},
        NameCase{"too long, the cut would end in .exe after a space",
                 std::string(250, 'x') + " .exe-report-of-the-quarter", std::string(250, 'x')},
        // Characters that show nothing.
        NameCase{"Arabic letter mark", "invoice؜.pdf", "invoice_.pdf"},
        NameCase{"zero-width space, non-joiner, joiner", "a​b‌c‍d.txt", "a_b_c_d.txt"},
        NameCase{"word joiner and byte order mark", "﻿a⁠b.txt", "_a_b.txt"},
        NameCase{"line and paragraph separators", "a b c.txt", "a_b_c.txt"},
        NameCase{"zero-width space before a fake extension", "report.pdf​.exe",
                 "report.pdf_.exe"},
        NameCase{"tag characters", "a󠁁󠁿.txt", "a__.txt"}));

// What a screen reader is told of a download, step by step: the start and
// the end at once, the progress at most once every five seconds.
TEST(ProgressSpeech, TellsStartAndEndAndProgressAtMostEveryFewSeconds) {
  using Event = morvane::downloads::ProgressSpeech::Event;
  const struct {
    const char *what;
    std::vector<std::pair<Event, double>> steps; // an event and its time in seconds
    std::vector<bool> told;
  } cases[] = {
      {"a quick download: its start and its end, none of the progress between",
       {{Event::Started, 0},
        {Event::Progress, 0.125},
        {Event::Progress, 0.25},
        {Event::Progress, 1},
        {Event::Ended, 1.1}},
       {true, false, false, false, true}},
      {"a long one: its progress once every five seconds from the last told",
       {{Event::Started, 0},
        {Event::Progress, 4.9},
        {Event::Progress, 5},
        {Event::Progress, 5.1},
        {Event::Progress, 9.9},
        {Event::Progress, 10.2},
        {Event::Ended, 10.3}},
       {true, false, true, false, false, true, true}},
      {"nothing after the end, and one start only",
       {{Event::Started, 0},
        {Event::Started, 0.1},
        {Event::Ended, 0.2},
        {Event::Progress, 20},
        {Event::Ended, 21}},
       {true, false, true, false, false}},
      {"ended at once (a failure before any data)", {{Event::Ended, 0}}, {true}},
  };
  for (const auto &c : cases) {
    morvane::downloads::ProgressSpeech speech;
    std::vector<bool> told;
    for (const auto &[event, seconds] : c.steps)
      told.push_back(speech.tell(event, std::int64_t(seconds * 1e6)));
    EXPECT_EQ(told, c.told) << c.what;
  }
}

TEST(SplitExtension, FindsTheExtension) {
  struct Case {
    const char *name, *stem, *extension;
  };
  for (const Case &c :
       {Case{"report.pdf", "report", ".pdf"}, Case{"README", "README", ""},
        Case{"archive.tar.gz", "archive", ".tar.gz"}, Case{"v1.2 notes", "v1.2 notes", ""},
        Case{"name.", "name.", ""}, Case{"a.b.c", "a.b", ".c"},
        Case{"x.0123456789abcdef", "x.0123456789abcdef", ""}}) {
    const NameParts parts = split_extension(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
}

TEST(CandidateName, NumbersBeforeTheExtension) {
  EXPECT_EQ(candidate_name("report.pdf", 0), "report.pdf");
  EXPECT_EQ(candidate_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(candidate_name("report.pdf", 12), "report (12).pdf");
  EXPECT_EQ(candidate_name("README", 2), "README (2)");
  EXPECT_EQ(candidate_name("archive.tar.gz", 1), "archive (1).tar.gz");
}

TEST(CandidateName, StaysWithinTheLengthLimit) {
  const std::string ascii = plain_file_name(long_stem + ".pdf");
  const std::string wide = plain_file_name(repeat("é", 200) + ".pdf");
  for (const std::string &name : {ascii, wide}) {
    for (unsigned n : {1u, 10u, 9999u}) {
      const std::string candidate = candidate_name(name, n);
      const std::string suffix = " (" + std::to_string(n) + ").pdf";
      EXPECT_LE(candidate.size(), max_name_bytes);
      EXPECT_TRUE(g_utf8_validate(candidate.data(), gssize(candidate.size()), nullptr));
      EXPECT_EQ(candidate.substr(candidate.size() - suffix.size()), suffix);
    }
  }
}

TEST(AnswerSavedAsDownload, SuccessfulAnswersOfTypesTheViewCannotShow) {
  struct Case {
    unsigned status;
    bool type_shown;
    bool saved;
  } cases[] = {
      {200, false, true}, {206, false, true},  {0, false, true},    {200, true, false},
      {0, true, false},   {404, false, false}, {500, false, false}, {302, false, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(answer_saved_as_download(c.status, c.type_shown), c.saved)
        << c.status << (c.type_shown ? " shown" : " not shown");
}

TEST(CutShort, ComparesOnlyBodiesSentWithoutEncoding) {
  EXPECT_TRUE(cut_short(100000, "", 10000));
  EXPECT_TRUE(cut_short(100000, " Identity ", 99999));
  EXPECT_FALSE(cut_short(100000, "", 100000));
  EXPECT_FALSE(cut_short(0, "", 10)); // length not announced
  EXPECT_FALSE(cut_short(100, "gzip", 1000));
  EXPECT_FALSE(cut_short(1000, "br", 10)); // encoded bytes are not file bytes
}

TEST(FolderPath, ConfiguredFolderOrDownloadsInHome) {
  EXPECT_EQ(folder_path("/data/dl", "/home/u"), "/data/dl");
  EXPECT_EQ(folder_path(nullptr, "/home/u"), "/home/u/Downloads");
  EXPECT_EQ(folder_path("", "/home/u"), "/home/u/Downloads");
}

// A temporary folder, removed with its files afterwards.
class DownloadsFolder : public ::testing::Test {
protected:
  void SetUp() override {
    char *dir = g_dir_make_tmp("morvane-downloads-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    g_free(dir);
  }
  void TearDown() override {
    g_chmod(root_.c_str(), 0700);
    remove(root_);
  }
  static void remove(const std::string &path) {
    if (GDir *dir = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const char *name = g_dir_read_name(dir))
        remove(path + "/" + name);
      g_dir_close(dir);
      g_rmdir(path.c_str());
    } else {
      g_unlink(path.c_str());
    }
  }
  static void write(const std::string &path, const std::string &bytes) {
    ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), gssize(bytes.size()), nullptr));
  }
  static std::string read(const std::string &path) { return test_files::read_file(path); }
  std::vector<std::string> entries(const std::string &path) const {
    return test_files::entries(path);
  }
  // A finished download in a staging folder of `folder`.
  std::string staged(const std::string &folder, const std::string &bytes) {
    auto staging = make_staging_folder(folder, self_);
    EXPECT_TRUE(staging);
    const std::string path = staging.value() + "/part";
    write(path, bytes);
    return path;
  }
  std::string root_;
  const morvane::FolderOwner self_ = morvane::this_process_owner("/home/u/.local/share/app");
};

TEST_F(DownloadsFolder, PrepareCreatesMissingFoldersAndRefusesUnusableOnes) {
  const std::string nested = root_ + "/home/Downloads";
  EXPECT_TRUE(prepare_folder(nested));
  EXPECT_TRUE(g_file_test(nested.c_str(), G_FILE_TEST_IS_DIR));

  const std::string file = root_ + "/file";
  write(file, "x");
  auto prepared = prepare_folder(file);
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().message.find(file), std::string::npos) << prepared.error().message;
  EXPECT_NE(prepared.error().message.find(g_strerror(ENOTDIR)), std::string::npos)
      << prepared.error().message;

  prepared = prepare_folder(file + "/sub");
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().message.find("cannot be created"), std::string::npos)
      << prepared.error().message;
  EXPECT_EQ(read(file), "x");

  if (geteuid() != 0) { // root writes anywhere
    const std::string locked = root_ + "/locked";
    ASSERT_EQ(g_mkdir(locked.c_str(), 0500), 0);
    prepared = prepare_folder(locked);
    ASSERT_FALSE(prepared);
    EXPECT_NE(prepared.error().message.find(locked), std::string::npos) << prepared.error().message;
  }
}

TEST_F(DownloadsFolder, ClaimNeverReplacesAndNumbersTakenNames) {
  write(root_ + "/report.pdf", "the user's own");
  write(root_ + "/report (1).pdf", "also the user's");

  auto first = claim_name(staged(root_, "first"), root_, "report.pdf");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value(), root_ + "/report (2).pdf");
  auto second = claim_name(staged(root_, "second"), root_, "report.pdf");
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value(), root_ + "/report (3).pdf");
  auto other = claim_name(staged(root_, "other"), root_, "notes");
  ASSERT_TRUE(other);
  EXPECT_EQ(other.value(), root_ + "/notes");

  EXPECT_EQ(read(root_ + "/report.pdf"), "the user's own");
  EXPECT_EQ(read(root_ + "/report (1).pdf"), "also the user's");
  EXPECT_EQ(read(root_ + "/report (2).pdf"), "first");
  EXPECT_EQ(read(root_ + "/report (3).pdf"), "second");
  EXPECT_EQ(read(root_ + "/notes"), "other");
}

TEST_F(DownloadsFolder, ClaimSkipsNamesTakenByFoldersAndLinks) {
  ASSERT_EQ(g_mkdir((root_ + "/data.csv").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/nonexistent", (root_ + "/data (1).csv").c_str()), 0);
  auto claimed = claim_name(staged(root_, "rows"), root_, "data.csv");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed.value(), root_ + "/data (2).csv");
  EXPECT_TRUE(g_file_test((root_ + "/data.csv").c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_TRUE(g_file_test((root_ + "/data (1).csv").c_str(), G_FILE_TEST_IS_SYMLINK));
}

TEST_F(DownloadsFolder, ConcurrentClaimsOfOneNameGetDistinctFiles) {
  constexpr int count = 16;
  std::vector<std::string> sources;
  for (int i = 0; i < count; ++i)
    sources.push_back(staged(root_, "download " + std::to_string(i)));
  std::vector<std::string> results(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      auto claimed = claim_name(sources[i], root_, "export.csv");
      results[i] = claimed ? claimed.value() : "error: " + claimed.error().message;
    });
  }
  for (auto &t : threads)
    t.join();
  std::set<std::string> names(results.begin(), results.end());
  EXPECT_EQ(names.size(), std::size_t(count));
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(read(results[i]), "download " + std::to_string(i)) << results[i];
}

TEST_F(DownloadsFolder, FailedClaimLeavesTheDownloadInPlace) {
  const std::string source = staged(root_, "data");
  auto claimed = claim_name(source, root_ + "/gone", "x.txt");
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().message.find("x.txt could not be saved in " + root_ + "/gone"),
            std::string::npos)
      << claimed.error().message;
  EXPECT_EQ(read(source), "data");
}

TEST_F(DownloadsFolder, StagingFoldersAreHiddenPrivateAndRemovedWhole) {
  auto staging = make_staging_folder(root_, self_);
  ASSERT_TRUE(staging);
  const std::string name = staging.value().substr(root_.size() + 1);
  EXPECT_EQ(name[0], '.');
  GStatBuf st;
  ASSERT_EQ(g_stat(staging.value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto another = make_staging_folder(root_, self_);
  ASSERT_TRUE(another);
  EXPECT_NE(another.value(), staging.value());

  write(staging.value() + "/part", "half");
  write(staging.value() + "/part.wkdownload", "half");
  write(root_ + "/kept.txt", "kept");
  // Each names its maker, so that a later start can tell one left behind.
  EXPECT_EQ(morvane::read_folder_owner(staging.value()), self_);
  remove_staging_folder(staging.value());
  remove_staging_folder(another.value());
  EXPECT_EQ(entries(root_), std::vector<std::string>{"kept.txt"});
}

TEST_F(DownloadsFolder, TheSweepRemovesOnlyStagingFoldersThisProfileLeftBehind) {
  // Made as a run of this profile that has gone would have made them.
  morvane::FolderOwner gone = self_;
  gone.pid = test_support::ended_process();
  morvane::FolderOwner other_profile = gone;
  other_profile.profile = "/home/v/.local/share/app";
  morvane::FolderOwner running = gone;
  running.pid = getppid();

  struct Planted {
    const char *what;
    morvane::FolderOwner owner;
    std::vector<std::string> files; // beside the marker
    bool removed;
  };
  const Planted planted[] = {
      {"a partial download of a gone run", gone, {"download.wkdownload"}, true},
      {"a finished one not yet moved", gone, {"download"}, true},
      {"an empty one", gone, {}, true},
      {"one holding a file the shell does not make", gone, {"download", "notes.txt"}, false},
      {"another profile's", other_profile, {"download.wkdownload"}, false},
      {"one whose maker runs", running, {"download.wkdownload"}, false},
  };
  std::map<std::string, const Planted *> made;
  for (const Planted &p : planted) {
    auto staging = make_staging_folder(root_, p.owner);
    ASSERT_TRUE(staging) << p.what;
    for (const auto &file : p.files)
      write(staging.value() + "/" + file, "bytes");
    made[staging.value()] = &p;
  }
  // One without a marker, and a link to a stale folder elsewhere: neither
  // is known to be the shell's own.
  const std::string unmarked = root_ + "/.morvane-download-unmarked";
  ASSERT_EQ(g_mkdir(unmarked.c_str(), 0700), 0);
  write(unmarked + "/download", "bytes");
  const std::string elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(g_mkdir(elsewhere.c_str(), 0700), 0);
  write(elsewhere + "/download", "the user's");
  ASSERT_TRUE(morvane::write_owner_marker(elsewhere, gone));
  ASSERT_EQ(symlink(elsewhere.c_str(), (root_ + "/.morvane-download-link").c_str()), 0);
  write(root_ + "/report.pdf", "the user's own");

  const std::vector<std::string> removed = sweep_staging_folders(root_, self_);
  for (const auto &[path, p] : made) {
    SCOPED_TRACE(p->what);
    EXPECT_EQ(!g_file_test(path.c_str(), G_FILE_TEST_EXISTS), p->removed);
    EXPECT_EQ(std::count(removed.begin(), removed.end(), path), p->removed ? 1 : 0);
    if (!p->removed) {
      for (const auto &file : p->files)
        EXPECT_EQ(read(path + "/" + file), "bytes") << file;
    }
  }
  EXPECT_EQ(removed.size(), 3u);
  EXPECT_EQ(read(unmarked + "/download"), "bytes");
  EXPECT_EQ(read(elsewhere + "/download"), "the user's");
  EXPECT_TRUE(g_file_test((root_ + "/.morvane-download-link").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(read(root_ + "/report.pdf"), "the user's own");
}

// Whether the downloads panel folds to its button: a table of the rows'
// states, where the user is, and how long since the last use or end.
TEST(PanelFold, FoldsOnlyOnceEverythingHasEndedAndTheUserHasLeftItAlone) {
  using morvane::downloads::panel_fold;
  using morvane::downloads::panel_rest_us;
  using morvane::downloads::PanelFold;
  using morvane::downloads::PanelUse;
  using morvane::downloads::RowState;
  using Act = PanelFold::Act;
  constexpr std::int64_t t0 = 1'000'000'000; // the last use or end
  const auto R = RowState::Running, E = RowState::Ended, F = RowState::Failed;
  const struct {
    const char *what;
    std::vector<RowState> rows;
    PanelUse use;
    std::int64_t now;
    PanelFold expected;
  } cases[] = {
      {"one saved, just now: asked again when the rest is over",
       {E},
       {false, false, t0},
       t0,
       {Act::AskAgain, t0 + panel_rest_us}},
      {"one saved, rest not over",
       {E},
       {false, false, t0},
       t0 + panel_rest_us - 1,
       {Act::AskAgain, t0 + panel_rest_us}},
      {"one saved, rest over", {E}, {false, false, t0}, t0 + panel_rest_us, {Act::Fold, 0}},
      {"saved and cancelled, long after",
       {E, E, E},
       {false, false, t0},
       t0 + 60 * panel_rest_us,
       {Act::Fold, 0}},
      {"one still running", {E, R}, {false, false, t0}, t0 + 60 * panel_rest_us, {Act::Stay, 0}},
      {"a failed one keeps it",
       {F, E},
       {false, false, t0},
       t0 + 60 * panel_rest_us,
       {Act::Stay, 0}},
      {"a failed one alone keeps it",
       {F},
       {false, false, t0},
       t0 + 60 * panel_rest_us,
       {Act::Stay, 0}},
      {"the pointer in it keeps it",
       {E},
       {true, false, t0},
       t0 + 60 * panel_rest_us,
       {Act::Stay, 0}},
      {"the keyboard in it keeps it",
       {E},
       {false, true, t0},
       t0 + 60 * panel_rest_us,
       {Act::Stay, 0}},
      {"a use after the end restarts the rest",
       {E},
       {false, false, t0 + 3'000'000},
       t0 + panel_rest_us,
       {Act::AskAgain, t0 + 3'000'000 + panel_rest_us}},
      {"no rows: nothing to fold", {}, {false, false, t0}, t0 + 60 * panel_rest_us, {Act::Stay, 0}},
  };
  for (const auto &c : cases) {
    const PanelFold got = panel_fold(c.rows, c.use, c.now);
    EXPECT_EQ(got.act, c.expected.act) << c.what;
    EXPECT_EQ(got.at_us, c.expected.at_us) << c.what;
  }
}

} // namespace
