#include "lib/rendering.hpp"

namespace morvane::rendering {

EnvironmentSetting toolkit_gl_off(ToolkitVersion toolkit) {
  if (toolkit.major > 4 || (toolkit.major == 4 && toolkit.minor >= 16))
    return {"GDK_DISABLE", "gl"};
  return {"GDK_DEBUG", "gl-disable"};
}

SoftwareRendering software_rendering(bool has_gpu, ToolkitVersion toolkit, const Lookup &lookup) {
  SoftwareRendering out;
  if (has_gpu)
    return out;
  const auto gl_off = toolkit_gl_off(toolkit);
  const EnvironmentSetting wanted[] = {
      {"GSK_RENDERER", "cairo"},
      gl_off,
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
  };
  for (const auto &setting : wanted) {
    if (!lookup(setting.name))
      out.environment.push_back(setting);
  }
  const auto renderer = lookup("GSK_RENDERER");
  out.window_process_without_gl = (!renderer || *renderer == "cairo") && !lookup(gl_off.name) &&
                                  !lookup("__EGL_VENDOR_LIBRARY_FILENAMES") &&
                                  !lookup("__EGL_VENDOR_LIBRARY_DIRS");
  return out;
}

} // namespace morvane::rendering
