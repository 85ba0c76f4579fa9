#include "shell/gtk/rendering.hpp"

#include "lib/rendering.hpp"

#include <dlfcn.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <optional>
#include <string>

namespace morvane::gtk {

namespace {

// Loads no GL driver into this process. libglvnd, through which the engine
// reaches EGL, reads its list of vendors once, at the first EGL call, and
// takes it from "__EGL_VENDOR_LIBRARY_FILENAMES" when that is set: here to a
// file that names no vendor, for a first call made now. The variable is then
// removed again, so the engine's web processes, started later from this
// process's environment, find the system's vendors and their GL as usual. The
// engine's own side of the window then sees no EGL and keeps to what it does
// without: shared-memory frames and no accelerated compositing, as chosen
// anyway. If the library is not loaded, or was started earlier, nothing
// changes.
void load_no_gl_vendor() {
  constexpr const char *vendor_files = "__EGL_VENDOR_LIBRARY_FILENAMES";
  constexpr int egl_extensions = 0x3055; // EGL_EXTENSIONS
  g_setenv(vendor_files, "/dev/null", TRUE);
  if (void *egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD)) {
    using QueryString = const char *(*)(void *display, int name);
    if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString")))
      query(nullptr, egl_extensions); // EGL_NO_DISPLAY: the client extensions
    dlclose(egl);
  }
  g_unsetenv(vendor_files);
}

} // namespace

bool has_gpu_render_node() {
  GDir *dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir)
    return false;
  bool found = false;
  while (const char *name = g_dir_read_name(dir))
    found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

bool apply_software_rendering() {
  const bool has_gpu = has_gpu_render_node();
  const auto decided = rendering::software_rendering(
      has_gpu,
      {static_cast<int>(gtk_get_major_version()), static_cast<int>(gtk_get_minor_version())},
      [](std::string_view name) -> std::optional<std::string> {
        const char *value = g_getenv(std::string(name).c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
      });
  for (const auto &setting : decided.environment)
    g_setenv(setting.name.c_str(), setting.value.c_str(), TRUE);
  if (decided.window_process_without_gl)
    load_no_gl_vendor();
  if (!has_gpu) {
    mallopt(M_MMAP_THRESHOLD, rendering::heap_threshold);
    mallopt(M_TRIM_THRESHOLD, rendering::heap_threshold);
  }
  return !has_gpu;
}

void settle_heap() { malloc_trim(0); }

} // namespace morvane::gtk
