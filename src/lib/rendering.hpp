// How the toolkit and the engine draw on a machine without a GPU.
//
// Without a GPU render node, GL runs on a software rasteriser: loading and
// starting it costs every process that asks for it a tenth of a second or
// more and about 20 MiB of relocated driver pages, and drawing the window
// through it is far heavier than with cairo. On such a machine the shell draws
// with cairo, keeps GL out of the toolkit and out of its own process, and has
// the engine hand its frames over in shared memory rather than as GPU
// buffers. The engine's web processes keep their GL. Each of these is a
// setting read once when the toolkit, the engine or the GL dispatch library
// starts, so they are decided before any of them starts; what the user set
// stays as it is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::rendering {

struct EnvironmentSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentSetting &) const = default;
};

using Lookup = std::function<std::optional<std::string>(std::string_view)>;

// The toolkit's version as it runs (not as it was built against): which
// variable turns its GL off depends on it.
struct ToolkitVersion {
  int major = 4;
  int minor = 0;
};

// The variable that keeps GL out of the toolkit: "GDK_DEBUG=gl-disable" up to
// GTK 4.14; from 4.16 on, GTK no longer reads that flag (it warns about it and
// loads GL) and takes "GDK_DISABLE=gl" instead.
EnvironmentSetting toolkit_gl_off(ToolkitVersion toolkit);

struct SoftwareRendering {
  // Environment variables to set before the toolkit starts: GTK's cairo
  // renderer ("GSK_RENDERER"), GL turned off in GDK (`toolkit_gl_off`) and
  // the engine's shared-memory frames ("WEBKIT_DISABLE_DMABUF_RENDERER").
  // Each only where the variable is not set; a GDK_DEBUG or GDK_DISABLE the
  // user set, whatever it holds, is left alone.
  std::vector<EnvironmentSetting> environment;
  // Whether the window's process loads no GL driver at all: nothing in it
  // draws with GL once the toolkit and the engine's frames do without. Only
  // when the toolkit's GL is off by the shell's choice (neither GSK_RENDERER
  // naming another renderer nor the toolkit's GL variable set by the user)
  // and the user chose no GL vendor of their own (libglvnd's
  // "__EGL_VENDOR_LIBRARY_FILENAMES" and "__EGL_VENDOR_LIBRARY_DIRS" unset).
  bool window_process_without_gl = false;
  bool operator==(const SoftwareRendering &) const = default;
};

// The settings for a machine with (`has_gpu`) or without a GPU, for the
// toolkit that runs; `lookup` reads the current environment: a variable that
// is set, even to the empty string, is the user's. With a GPU nothing changes.
SoftwareRendering software_rendering(bool has_gpu, ToolkitVersion toolkit, const Lookup &lookup);

// The allocator's thresholds for the window's process without a GPU, in
// bytes, for the whole run. With cairo, each frame of a page is copied through
// a few buffers of the window's size (4 MiB at 1280 x 820). Left to the
// allocator's fixed defaults, each of them would be mapped and given back
// frame after frame while a page animates, and clearing the fresh pages of
// every such mapping took the window's process more time than its drawing.
// Blocks up to `heap_threshold` come from the heap, and up to that much free
// memory at its top is kept, so the same few buffers serve every frame and
// the memory stays flat. 32 MiB is the most the allocator accepts; it holds a
// frame of a 2560 x 1600 window. After the hand-over the heap's free memory
// is given back once (what the start-up left), and again whenever the window
// has painted nothing for `heap_trim_delay_ms`: a page that stops animating
// leaves no buffers behind, and one that animates keeps them.
constexpr int heap_threshold = 32 << 20;
constexpr int heap_trim_delay_ms = 1000;

// The bytes of one frame buffer of a window of that size (4 bytes a pixel).
constexpr long long frame_bytes(int width, int height) { return 4LL * width * height; }

} // namespace morvane::rendering
