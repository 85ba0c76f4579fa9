#include "shell/gtk/webrtc.hpp"

#include "base/log.hpp"
#include "lib/webrtc.hpp"

#include <gio/gio.h>
#include <gst/gst.h>

#include <optional>
#include <string>

namespace morvane::gtk {

namespace {

// In the worker thread: the line to show, or null when every element is
// there. GStreamer is started here as the engine starts it, so the answer is
// the registry the engine's web processes will see.
void look_up(GTask *task, gpointer, gpointer, GCancellable *) {
  GError *error = nullptr;
  std::optional<std::string> problem;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    problem = std::string("calls (WebRTC) will fail in this window: GStreamer could not start: ") +
              (error ? error->message : "no reason given");
    g_clear_error(&error);
  } else {
    problem = webrtc::missing_elements_message([](std::string_view name) {
      GstElementFactory *factory = gst_element_factory_find(std::string(name).c_str());
      if (!factory)
        return false;
      gst_object_unref(factory);
      return true;
    });
  }
  g_task_return_pointer(task, problem ? new std::string(std::move(*problem)) : nullptr,
                        [](gpointer text) { delete static_cast<std::string *>(text); });
}

void looked_up(GObject *, GAsyncResult *result, gpointer) {
  auto *problem = static_cast<std::string *>(g_task_propagate_pointer(G_TASK(result), nullptr));
  if (problem) {
    log::message(*problem);
    delete problem;
  }
}

} // namespace

void check_webrtc_elements() {
  static bool started = false;
  if (started)
    return;
  started = true;
  GTask *task = g_task_new(nullptr, nullptr, looked_up, nullptr);
  g_task_run_in_thread(task, look_up);
  g_object_unref(task);
}

} // namespace morvane::gtk
