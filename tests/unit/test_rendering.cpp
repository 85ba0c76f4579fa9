#include "lib/rendering.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using morvane::rendering::EnvironmentSetting;
using morvane::rendering::software_rendering;

struct Case {
  const char *what;
  bool has_gpu;
  std::map<std::string, std::string> environment;
  std::vector<EnvironmentSetting> expected;
  bool without_gl;
};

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
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.environment.find(std::string(name));
      if (it == c.environment.end())
        return std::nullopt;
      return it->second;
    };
    const auto decided = software_rendering(c.has_gpu, lookup);
    EXPECT_EQ(decided.environment, c.expected) << c.what;
    EXPECT_EQ(decided.window_process_without_gl, c.without_gl) << c.what;
  }
}

} // namespace
