#include "lib/rendering.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using morvane::rendering::EnvironmentSetting;
using morvane::rendering::software_rendering_environment;

struct Case {
  const char *what;
  bool has_gpu;
  std::map<std::string, std::string> environment;
  std::vector<EnvironmentSetting> expected;
};

const std::vector<EnvironmentSetting> all_three = {
    {"GSK_RENDERER", "cairo"},
    {"GDK_DEBUG", "gl-disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
};

TEST(SoftwareRenderingEnvironment, SetsOnlyWhatTheUserLeftUnset) {
  const Case cases[] = {
      {"a GPU: nothing changes", true, {}, {}},
      {"a GPU and the user's own settings", true, {{"GSK_RENDERER", "gl"}}, {}},
      {"no GPU, nothing set", false, {}, all_three},
      {"no GPU, the user's renderer stays",
       false,
       {{"GSK_RENDERER", "ngl"}},
       {{"GDK_DEBUG", "gl-disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
      {"no GPU, the user's debug flags stay, GL may be wanted",
       false,
       {{"GDK_DEBUG", "events"}},
       {{"GSK_RENDERER", "cairo"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
      {"no GPU, the engine's renderer turned back on by the user",
       false,
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
       {{"GSK_RENDERER", "cairo"}, {"GDK_DEBUG", "gl-disable"}}},
      {"no GPU, a variable set to the empty string is the user's",
       false,
       {{"GSK_RENDERER", ""}, {"GDK_DEBUG", ""}, {"WEBKIT_DISABLE_DMABUF_RENDERER", ""}},
       {}},
  };
  for (const auto &c : cases) {
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.environment.find(std::string(name));
      if (it == c.environment.end())
        return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(software_rendering_environment(c.has_gpu, lookup), c.expected) << c.what;
  }
}

} // namespace
