// Calls (WebRTC) end to end, in a real window against a loopback server (the
// CRM page: an admitted plain-http origin on 127.0.0.1). The engine's mock
// camera and microphone are switched on by this test for its views only.
//
//   calls_e2e loopback_call     the camera, allowed in the permission bar,
//                               gives the page the mock camera's live track;
//                               two peer connections in the CRM page connect
//                               over loopback, exchange a data-channel message
//                               and carry that track (skipped, status 77, when
//                               the engine was built without WebRTC)
//   calls_e2e camera_denied     a camera request shows the permission bar, and
//                               Deny gives the page NotAllowedError
//   calls_e2e missing_elements  with the GStreamer plugins of WebRTC's
//                               packages hidden, the shell names the missing
//                               elements and packages on standard error
//
// `missing_elements` runs the phase `hidden` as a process of its own, with
// GStreamer's plugin folder replaced by one without those plugins.
#include "../e2e/harness.hpp"
#include "../hosting/support.hpp"
#include "../recovery/recovery_support.hpp"
#include "base/log.hpp"
#include "lib/webrtc.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using recovery_test::open_page;
using recovery_test::Server;
using recovery_test::settled;
using recovery_test::unquote;

const char *crm_page = "<!DOCTYPE html><title>CRM</title><p>CRM page</p>";

std::vector<GtkWidget *> prompts(e2e::Window &w) {
  std::vector<GtkWidget *> out;
  e2e::find_widget(GTK_WIDGET(w.window), [&](GtkWidget *widget) {
    if (g_strcmp0(gtk_widget_get_name(widget), "morvane-permission-prompt") == 0 &&
        gtk_widget_get_mapped(widget))
      out.push_back(widget);
    return false;
  });
  return out;
}

std::string prompt_text(GtkWidget *prompt) {
  GtkWidget *label = e2e::find_named(prompt, "morvane-permission-text");
  return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

// Waits for the one prompt a request brings up, checks its sentence and
// presses `button` in it.
bool answer_prompt(e2e::Window &w, const std::string &text, const char *button) {
  if (!e2e::wait_until([&] { return !prompts(w).empty(); }, 20)) {
    e2e::check(false, "a prompt appears: " + text);
    return false;
  }
  GtkWidget *prompt = prompts(w)[0];
  e2e::check_eq(prompt_text(prompt), text, "the prompt names the site and what it asks");
  GtkWidget *found = e2e::find_named(prompt, button);
  if (!found) {
    e2e::check(false, std::string("the prompt has ") + button);
    return false;
  }
  gtk_widget_activate(found);
  return true;
}

// Waits until a page expression is no longer undefined, and returns it.

// The engine's mock camera and microphone in every view of this test, in
// place of the machine's devices (an X server under test has none).
std::vector<gulong> use_mock_devices(WebKitWebView *view) {
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  return {};
}

// The camera through the permission bar: the mock camera's video track, kept
// in window.stream, played in a video element. The outcome is in
// window.camera: the track's kind and state and the size of the frames that
// reached the element; or the error's name.
const char *open_camera = R"(
window.camera = undefined;
(async () => {
  try {
    window.stream = await navigator.mediaDevices.getUserMedia({video: true});
    const track = window.stream.getVideoTracks()[0];
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = window.stream;
    document.body.append(video);
    await video.play();
    const start = Date.now();
    while (video.videoWidth === 0 && Date.now() - start < 20000)
      await new Promise(r => setTimeout(r, 100));
    window.camera = {kind: track.kind, state: track.readyState, width: video.videoWidth};
  } catch (e) {
    window.camera = {error: e.name + ': ' + e.message};
  }
})();
true)";

// Two peer connections in the page, joined directly (each one's offer,
// answer and ICE candidates handed to the other), with a data channel and
// the camera's track from window.stream. The outcome is in window.call: the
// message the answering side received, the kind of track it got, the size
// of its frames and the connection's state; or the error's name.
const char *loopback_call = R"(
window.call = undefined;
(async () => {
  try {
    const a = new RTCPeerConnection(), b = new RTCPeerConnection();
    a.onicecandidate = e => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = e => e.candidate && a.addIceCandidate(e.candidate);
    const got = {};
    const message = new Promise(resolve => b.ondatachannel = e =>
      e.channel.onmessage = m => resolve(m.data));
    const track = new Promise(resolve => b.ontrack = e => resolve(e.track));
    const channel = a.createDataChannel('notes');
    channel.onopen = () => channel.send('hello from the CRM');
    for (const t of window.stream.getTracks()) a.addTrack(t, window.stream);
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
    got.message = await message;
    const remote = await track;
    got.kind = remote.kind;
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = new MediaStream([remote]);
    document.body.append(video);
    await video.play();
    const start = Date.now();
    while (video.videoWidth === 0 && Date.now() - start < 20000)
      await new Promise(r => setTimeout(r, 100));
    got.width = video.videoWidth;
    got.state = b.connectionState;
    window.call = got;
  } catch (e) {
    window.call = {error: e.name + ': ' + e.message};
  }
})();
true)";

// The page opens the camera (open_camera) and Allow is pressed in the bar;
// false when the window could not be made active. The engine gives the camera
// only to a page with the keyboard focus.
bool allow_camera(e2e::Window &w, Server &server) {
  if (!hosting::activate(w.window, w.view))
    return false;
  e2e::eval(w.view, open_camera);
  const std::string site = "127.0.0.1:" + std::to_string(server.port());
  answer_prompt(w, site + " wants to use your camera", "morvane-permission-allow");
  settled(w, "window.camera", 40);
  return true;
}

// Set when the engine has no RTCPeerConnection at all (a WebKitGTK built
// without WebRTC): the call cannot be tried, and the test says it was skipped.
bool engine_without_webrtc = false;

void call_over_loopback(e2e::Window &w, Server &server) {
  e2e::EveryView mock(use_mock_devices);
  if (!open_page(w, server.url("/")))
    return;
  if (!allow_camera(w, server))
    return;
  std::printf("camera: %s\n", e2e::eval(w.view, "JSON.stringify(window.camera)").c_str());
  const bool peer_connections = e2e::eval(w.view, "typeof RTCPeerConnection") == "\"function\"";
  // A WebKitGTK built without WebRTC (Debian 13's 2.54) has no peer
  // connection, and its mock camera gives no track: getUserMedia stays
  // unsettled after Allow. Neither can be tried there (the prompt is checked
  // above, and by camera_denied).
  if (!peer_connections && e2e::eval(w.view, "typeof window.camera") == "\"undefined\"") {
    engine_without_webrtc = true;
    std::printf("skipped: the camera's track and the call; this WebKitGTK was built without "
                "WebRTC (the page has no RTCPeerConnection) and its mock camera gives no track\n");
    return;
  }
  e2e::check_eq(e2e::eval(w.view, "window.camera.kind + ' ' + window.camera.state"),
                "\"video live\"", "Allow gives the page the camera's live video track");
  e2e::check(e2e::eval(w.view, "window.camera.width > 0") == "true",
             "the camera's track delivers frames to the page");

  // Screen sharing goes through the desktop's screen-cast portal, which a
  // test display has not; the page has the call for it.
  e2e::check_eq(e2e::eval(w.view, "typeof navigator.mediaDevices.getDisplayMedia"), "\"function\"",
                "the page can ask to share the screen");

  if (!peer_connections) {
    engine_without_webrtc = true;
    std::printf("skipped: the call; this WebKitGTK was built without WebRTC (the page has no "
                "RTCPeerConnection)\n");
    return;
  }
  e2e::eval(w.view, loopback_call);
  settled(w, "window.call", 60);
  std::printf("call: %s\n", e2e::eval(w.view, "JSON.stringify(window.call)").c_str());
  e2e::check_eq(e2e::eval(w.view, "window.call.message"), "\"hello from the CRM\"",
                "the data-channel message crossed the connection");
  e2e::check_eq(e2e::eval(w.view, "window.call.kind"), "\"video\"",
                "the other side received the camera's video track");
  e2e::check(e2e::eval(w.view, "window.call.width > 0") == "true",
             "the received track delivered frames");
  e2e::check_eq(e2e::eval(w.view, "window.call.state"), "\"connected\"",
                "the peer connections are connected");
}

void camera_denied(e2e::Window &w, Server &server) {
  e2e::EveryView mock(use_mock_devices);
  if (!open_page(w, server.url("/")))
    return;
  if (!hosting::activate(w.window, w.view))
    return;
  e2e::eval(w.view, "navigator.mediaDevices.getUserMedia({video: true}).then("
                    "() => window.camera = 'granted', e => window.camera = e.name); true");
  const std::string site = "127.0.0.1:" + std::to_string(server.port());
  answer_prompt(w, site + " wants to use your camera", "morvane-permission-deny");
  e2e::check_eq(settled(w, "window.camera", 30), "\"NotAllowedError\"",
                "Deny gives the page NotAllowedError");
  e2e::check(prompts(w).empty(), "the prompt is gone");
}

// The plugins of the packages calls need, by file name in GStreamer's plugin
// folder: webrtcbin (plugins-bad's webrtc) and the ICE transport (nice).
bool hidden_plugin(const std::string &name) {
  return name == "libgstwebrtc.so" || name == "libgstnice.so";
}

// Runs the phase `hidden` with GStreamer seeing every plugin of `plugins`
// but WebRTC's, through a folder of links and a registry of its own, and
// checks what the shell wrote on standard error.
int missing_elements(const char *self) {
  const char *plugins = g_getenv("CALLS_GST_PLUGINS_DIR");
  if (!plugins || !g_file_test(plugins, G_FILE_TEST_IS_DIR)) {
    std::printf("precondition failed: CALLS_GST_PLUGINS_DIR names GStreamer's plugin folder\n");
    return 1;
  }
  char *made = g_dir_make_tmp("morvane-calls-XXXXXX", nullptr);
  const std::string dir = made;
  g_free(made);
  const std::string folder = dir + "/plugins";
  g_mkdir_with_parents(folder.c_str(), 0755);
  GDir *listing = g_dir_open(plugins, 0, nullptr);
  int hidden = 0;
  while (const char *name = listing ? g_dir_read_name(listing) : nullptr) {
    if (hidden_plugin(name)) {
      ++hidden;
      continue;
    }
    const std::string from = std::string(plugins) + "/" + name;
    const std::string to = folder + "/" + name;
    if (symlink(from.c_str(), to.c_str()) != 0)
      std::printf("could not link %s\n", to.c_str());
  }
  if (listing)
    g_dir_close(listing);
  if (hidden != 2) {
    std::printf("precondition failed: the WebRTC plugins are installed in %s (%d of 2)\n", plugins,
                hidden);
    e2e::remove_tree(dir);
    return 1;
  }

  gchar **env = g_get_environ();
  env = g_environ_setenv(env, "GST_PLUGIN_SYSTEM_PATH_1_0", folder.c_str(), TRUE);
  env = g_environ_unsetenv(env, "GST_PLUGIN_PATH_1_0");
  env = g_environ_unsetenv(env, "GST_PLUGIN_PATH");
  env = g_environ_setenv(env, "GST_REGISTRY_1_0", (dir + "/registry.bin").c_str(), TRUE);
  const char *argv[] = {self, "hidden", nullptr};
  gchar *err = nullptr;
  gint status = -1;
  GError *error = nullptr;
  const bool ran = g_spawn_sync(nullptr, const_cast<char **>(argv), env, G_SPAWN_DEFAULT, nullptr,
                                nullptr, nullptr, &err, &status, &error);
  g_strfreev(env);
  e2e::remove_tree(dir);
  if (!ran) {
    std::printf("%s hidden: %s\n", self, error->message);
    g_error_free(error);
    return 1;
  }
  const std::string stderr_text = err ? err : "";
  g_free(err);
  std::printf("the shell's standard error:\n%s\n", stderr_text.c_str());
  int failures = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
  const std::string expected =
      "calls (WebRTC) will fail in this window: the GStreamer elements webrtcbin, nicesrc, "
      "nicesink are missing; install gstreamer1.0-plugins-bad, gstreamer1.0-nice";
  std::size_t count = 0;
  for (std::size_t at = stderr_text.find(expected); at != std::string::npos;
       at = stderr_text.find(expected, at + 1))
    ++count;
  if (count != 1) {
    std::printf("FAILED: one line names the missing elements and packages (%zu found)\n", count);
    ++failures;
  }
  // An engine built without WebRTC is named too, once; one with it is not.
  const bool engine_has_webrtc =
      stderr_text.find("page has RTCPeerConnection: \"function\"") != std::string::npos;
  std::size_t engine_lines = 0;
  for (std::size_t at = stderr_text.find(morvane::webrtc::engine_without_webrtc);
       at != std::string::npos;
       at = stderr_text.find(morvane::webrtc::engine_without_webrtc, at + 1))
    ++engine_lines;
  if (engine_lines != (engine_has_webrtc ? 0u : 1u)) {
    std::printf("FAILED: the engine %s WebRTC, and %zu lines say it has none\n",
                engine_has_webrtc ? "has" : "lacks", engine_lines);
    ++failures;
  }
  return failures ? 1 : 0;
}

// The shell's lines about calls, as it logs them (passed on to standard
// error as usual).
std::vector<std::string> &call_lines() {
  static std::vector<std::string> lines;
  return lines;
}

void hear_call_lines() {
  g_log_set_handler(
      morvane::log::domain, G_LOG_LEVEL_MESSAGE,
      [](const gchar *domain, GLogLevelFlags level, const gchar *text, gpointer) {
        if (g_str_has_prefix(text, "calls (WebRTC)"))
          call_lines().emplace_back(text);
        g_log_default_handler(domain, level, text, nullptr);
      },
      nullptr);
}

// The shell as a user with the packages missing starts it: a window on the
// CRM page, with a page that starts a call: the camera, then a connection.
// Nothing is looked up, and nothing said about calls, before the call starts.
void hidden(e2e::Window &w, Server &server) {
  e2e::EveryView mock(use_mock_devices);
  if (!open_page(w, server.url("/")))
    return;
  e2e::pump(1.0);
  std::string said;
  for (const auto &line : call_lines())
    said += line + "; ";
  e2e::check(said.empty(), "nothing is said about calls before a page starts one: " + said);
  if (!allow_camera(w, server))
    return;
  e2e::eval(w.view, "window.tried = undefined; try { const a = new RTCPeerConnection();"
                    " a.createDataChannel('x'); a.createOffer().then(() => window.tried = 'offer',"
                    " e => window.tried = e.name); } catch (e) { window.tried = e.name; } true");
  std::printf("a call without the packages: %s\n", settled(w, "window.tried", 10).c_str());
  // Whether the engine has WebRTC at all, for the parent to expect its line.
  const std::string has_rtc = e2e::eval(w.view, "typeof RTCPeerConnection");
  std::fprintf(stderr, "page has RTCPeerConnection: %s\n", has_rtc.c_str());
  // The look-up runs beside the window (a first scan of the plugins may take
  // a while); its lines are written by the main loop.
  const std::size_t expected = has_rtc == "\"function\"" ? 1 : 2;
  e2e::check(e2e::wait_until([&] { return call_lines().size() >= expected; }, 90),
             "the shell has said what calls lack");
  e2e::pump(0.2); // no further line comes
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "missing_elements")
    return missing_elements(argv[0]);

  Server server;
  if (!server.listening()) {
    std::printf("precondition failed: a loopback server\n");
    return 1;
  }
  server.route("/", 200, crm_page, {{"Cache-Control", "no-store"}});
  if (mode == "loopback_call") {
    const int status = e2e::run_scenario([&](e2e::Window &w) { call_over_loopback(w, server); });
    return status == 0 && engine_without_webrtc ? 77 : status;
  }
  if (mode == "camera_denied")
    return e2e::run_scenario([&](e2e::Window &w) { camera_denied(w, server); });
  if (mode == "hidden") {
    hear_call_lines();
    return e2e::run_scenario([&](e2e::Window &w) { hidden(w, server); });
  }
  std::fprintf(stderr, "usage: calls_e2e loopback_call|camera_denied|missing_elements\n");
  return 2;
}
