// Owners of GLib values and GObjects: each releases what it holds when
// dropped, so no reference is paired with its release by hand. The GTK
// backend adds its toolkit's and engine's owners in shell/gtk/gobject_ptr.hpp.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <utility>

namespace morvane {

// A deleter calling `release` on what it holds; null is left alone.
template <auto release> struct Release {
  template <class T> void operator()(T *value) const {
    if (value)
      release(value);
  }
};

using GCharPtr = std::unique_ptr<char, Release<&g_free>>;
using GStrvPtr = std::unique_ptr<char *, Release<&g_strfreev>>;
using GBytesPtr = std::unique_ptr<GBytes, Release<&g_bytes_unref>>;
using GErrorPtr = std::unique_ptr<GError, Release<&g_error_free>>;
using GUriPtr = std::unique_ptr<GUri, Release<&g_uri_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, Release<&g_variant_unref>>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, Release<&g_key_file_unref>>;

// Owns one reference to a GObject; releases it when dropped.
template <class T> using GObjectPtr = std::unique_ptr<T, Release<&g_object_unref>>;

// Takes over a reference the caller owns (for example from a *_new call).
template <class T> GObjectPtr<T> adopt(T *object) { return GObjectPtr<T>(object); }

// Adds a reference of our own to an object someone else owns.
template <class T> GObjectPtr<T> retain(T *object) {
  return GObjectPtr<T>(object ? static_cast<T *>(g_object_ref(object)) : nullptr);
}

// Data handed to a C callback or a destroy notify: `callback_data` makes it and
// lets go of it, `take_callback_data` (in the callback) or
// `destroy_callback_data<T>` (as the GDestroyNotify) takes it back.
template <class T, class... Args> gpointer callback_data(Args &&...args) {
  return std::make_unique<T>(std::forward<Args>(args)...).release();
}
template <class T> std::unique_ptr<T> take_callback_data(gpointer data) {
  return std::unique_ptr<T>(static_cast<T *>(data));
}
template <class T> void destroy_callback_data(gpointer data) { take_callback_data<T>(data); }

// Where a GLib call reports its error: pass `error.out()`, then test `error`.
class ErrorSlot {
public:
  GError **out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  const GError *get() const { return raw_; }
  const char *message() const { return raw_ ? raw_->message : ""; }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot &) = delete;
  ErrorSlot &operator=(const ErrorSlot &) = delete;
  ~ErrorSlot() {
    if (raw_)
      g_error_free(raw_);
  }

private:
  GError *raw_ = nullptr;
};

} // namespace morvane
