#include "lib/rendering.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using morvane::rendering::EnvironmentSetting;
using morvane::rendering::software_rendering;
using morvane::rendering::ToolkitVersion;

struct Case {
  const char *what;
  bool has_gpu;
  std::map<std::string, std::string> environment;
  std::vector<EnvironmentSetting> expected;
  bool without_gl;
};

// Reads a case's environment as the shell reads its own.
morvane::rendering::Lookup lookup_in(const std::map<std::string, std::string> &environment) {
  return [&environment](std::string_view name) -> std::optional<std::string> {
    auto it = environment.find(std::string(name));
    if (it == environment.end())
      return std::nullopt;
    return it->second;
  };
}

const EnvironmentSetting cairo{"GSK_RENDERER", "cairo"};
const EnvironmentSetting gl_off{"GDK_DEBUG", "gl-disable"};
const EnvironmentSetting shared_memory{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};

TEST(SoftwareRendering, SetsOnlyWhatTheUserLeftUnset) {
  const Case cases[] = {
      {"a GPU: nothing changes", true, {}, {}, false},
      {"a GPU and the user's own settings", true, {{"GSK_RENDERER", "gl"}}, {}, false},
      {"no GPU, nothing set", false, {}, {cairo, gl_off, shared_memory}, true},
      {"no GPU, the user asked for cairo too",
       false,
       {{"GSK_RENDERER", "cairo"}},
       {gl_off, shared_memory},
       true},
      {"no GPU, the user's GL renderer stays, and GL with it",
       false,
       {{"GSK_RENDERER", "ngl"}},
       {gl_off, shared_memory},
       false},
      {"no GPU, the user's debug flags stay, GL may be wanted",
       false,
       {{"GDK_DEBUG", "events"}},
       {cairo, shared_memory},
       false},
      {"no GPU, the engine's renderer turned back on by the user",
       false,
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
       {cairo, gl_off},
       true},
      {"no GPU, the user chose GL vendor files",
       false,
       {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/etc/my_vendor.json"}},
       {cairo, gl_off, shared_memory},
       false},
      {"no GPU, the user chose GL vendor folders",
       false,
       {{"__EGL_VENDOR_LIBRARY_DIRS", "/opt/egl"}},
       {cairo, gl_off, shared_memory},
       false},
      {"no GPU, a variable set to the empty string is the user's",
       false,
       {{"GSK_RENDERER", ""}, {"GDK_DEBUG", ""}, {"WEBKIT_DISABLE_DMABUF_RENDERER", ""}},
       {},
       false},
  };
  for (const auto &c : cases) {
    const auto lookup = lookup_in(c.environment);
    const auto decided = software_rendering(c.has_gpu, ToolkitVersion{4, 8}, lookup);
    EXPECT_EQ(decided.environment, c.expected) << c.what;
    EXPECT_EQ(decided.window_process_without_gl, c.without_gl) << c.what;
  }
}

// GTK 4.16 stopped reading GDK_DEBUG=gl-disable (it warns "Unrecognized
// value" and loads the GL driver); GDK_DISABLE=gl is its switch. A GDK_DEBUG
// the user set no longer says anything about GL there.
TEST(SoftwareRendering, TheToolkitThatRunsNamesItsGlSwitch) {
  const EnvironmentSetting gl_disable{"GDK_DISABLE", "gl"};
  struct VersionCase {
    const char *what;
    ToolkitVersion toolkit;
    std::map<std::string, std::string> environment;
    std::vector<EnvironmentSetting> expected;
    bool without_gl;
  };
  const VersionCase cases[] = {
      {"GTK 4.8 (Debian 12)", {4, 8}, {}, {cairo, gl_off, shared_memory}, true},
      {"GTK 4.14, the last to read the debug flag",
       {4, 14},
       {},
       {cairo, gl_off, shared_memory},
       true},
      {"GTK 4.16", {4, 16}, {}, {cairo, gl_disable, shared_memory}, true},
      {"GTK 4.18 (Debian 13)", {4, 18}, {}, {cairo, gl_disable, shared_memory}, true},
      {"GTK 5", {5, 0}, {}, {cairo, gl_disable, shared_memory}, true},
      {"GTK 4.18, the user's debug flags are not about GL",
       {4, 18},
       {{"GDK_DEBUG", "events"}},
       {cairo, gl_disable, shared_memory},
       true},
      {"GTK 4.18, the user's own GDK_DISABLE stays, GL may be wanted",
       {4, 18},
       {{"GDK_DISABLE", "vulkan"}},
       {cairo, shared_memory},
       false},
  };
  for (const auto &c : cases) {
    const auto lookup = lookup_in(c.environment);
    const auto decided = software_rendering(false, c.toolkit, lookup);
    EXPECT_EQ(decided.environment, c.expected) << c.what;
    EXPECT_EQ(decided.window_process_without_gl, c.without_gl) << c.what;
  }
}

} // namespace

namespace {

using morvane::rendering::frame_bytes;
using morvane::rendering::heap_threshold;

// The window's frame buffers come from the heap for the whole run: a
// threshold below a frame's size has every frame of an animated page map and
// clear fresh pages. The allocator refuses a threshold above 32 MiB.
TEST(SoftwareRendering, FrameBuffersOfCommonWindowSizesStayOnTheHeap) {
  struct Window {
    const char *what;
    int width, height;
  };
  const Window windows[] = {
      {"the window at start", 1280, 820},
      {"maximised on a full-HD screen", 1920, 1080},
      {"maximised on a 2560 x 1600 screen", 2560, 1600},
  };
  for (const auto &w : windows)
    EXPECT_LT(frame_bytes(w.width, w.height), heap_threshold) << w.what;
  EXPECT_LE(heap_threshold, 32 << 20) << "more than the allocator accepts";
}

} // namespace
