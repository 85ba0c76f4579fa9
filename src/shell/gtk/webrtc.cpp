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

// The engine's answer whether its pages have RTCPeerConnection, asked in a
// world of the shell's own so the page's scripts neither see nor change it.
void engine_answered(GObject *view, GAsyncResult *result, gpointer) {
  JSCValue *value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (!value)
    return;
  if (!jsc_value_to_boolean(value))
    log::message(webrtc::engine_without_webrtc);
  g_object_unref(value);
}

// A page of `view` starts a call: once per run, the engine is asked whether
// it has WebRTC at all and the elements are looked up, each naming what
// calls lack.
void call_started(WebKitWebView *view) {
  static bool started = false;
  if (started)
    return;
  started = true;
  webkit_web_view_evaluate_javascript(view, "typeof RTCPeerConnection === 'function'", -1,
                                      "morvane-calls", nullptr, nullptr, engine_answered, nullptr);
  GTask *task = g_task_new(nullptr, nullptr, looked_up, nullptr);
  g_task_run_in_thread(task, look_up);
  g_object_unref(task);
}

void capture_changed(GObject *view, GParamSpec *pspec, gpointer) {
  WebKitMediaCaptureState state = WEBKIT_MEDIA_CAPTURE_STATE_NONE;
  g_object_get(view, g_param_spec_get_name(pspec), &state, nullptr);
  if (state != WEBKIT_MEDIA_CAPTURE_STATE_NONE)
    call_started(WEBKIT_WEB_VIEW(view));
}

} // namespace

void check_webrtc_elements(WebKitWebView *view) {
  for (const char *capture : {"notify::camera-capture-state", "notify::microphone-capture-state",
                              "notify::display-capture-state"})
    g_signal_connect(view, capture, G_CALLBACK(capture_changed), nullptr);
}

} // namespace morvane::gtk
