/*
 * Checks how one start of the program takes sole use of a profile folder, and how cache folders
 * are prepared, replaced by a temporary one, marked with their maker and swept away later. The
 * tests that touch the disk share a fixture that gives each its own scratch folder; they plant
 * files or links there, call the library and read the disk back, so that untouched bytes are
 * checked as well as returned values. The choice of cache folder and the left-behind rule are
 * tables of plain values, with errors and process state passed in as arguments. The sweep test
 * joins the parts on disk: owner markers written by the library decide which planted folders go.
 */
#include "../support/processes.hpp"
#include "lib/instance.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a claim came to: "held", or the kind of its error.
std::string outcome(const morvane::Result<morvane::InstanceLock> &claim) {
  // Turning the result into text lets a failed comparison print the kind of error that came back,
  // not just that the claim failed.
  return claim ? "held" : claim.error().kind;
}

// A scratch folder of the test's own, removed afterwards.
class Scratch : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place with a unique suffix, so it needs this writable
    // string; the finished path is read back from the same buffer.
    std::string pattern = (fs::temp_directory_path() / "morvane-instance-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  // remove_all deletes symbolic links themselves and does not follow them, so tests may plant
  // links without the clean-up reaching through them.
  void TearDown() override { fs::remove_all(root); }

  // The stream is a temporary that closes at the end of the statement, so the bytes are written
  // out before the caller goes on. An existing file is replaced, but missing parent folders are
  // not made.
  static void write(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as no text at all, so comparing with real text also proves
  // that the file is still there.
  static std::string read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // A set makes the comparison independent of the order in which the directory is listed. Only the
  // top level is read, and a missing folder throws.
  static std::set<std::string> names(const fs::path &folder) {
    std::set<std::string> out;
    for (const auto &entry : fs::directory_iterator(folder))
      out.insert(entry.path().filename().string());
    return out;
  }

  fs::path root;
};

using ClaimTest = Scratch;

TEST_F(ClaimTest, OneHolderAtATimeAndTheLockGoesWithIt) {
  // Neither level exists yet, so the claim has to make both.
  const fs::path profile = root / "data" / "com.morvane.crm";
  {
    auto first = morvane::claim_profile(profile);
    // Stops the test on failure, because the next line reads value(), which needs a successful
    // claim.
    ASSERT_EQ(outcome(first), "held");
    EXPECT_TRUE(first.value().held());
    // Made where missing, parents included, private to the user.
    EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(names(profile), std::set<std::string>{"instance.lock"});

    // A second claim (its own open file, as a second process has) finds the
    // profile taken and changes nothing in it.
    write(profile / "cookies.sqlite", "the first start's data");
    auto second = morvane::claim_profile(profile);
    EXPECT_EQ(outcome(second), morvane::already_running_kind);
    EXPECT_EQ(second.error().message, morvane::already_running_message);
    EXPECT_EQ(names(profile), (std::set<std::string>{"cookies.sqlite", "instance.lock"}));
    EXPECT_EQ(read(profile / "cookies.sqlite"), "the first start's data");

    // The lock moves with its owner and is not dropped by the move.
    morvane::InstanceLock moved = std::move(first).value();
    // From here the lock belongs to this object and no longer to the result it came from. The
    // claim on the next line must still be refused, and both objects end with the block, which
    // frees the profile.
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(outcome(morvane::claim_profile(profile)), morvane::already_running_kind);
  }
  // Once the holder is gone the next start gets the profile, whatever the
  // lock file holds.
  write(profile / "instance.lock", "left by an earlier run");
  auto next = morvane::claim_profile(profile);
  EXPECT_EQ(outcome(next), "held");
  // Taking the lock must not truncate or rewrite the file: being held is a matter of the lock, not
  // of the file's contents.
  EXPECT_EQ(read(profile / "instance.lock"), "left by an earlier run");
}

TEST_F(ClaimTest, AnUnusableProfileFolderIsNamedWithTheSystemsReasonAndLeftAsItWas) {
  struct Case {
    const char *what;
    fs::path folder;     // the profile folder asked for
    fs::path in_the_way; // a file the user has, which must keep its bytes
    fs::path failed;     // the path the report names after the folder, if another
    // The errno whose strerror text must end the message.
    int error;
  };
  // The rows share this one path as the obstacle, so the loop writes it afresh before each claim
  // and removes it afterwards.
  const fs::path file = root / "a-file";
  const Case cases[] = {
      {"a file where the folder should be", file, file, {}, ENOTDIR},
      {"the folder below a file", file / "com.morvane.crm", file, {}, ENOTDIR},
      {"a parent below a file", file / "share" / "com.morvane.crm", file, {}, ENOTDIR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write(c.in_the_way, "the user's own bytes");
    auto claim = morvane::claim_profile(c.folder);
    EXPECT_EQ(outcome(claim), morvane::profile_folder_kind);
    EXPECT_EQ(claim.error().message, "the profile folder " + c.folder.string() +
                                         " cannot be used: " + std::strerror(c.error));
    EXPECT_EQ(read(c.in_the_way), "the user's own bytes");
    fs::remove(c.in_the_way);
  }

  // The folder is there, but its lock file cannot be opened: the report
  // names the lock file as well.
  const fs::path profile = root / "profile";
  // A folder under the lock file's name makes opening it fail with EISDIR although the profile
  // folder itself is usable, which separates this report from the ones in the table.
  fs::create_directories(profile / "instance.lock");
  auto claim = morvane::claim_profile(profile);
  EXPECT_EQ(outcome(claim), morvane::profile_folder_kind);
  EXPECT_EQ(claim.error().message, "the profile folder " + profile.string() +
                                       " cannot be used: " + (profile / "instance.lock").string() +
                                       ": " + std::strerror(EISDIR));
}

using FolderTest = Scratch;

TEST_F(FolderTest, PrepareMakesTheFolderAndLeavesNoProbeBehind) {
  const fs::path cache = root / "cache" / "com.morvane.crm";
  EXPECT_TRUE(morvane::prepare_folder(cache));
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_TRUE(morvane::prepare_folder(cache)); // an existing folder is fine

  // A folder that cannot be made, or one no file can be made in: the error
  // names the folder and gives the system's reason and its number.
  write(root / "file", "kept");
  const fs::path read_only = root / "read-only";
  fs::create_directories(read_only);
  // Read and search stay allowed but write does not, so the folder exists and can be listed while
  // making a file in it fails with EACCES.
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    fs::path folder;
    std::string message;
    int code;
  };
  const std::string not_a_folder = std::strerror(ENOTDIR);
  std::vector<Case> cases = {
      {root / "file", "the folder " + (root / "file").string() + " cannot be made: " + not_a_folder,
       ENOTDIR},
      {root / "file" / "com.morvane.crm",
       "the folder " + (root / "file" / "com.morvane.crm").string() +
           " cannot be made: " + not_a_folder,
       ENOTDIR},
  };
  // Write permission means nothing to root: only checked where it holds.
  if (geteuid() != 0)
    cases.push_back(
        {read_only,
         "no file can be made in the folder " + read_only.string() + ": " + std::strerror(EACCES),
         EACCES});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    const auto prepared = morvane::prepare_folder(c.folder);
    ASSERT_FALSE(prepared);
    // The failure carries the errno next to the readable error, so a caller can pass the number
    // on, as the cache choice takes it, without parsing the message.
    EXPECT_EQ(prepared.error().code, c.code);
    EXPECT_EQ(prepared.error().error.message, c.message);
  }
  EXPECT_EQ(read(root / "file"), "kept");
  EXPECT_TRUE(fs::is_empty(read_only));
  fs::permissions(read_only, fs::perms::owner_all);
}

TEST_F(FolderTest, TheTemporaryFolderIsPrivateAndTakesOnlyWhatIsInsideIt) {
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  write(outside / "mine", "the user's file");
  std::string made;
  {
    auto made_folder = morvane::PrivateTemporaryFolder::make("morvane-test-");
    ASSERT_TRUE(made_folder) << made_folder.error().error.message;
    const morvane::PrivateTemporaryFolder &folder = *made_folder.value();
    // Copied out because the folder object ends with the block, and the path is needed afterwards
    // to see that the folder is gone.
    made = folder.path();
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(fs::path(made) / "cache" / "deep");
    write(fs::path(made) / "cache" / "deep" / "entry", "x");
    // Links to the user's files are removed, never followed.
    fs::create_directory_symlink(outside, fs::path(made) / "link-to-folder");
    fs::create_symlink(outside / "mine", fs::path(made) / "cache" / "link-to-file");
  }
  // Leaving the block destroyed the owner, which must remove the whole tree, nested entries and
  // links included.
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(read(outside / "mine"), "the user's file");
}

TEST(CacheChoice, TheUsersFolderWhenUsableElseTheTemporaryOneWithANotice) {
  struct Case {
    const char *what;
    // 0 stands for a usable folder; another value is the errno that ruled it out. Passing numbers
    // lets the table cover a read-only or full file system without having one.
    int preferred_error;
    std::string fallback;
    int fallback_error;
    std::string folder;
    std::string notice;
  };
  const std::string mine = "/home/u/.cache/com.morvane.crm";
  const std::string tmp = "/tmp/com.morvane.crm-cache-abc123";
  const Case cases[] = {
      {"usable", 0, "", 0, mine, ""},
      {"usable, a fallback made anyway", 0, tmp, 0, mine, ""},
      {"a file in the way", ENOTDIR, tmp, 0, tmp,
       "the cache folder " + mine + " cannot be used (" + std::strerror(ENOTDIR) +
           "); the cache is kept in " + tmp + " until Morvane CRM ends"},
      {"a read-only file system", EROFS, tmp, 0, tmp,
       "the cache folder " + mine + " cannot be used (" + std::strerror(EROFS) +
           "); the cache is kept in " + tmp + " until Morvane CRM ends"},
      {"no fallback either", ENOSPC, "", EACCES, "",
       "the cache folder " + mine + " cannot be used (" + std::strerror(ENOSPC) +
           "), and no temporary folder could be made in its place (" + std::strerror(EACCES) + ")"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The preferred folder wins whenever its error is 0, even if a fallback was made. With ENOTDIR
    // and a fallback error of 0 the choice is tmp, and the notice names both folders; with ENOSPC
    // and then EACCES there is no folder to use and the notice gives both reasons.
    const morvane::CacheChoice choice =
        morvane::choose_cache_folder(mine, c.preferred_error, c.fallback, c.fallback_error);
    EXPECT_EQ(choice.folder, c.folder);
    EXPECT_EQ(choice.notice, c.notice);
  }
}

TEST(LeftBehind, OnlyThisProfilesFoldersWhoseMakerIsGone) {
  using morvane::FolderOwner;
  // The reference for the rows: the profile must match as a whole, so a path below it does not
  // count. A matching folder is left behind if its boot differs or its process is not running.
  // Process 300 from boot-a counts as gone even though an id 300 is running, since that one
  // belongs to boot-b; process 300 from boot-b that is running keeps its folder.
  const FolderOwner self{"/home/u/.local/share/com.morvane.crm", 400, "boot-b"};
  struct Case {
    const char *what;
    std::optional<FolderOwner> marker;
    // Given as a value instead of looked up, so an id in use again can be tested without real
    // processes.
    bool marker_process_running;
    bool left_behind;
  };
  const Case cases[] = {
      {"this profile, its process gone", FolderOwner{self.profile, 300, "boot-b"}, false, true},
      {"this profile, its process id in use again", FolderOwner{self.profile, 300, "boot-b"}, true,
       false},
      {"this profile, an earlier boot", FolderOwner{self.profile, 300, "boot-a"}, true, true},
      {"this profile, this process's id from a gone run", FolderOwner{self.profile, 400, "boot-b"},
       false, true},
      {"another profile, its process gone",
       FolderOwner{"/home/v/.local/share/com.morvane.crm", 300, "boot-b"}, false, false},
      {"another profile, an earlier boot",
       FolderOwner{"/home/v/.local/share/com.morvane.crm", 300, "boot-a"}, false, false},
      {"a profile below this one", FolderOwner{self.profile + "/x", 300, "boot-b"}, false, false},
      {"no marker", std::nullopt, false, false},
      {"a marker without a profile", FolderOwner{"", 300, "boot-b"}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(morvane::left_behind(c.marker, self, c.marker_process_running), c.left_behind);
  }
}

TEST(OwnerMarker, ReadsBackWhatIsWrittenAndNothingFromDamagedText) {
  const morvane::FolderOwner owner{"/home/u/.local/share/com.morvane.crm", 1234,
                                   "6d0b2f8e-0a51-4bd3-9d2c-3f0d8e2a6b11"};
  EXPECT_EQ(morvane::parse_owner_marker(morvane::owner_marker_text(owner)), owner);
  // Spaces, a non-ASCII letter and the characters that key files use as syntax must survive the
  // round trip, since a profile path may contain them.
  const morvane::FolderOwner spaced{"/home/u w/Profil ä;=[x]", 7, ""};
  EXPECT_EQ(morvane::parse_owner_marker(morvane::owner_marker_text(spaced)), spaced);

  // A damaged marker gives no owner at all, not a partly filled one, and a folder without an owner
  // is never treated as left behind.
  for (const char *text : {
           "", "not a key file",
           "[Owner]\nProcess=12\nBoot=b\n",                 // no profile
           "[Owner]\nProfile=/p\nBoot=b\n",                 // no process
           "[Owner]\nProfile=/p\nProcess=12\n",             // no boot
           "[Owner]\nProfile=/p\nProcess=twelve\nBoot=b\n", // not a number
           "[Owner]\nProfile=/p\nProcess=0\nBoot=b\n",      // no process has it
           "[Owner]\nProfile=/p\nProcess=-1\nBoot=b\n",     // every process
           "[Other]\nProfile=/p\nProcess=12\nBoot=b\n",     // another group
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(morvane::parse_owner_marker(text), std::nullopt);
  }
}

TEST_F(FolderTest, AMarkerIsOnlyWrittenAsANewFileAndItsFailureNamesIt) {
  const morvane::FolderOwner owner{"/home/u/.local/share/com.morvane.crm", 1234, "boot"};
  const fs::path marker = root / ".morvane-owner";
  write(marker, "the user's own bytes");
  const auto taken = morvane::write_owner_marker(root, owner);
  ASSERT_FALSE(taken);
  // EEXIST shows that the marker is created exclusively: a file already under that name is an
  // error and keeps its bytes.
  EXPECT_EQ(taken.error().code, EEXIST);
  EXPECT_EQ(taken.error().error.message,
            "the marker " + marker.string() + " cannot be written: " + std::strerror(EEXIST));
  EXPECT_EQ(read(marker), "the user's own bytes");

  // The folder to be marked has to exist already; the write does not make it and reports ENOENT.
  const auto missing = morvane::write_owner_marker((root / "gone").string(), owner);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(FolderTest, TheSweepRemovesOnlyTemporaryCachesThisProfileLeftBehind) {
  const morvane::FolderOwner self = morvane::this_process_owner("/home/u/.local/share/app");
  // Copied from this process's own owner so that profile and boot match and only the process id
  // tells them apart.
  morvane::FolderOwner gone = self;
  gone.pid = test_support::ended_process();
  // Copied after the id was replaced, so its process is gone too and the profile is the only thing
  // that protects this folder.
  morvane::FolderOwner other = gone;
  other.profile = "/home/v/.local/share/app";

  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  write(outside / "mine", "the user's file");
  // Makes a cache folder with a nested entry, so removing it takes a recursive delete and keeping
  // it can be proved by reading the entry. A marker is written only if an owner is given.
  auto plant = [&](const std::string &name, const std::optional<morvane::FolderOwner> &owner) {
    const fs::path folder = root / name;
    fs::create_directories(folder / "WebKitCache" / "Version 17");
    write(folder / "WebKitCache" / "Version 17" / "entry", "cached");
    if (owner) {
      EXPECT_TRUE(morvane::write_owner_marker(folder, *owner));
    }
    return folder;
  };
  const fs::path stale = plant("morvane-crm-cache-stale1", gone);
  fs::create_directory_symlink(outside, stale / "link-to-folder");
  const fs::path in_use = plant("morvane-crm-cache-inuse1", self);
  const fs::path other_profile = plant("morvane-crm-cache-other1", other);
  const fs::path unmarked = plant("morvane-crm-cache-nomark", std::nullopt);
  // Its marker alone would let it go; only the name, which lacks the cache prefix, keeps it.
  const fs::path other_name = plant("something-else-stale1", gone);
  // Has the right prefix and leads to a folder that is due to go, yet the sweep must neither
  // report nor remove the link itself.
  fs::create_directory_symlink(stale, root / "morvane-crm-cache-link");

  const std::string kept[] = {in_use.string()};
  const std::vector<std::string> removed = morvane::sweep_temporary_caches(root, self, kept);
  // Exact equality also rules out a second entry for the same folder reached through the link.
  EXPECT_EQ(removed, std::vector<std::string>{stale.string()});
  EXPECT_FALSE(fs::exists(stale));
  for (const fs::path &folder : {in_use, other_profile, unmarked, other_name}) {
    EXPECT_EQ(read(folder / "WebKitCache" / "Version 17" / "entry"), "cached") << folder;
  }
  // is_symlink looks at the link and not its target, so this holds even though the target has just
  // been removed.
  EXPECT_TRUE(fs::is_symlink(root / "morvane-crm-cache-link"));
  EXPECT_EQ(read(outside / "mine"), "the user's file");
}

} // namespace
