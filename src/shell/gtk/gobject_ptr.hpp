// Owners for the GTK backend: the engine's reference-counted values, and
// signal connections that own their C++ handlers.
#pragma once

#include "base/glib_ptr.hpp"
#include "base/log.hpp"

#include <webkit/webkit.h>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>

namespace morvane::gtk {

// The GLib owners are the core's (lib/glib_ptr.hpp), named here too.
using morvane::adopt;
using morvane::callback_data;
using morvane::destroy_callback_data;
using morvane::ErrorSlot;
using morvane::GBytesPtr;
using morvane::GCharPtr;
using morvane::GErrorPtr;
using morvane::GObjectPtr;
using morvane::GUriPtr;
using morvane::GVariantPtr;
using morvane::retain;
using morvane::take_callback_data;

// The engine's owners.
using UserScriptPtr = std::unique_ptr<WebKitUserScript, Release<&webkit_user_script_unref>>;
using ContentFilterPtr =
    std::unique_ptr<WebKitUserContentFilter, Release<&webkit_user_content_filter_unref>>;

// Connects a C++ callable to a signal. The callable lives as long as the
// connection and is destroyed with it. Nothing may unwind through GLib's C
// frames: what the callable throws is caught here, logged with the signal's
// name, and the signal gets the return type's zero value (FALSE: "not
// handled", so the engine's default applies).
template <class Signature> struct SignalThunk;

template <class R, class Instance, class... Args> struct SignalThunk<R(Instance *, Args...)> {
  template <class F> static gulong connect(gpointer instance, const char *signal, F &&fn) {
    using Fn = std::decay_t<F>;
    struct Handler {
      Fn fn;
      // Interned: still there should the handler's own call disconnect it.
      const char *signal;
    };
    auto trampoline = +[](Instance *self, Args... args, gpointer data) -> R {
      auto *handler = static_cast<Handler *>(data);
      const char *signal_name = handler->signal;
      try {
        return handler->fn(self, args...);
      } catch (...) {
        try {
          log::exception_fault(std::string("a handler of the signal \"") + signal_name + "\"");
        } catch (...) {
        }
      }
      if constexpr (!std::is_void_v<R>)
        return R{};
    };
    return g_signal_connect_data(
        instance, signal, G_CALLBACK(trampoline),
        callback_data<Handler>(Handler{std::forward<F>(fn), g_intern_string(signal)}),
        [](gpointer data, GClosure *) { destroy_callback_data<Handler>(data); }, GConnectFlags(0));
  }
};

template <class Signature, class F>
gulong connect_signal(gpointer instance, const char *signal, F &&fn) {
  return SignalThunk<Signature>::connect(instance, signal, std::forward<F>(fn));
}

} // namespace morvane::gtk
