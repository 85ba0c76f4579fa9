#include "lib/rendering.hpp"

namespace morvane::rendering {

SoftwareRendering software_rendering(bool has_gpu, const Lookup &lookup) {
  SoftwareRendering out;
  if (has_gpu)
    return out;
  const EnvironmentSetting wanted[] = {
      {"GSK_RENDERER", "cairo"},
      {"GDK_DEBUG", "gl-disable"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
  };
  for (const auto &setting : wanted) {
    if (!lookup(setting.name))
      out.environment.push_back(setting);
  }
  const auto renderer = lookup("GSK_RENDERER");
  out.window_process_without_gl = (!renderer || *renderer == "cairo") && !lookup("GDK_DEBUG") &&
                                  !lookup("__EGL_VENDOR_LIBRARY_FILENAMES") &&
                                  !lookup("__EGL_VENDOR_LIBRARY_DIRS");
  return out;
}

} // namespace morvane::rendering
