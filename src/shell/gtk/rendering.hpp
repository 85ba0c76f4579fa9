// Drawing on a machine without a GPU: the environment, allocator and GL
// settings of lib/rendering.hpp, applied to this process.
#pragma once

namespace morvane::gtk {

// Applies the settings before the toolkit or the engine starts. Returns true
// on a machine without a GPU render node, where the engine's accelerated
// compositing is to be off as well.
bool apply_software_rendering();

// Whether the machine has a GPU render node (/dev/dri/renderD*).
bool has_gpu_render_node();

// After the hand-over: the heap's free memory (what the start-up left) back
// to the system. The allocator's thresholds stay as they are, so that the
// window's frame buffers keep coming from the heap.
void settle_heap();

} // namespace morvane::gtk
