#include "lib/instance.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using morvane::ProfileClaim;
using Status = ProfileClaim::Status;

// A scratch folder of the test's own, removed afterwards.
class Scratch : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "morvane-instance-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  static void write(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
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
  const fs::path profile = root / "data" / "com.morvane.crm";
  {
    ProfileClaim first = morvane::claim_profile(profile);
    ASSERT_EQ(first.status, Status::Held);
    EXPECT_TRUE(first.lock.held());
    // Made where missing, parents included, private to the user.
    EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(names(profile), std::set<std::string>{"instance.lock"});

    // A second claim (its own open file, as a second process has) finds the
    // profile taken and changes nothing in it.
    write(profile / "cookies.sqlite", "the first start's data");
    ProfileClaim second = morvane::claim_profile(profile);
    EXPECT_EQ(second.status, Status::AlreadyRunning);
    EXPECT_FALSE(second.lock.held());
    EXPECT_EQ(names(profile), (std::set<std::string>{"cookies.sqlite", "instance.lock"}));
    EXPECT_EQ(read(profile / "cookies.sqlite"), "the first start's data");

    // The lock moves with its owner and is not dropped by the move.
    morvane::InstanceLock moved = std::move(first.lock);
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(morvane::claim_profile(profile).status, Status::AlreadyRunning);
  }
  // Once the holder is gone the next start gets the profile, whatever the
  // lock file holds.
  write(profile / "instance.lock", "left by an earlier run");
  ProfileClaim next = morvane::claim_profile(profile);
  EXPECT_EQ(next.status, Status::Held);
  EXPECT_EQ(read(profile / "instance.lock"), "left by an earlier run");
}

TEST_F(ClaimTest, AnUnusableProfileFolderIsNamedWithTheSystemsReasonAndLeftAsItWas) {
  struct Case {
    const char *what;
    fs::path folder;     // the profile folder asked for
    fs::path in_the_way; // a file the user has, which must keep its bytes
    fs::path failed;     // the path the report names after the folder, if another
    int error;
  };
  const fs::path file = root / "a-file";
  const Case cases[] = {
      {"a file where the folder should be", file, file, {}, ENOTDIR},
      {"the folder below a file", file / "com.morvane.crm", file, {}, ENOTDIR},
      {"a parent below a file", file / "share" / "com.morvane.crm", file, {}, ENOTDIR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write(c.in_the_way, "the user's own bytes");
    ProfileClaim claim = morvane::claim_profile(c.folder);
    EXPECT_EQ(claim.status, Status::Unusable);
    EXPECT_FALSE(claim.lock.held());
    EXPECT_EQ(claim.error, c.error);
    EXPECT_EQ(morvane::profile_unusable_message(c.folder, claim),
              "the profile folder " + c.folder.string() +
                  " cannot be used: " + std::strerror(c.error));
    EXPECT_EQ(read(c.in_the_way), "the user's own bytes");
    fs::remove(c.in_the_way);
  }

  // The folder is there, but its lock file cannot be opened: the report
  // names the lock file as well.
  const fs::path profile = root / "profile";
  fs::create_directories(profile / "instance.lock");
  ProfileClaim claim = morvane::claim_profile(profile);
  EXPECT_EQ(claim.status, Status::Unusable);
  EXPECT_EQ(claim.error, EISDIR);
  EXPECT_EQ(morvane::profile_unusable_message(profile, claim),
            "the profile folder " + profile.string() + " cannot be used: " +
                (profile / "instance.lock").string() + ": " + std::strerror(EISDIR));
}

using FolderTest = Scratch;

TEST_F(FolderTest, PrepareMakesTheFolderAndLeavesNoProbeBehind) {
  const fs::path cache = root / "cache" / "com.morvane.crm";
  EXPECT_EQ(morvane::prepare_folder(cache), 0);
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_EQ(morvane::prepare_folder(cache), 0); // an existing folder is fine

  write(root / "file", "kept");
  EXPECT_EQ(morvane::prepare_folder(root / "file"), ENOTDIR);
  EXPECT_EQ(morvane::prepare_folder(root / "file" / "com.morvane.crm"), ENOTDIR);
  EXPECT_EQ(read(root / "file"), "kept");
}

TEST_F(FolderTest, TheTemporaryFolderIsPrivateAndTakesOnlyWhatIsInsideIt) {
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  write(outside / "mine", "the user's file");
  std::string made;
  {
    morvane::PrivateTemporaryFolder folder("morvane-test-");
    ASSERT_FALSE(folder.path().empty()) << std::strerror(folder.error());
    made = folder.path();
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(fs::path(made) / "cache" / "deep");
    write(fs::path(made) / "cache" / "deep" / "entry", "x");
    // Links to the user's files are removed, never followed.
    fs::create_directory_symlink(outside, fs::path(made) / "link-to-folder");
    fs::create_symlink(outside / "mine", fs::path(made) / "cache" / "link-to-file");
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(read(outside / "mine"), "the user's file");
}

TEST(CacheChoice, TheUsersFolderWhenUsableElseTheTemporaryOneWithANotice) {
  struct Case {
    const char *what;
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
    const morvane::CacheChoice choice =
        morvane::choose_cache_folder(mine, c.preferred_error, c.fallback, c.fallback_error);
    EXPECT_EQ(choice.folder, c.folder);
    EXPECT_EQ(choice.notice, c.notice);
  }
}

} // namespace
