// The shell's main window in a real X server carries the compiled-in icon:
// its _NET_WM_ICON property holds the 32 x 32 pixels, not premultiplied.

#include "support.hpp"

#include "icon/window_icon_data.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace icon_tests {
namespace {

namespace fs = std::filesystem;

// Starts the shell with a profile of its own and stops it when dropped.
class Shell {
public:
  explicit Shell(const fs::path &home) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      execl(MORVANE_CRM, MORVANE_CRM, static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~Shell() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Shell(const Shell &) = delete;
  Shell &operator=(const Shell &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

std::vector<unsigned long> cardinals_after_equals(const std::string &text) {
  std::vector<unsigned long> values;
  const auto equals = text.find('=');
  if (equals == std::string::npos)
    return values;
  std::istringstream in(text.substr(equals + 1));
  std::string item;
  while (std::getline(in, item, ','))
    values.push_back(std::stoul(item));
  return values;
}

TEST(MainWindow, NetWmIconHoldsTheDefaultWindowIcon) {
  if (!std::getenv("DISPLAY"))
    GTEST_SKIP() << "no X display";
  const TempDir home("morvane-icon-e2e");
  {
    Shell shell(home.path());
    ASSERT_TRUE(shell.started());
    // Mapped means the X server has handled every request the shell made
    // while realizing the window, the icon included. Found by the shell's
    // process id, so that no other program's window of that title counts.
    const auto found = run("timeout 60 xdotool search --sync --all --onlyvisible --pid " +
                           std::to_string(shell.pid()) + " --name '^Morvane CRM$'");
    ASSERT_EQ(found.status, 0) << found.output;
    const std::string window = found.output.substr(0, found.output.find('\n'));

    const auto icon = run("xprop -id " + window + " -notype 32c _NET_WM_ICON");
    ASSERT_EQ(icon.status, 0) << icon.output;
    const auto values = cardinals_after_equals(icon.output);
    ASSERT_EQ(values.size(), 2u + 32 * 32) << "one 32 x 32 image: " << icon.output.substr(0, 200);
    EXPECT_EQ(values[0], 32u);
    EXPECT_EQ(values[1], 32u);
    int differing = 0;
    for (std::size_t i = 0; i < 32 * 32; ++i) {
      const unsigned char *p = morvane::default_window_icon_rgba + 4 * i;
      const unsigned long expected = static_cast<unsigned long>(p[3]) << 24 |
                                     static_cast<unsigned long>(p[0]) << 16 |
                                     static_cast<unsigned long>(p[1]) << 8 | p[2];
      if (values[2 + i] != expected && ++differing <= 5)
        ADD_FAILURE() << "pixel (" << i % 32 << "," << i / 32 << "): 0x" << std::hex
                      << values[2 + i] << " instead of 0x" << expected;
    }
    EXPECT_EQ(differing, 0) << "pixels differ";
  }
}

} // namespace
} // namespace icon_tests
