// Owning references to GObjects and GLib values for the GTK backend.
#pragma once

#include <glib-object.h>

#include <memory>

namespace morvane::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object)
      g_object_unref(object);
  }
};

// Owns one reference to a GObject; releases it when dropped.
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns (for example from a *_new call).
template <class T> GObjectPtr<T> adopt(T *object) { return GObjectPtr<T>(object); }

// Adds a reference of our own to an object someone else owns.
template <class T> GObjectPtr<T> retain(T *object) {
  return GObjectPtr<T>(object ? static_cast<T *>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GBytesUnref {
  void operator()(GBytes *bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
  void operator()(GError *error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Connects a C++ callable to a signal. The callable lives as long as the
// connection and is destroyed with it. Callables must not throw: nothing may
// unwind through GLib's C frames.
template <class Signature> struct SignalThunk;

template <class R, class Instance, class... Args> struct SignalThunk<R(Instance *, Args...)> {
  template <class F> static gulong connect(gpointer instance, const char *signal, F &&fn) {
    using Fn = std::decay_t<F>;
    auto *heap = new Fn(std::forward<F>(fn));
    auto trampoline = +[](Instance *self, Args... args, gpointer data) -> R {
      return (*static_cast<Fn *>(data))(self, args...);
    };
    return g_signal_connect_data(
        instance, signal, G_CALLBACK(trampoline), heap,
        [](gpointer data, GClosure *) { delete static_cast<Fn *>(data); }, GConnectFlags(0));
  }
};

template <class Signature, class F>
gulong connect_signal(gpointer instance, const char *signal, F &&fn) {
  return SignalThunk<Signature>::connect(instance, signal, std::forward<F>(fn));
}

} // namespace morvane::gtk
