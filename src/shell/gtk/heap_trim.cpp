#include "shell/gtk/heap_trim.hpp"

#include "lib/rendering.hpp"

#include <malloc.h>

namespace morvane::gtk {

namespace {

constexpr const char *watch_key = "morvane-heap-trim";

// The watch of one window's frame clock. A paint only notes its time; a
// timeout, armed by the first paint after a trim, looks at that time when it
// fires and either waits on or trims. So an animation costs one wake-up per
// delay, and a still window none.
struct StillWatch {
  gint64 last_paint = 0;
  guint timeout = 0;

  ~StillWatch() {
    if (timeout)
      g_source_remove(timeout);
  }

  void arm(guint delay_ms) {
    timeout = g_timeout_add_full(G_PRIORITY_LOW, delay_ms, &StillWatch::fire, this, nullptr);
  }

  static gboolean fire(gpointer data) {
    auto *watch = static_cast<StillWatch *>(data);
    watch->timeout = 0;
    const gint64 still_ms = (g_get_monotonic_time() - watch->last_paint) / 1000;
    if (still_ms < rendering::heap_trim_delay_ms)
      watch->arm(guint(rendering::heap_trim_delay_ms - still_ms));
    else
      malloc_trim(0);
    return G_SOURCE_REMOVE;
  }

  static void painted(GdkFrameClock *, gpointer data) {
    auto *watch = static_cast<StillWatch *>(data);
    watch->last_paint = g_get_monotonic_time();
    if (!watch->timeout)
      watch->arm(rendering::heap_trim_delay_ms);
  }
};

void watch_frame_clock(GtkWidget *view) {
  GdkFrameClock *clock = gtk_widget_get_frame_clock(view);
  if (!clock || g_object_get_data(G_OBJECT(clock), watch_key))
    return;
  auto *watch = new StillWatch;
  g_object_set_data_full(G_OBJECT(clock), watch_key, watch,
                         [](gpointer data) { delete static_cast<StillWatch *>(data); });
  g_signal_connect(clock, "after-paint", G_CALLBACK(&StillWatch::painted), watch);
}

} // namespace

void trim_heap_when_still(GtkWidget *view) {
  // The frame clock is the window's, known once the view is realized.
  g_signal_connect(view, "realize", G_CALLBACK(watch_frame_clock), nullptr);
  if (gtk_widget_get_realized(view))
    watch_frame_clock(view);
}

} // namespace morvane::gtk
