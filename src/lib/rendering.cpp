#include "lib/rendering.hpp"

namespace morvane::rendering {

std::vector<EnvironmentSetting> software_rendering_environment(
    bool has_gpu, const std::function<std::optional<std::string>(std::string_view)> &lookup) {
  std::vector<EnvironmentSetting> settings;
  if (has_gpu)
    return settings;
  const EnvironmentSetting wanted[] = {
      {"GSK_RENDERER", "cairo"},
      {"GDK_DEBUG", "gl-disable"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
  };
  for (const auto &setting : wanted) {
    if (!lookup(setting.name))
      settings.push_back(setting);
  }
  return settings;
}

} // namespace morvane::rendering
