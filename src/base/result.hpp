// The one way a fallible call between modules reports its outcome: a
// `Result<T, E>` holds either the value or the error, and `Result<void, E>`
// holds nothing or the error. Exceptions may be used inside a module, but they
// are turned into a Result where its functions are called from another, and
// are caught before they could reach a C callback (GLib, GTK, WebKit).
//
// Access is checked: `value()` of a result that holds an error, or `error()`
// of one that holds a value, is a fault of the caller. It writes what was
// asked for and the error it found to standard error and aborts, in every
// build (no undefined behaviour, and no exception that could be caught by
// mistake or unwind through a C frame).
#pragma once

#include "base/glib_ptr.hpp"

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace morvane {

// An error crossing a module boundary: what kind of failure it is, and a
// message for people. `debug()` is its diagnostic form, used in fatal reports;
// `message` alone is its display form.
struct Error {
  std::string kind;
  std::string message;

  // Rendered as Kind("message"), the message escaped as a C string literal.
  std::string debug() const {
    const GCharPtr escaped(g_strescape(message.c_str(), nullptr));
    return kind + "(\"" + escaped.get() + "\")";
  }
};

namespace result_detail {

// Ends the process for a checked access that does not match what the result
// holds. The error, when it can be described, is part of the report.
template <class E> [[noreturn]] void bad_access(const char *what, const E *error) noexcept {
  std::fprintf(stderr, "morvane::Result: %s\n", what);
  if constexpr (requires(const E &e) {
                  { e.debug() } -> std::convertible_to<std::string>;
                }) {
    if (error)
      std::fprintf(stderr, "  the error it holds: %s\n", error->debug().c_str());
  } else if constexpr (requires(const E &e) {
                         { e.error.debug() } -> std::convertible_to<std::string>;
                       }) {
    if (error)
      std::fprintf(stderr, "  the error it holds: %s\n", error->error.debug().c_str());
  }
  std::fflush(stderr);
  std::abort();
}

} // namespace result_detail

template <class T, class E = Error> class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, std::remove_cv_t<E>>,
                "a result's value and error types must differ");

public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T &value() & { return checked_value(*this); }
  const T &value() const & { return checked_value(*this); }
  T &&value() && { return std::move(checked_value(*this)); }

  const E &error() const & { return checked_error(*this); }
  E &&error() && { return std::move(checked_error(*this)); }

private:
  // The checks of value() and error(), for const and non-const results alike.
  template <class Self> static auto &checked_value(Self &self) {
    if (!self.ok())
      result_detail::bad_access("value() called on a result that holds an error",
                                std::get_if<1>(&self.state_));
    return std::get<0>(self.state_);
  }
  template <class Self> static auto &checked_error(Self &self) {
    if (self.ok())
      result_detail::bad_access<E>("error() called on a result that holds a value", nullptr);
    return std::get<1>(self.state_);
  }

  std::variant<T, E> state_;
};

// Success with nothing to return, or the error.
template <class E> class [[nodiscard]] Result<void, E> {
public:
  Result() = default;
  Result(E error) : error_(std::in_place, std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Checked like the value of other results: a no-op on success.
  void value() const {
    if (!ok())
      result_detail::bad_access("value() called on a result that holds an error", &*error_);
  }

  const E &error() const & {
    check_error();
    return *error_;
  }
  E &&error() && {
    check_error();
    return std::move(*error_);
  }

private:
  void check_error() const {
    if (ok())
      result_detail::bad_access<E>("error() called on a result that holds no error", nullptr);
  }

  std::optional<E> error_;
};

} // namespace morvane
