#include "shell/gtk/hidden_page.hpp"

#include "base/log.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace morvane::gtk {

namespace {

constexpr const char *hidden_key = "morvane-hidden-page";

struct Held {
  std::function<void()> release;
  std::function<void()> drop;
};

// A hidden view's state, owned by the view.
struct HiddenPage {
  bool hidden = true;
  std::vector<Held> held;

  HiddenPage() = default;
  HiddenPage(const HiddenPage &) = delete;
  HiddenPage &operator=(const HiddenPage &) = delete;

  // The view goes: nothing held reaches the user.
  ~HiddenPage() {
    for (Held &h : held) {
      if (h.drop)
        log::at_c_entry("dropping what a hidden page asked for", [&] { h.drop(); });
    }
  }
};

HiddenPage *state_of(WebKitWebView *view) {
  return static_cast<HiddenPage *>(g_object_get_data(G_OBJECT(view), hidden_key));
}

} // namespace

void hide_page(WebKitWebView *view) {
  if (HiddenPage *page = state_of(view)) {
    page->hidden = true;
    return;
  }
  g_object_set_data_full(G_OBJECT(view), hidden_key, callback_data<HiddenPage>(),
                         destroy_callback_data<HiddenPage>);
}

void show_page(WebKitWebView *view) {
  HiddenPage *page = state_of(view);
  if (!page || !page->hidden)
    return;
  page->hidden = false;
  // What runs may ask again (and is then no longer held): the list is taken first.
  std::vector<Held> held = std::exchange(page->held, {});
  for (Held &h : held)
    log::at_c_entry("showing what a hidden page asked for", [&] { h.release(); });
}

bool page_hidden(WebKitWebView *view) {
  const HiddenPage *page = state_of(view);
  return page && page->hidden;
}

bool hold_while_hidden(WebKitWebView *view, handover::HiddenAsk ask, std::function<void()> release,
                       std::function<void()> drop) {
  HiddenPage *page = state_of(view);
  if (!page || !page->hidden ||
      handover::while_hidden(ask) != handover::HiddenAnswer::WaitsUntilShown)
    return false;
  page->held.push_back(Held{std::move(release), std::move(drop)});
  return true;
}

void hold_hidden_dialogs(WebKitWebView *view) {
  connect_signal<gboolean(WebKitWebView *, WebKitScriptDialog *)>(
      view, "script-dialog", [](WebKitWebView *v, WebKitScriptDialog *dialog) -> gboolean {
        // A page's "leave this page?" comes only from the shown view, which
        // the close guard answers.
        if (webkit_script_dialog_get_dialog_type(dialog) ==
            WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
          return FALSE;
        // The engine waits for a dialog kept by reference until it is closed.
        auto kept = std::shared_ptr<WebKitScriptDialog>(webkit_script_dialog_ref(dialog),
                                                        webkit_script_dialog_unref);
        return hold_while_hidden(
            v, handover::HiddenAsk::ScriptDialog,
            // Shown (the view is alive while it is shown): the signal again,
            // now answered by the engine's own dialog in the view.
            [kept, v] {
              gboolean handled = FALSE;
              g_signal_emit_by_name(v, "script-dialog", kept.get(), &handled);
            },
            // Gone unseen: dismissed, as the engine does for a dialog nobody shows.
            [kept] { webkit_script_dialog_close(kept.get()); });
      });
}

} // namespace morvane::gtk
