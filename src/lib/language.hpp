// One language per message: the shell's sentences come from its catalogue,
// and the numbers, sizes and system reasons inside them must be written in
// the same language as the sentence, not in whatever the C library's locale
// would give them.
#pragma once

#include <clocale>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <locale.h>

namespace morvane::language {

// `format` with each "%s" replaced by the next of `args` ("%1$s", "%2$s"
// take them by number, for translations that change the order; "%%" is "%").
std::string format(std::string_view format, std::initializer_list<std::string_view> args);
template <typename... Args> std::string format(std::string_view text, const Args &...args) {
  return format(text, {std::string_view(args)...});
}

// The locale that numbers, sizes and system reasons inside a sentence are
// written in. `msgid` is the sentence's English original, `shown` what the
// catalogue gave for it, `messages_locale` the C library's LC_MESSAGES. A
// translated sentence takes the user's locale; a sentence the catalogue left
// in English (a language the shell has no translation for) takes "C", so that
// "Failed: …" is not followed by a German reason.
std::string locale_for_sentence(std::string_view msgid, std::string_view shown,
                                std::string_view messages_locale);

// The C library's current LC_MESSAGES ("C" when none is set).
std::string messages_locale();

// A sentence of the shell's, translated, with the locale its numbers and
// reasons are written in. `msgid` is marked with N_() where it is written.
struct Sentence {
  const char *text;
  std::string locale;
};
Sentence translate(const char *msgid);

// For its lifetime, the calling thread formats in `locale` (numbers, sizes,
// GLib's and the C library's messages); the thread's locale is unchanged when
// `locale` cannot be loaded.
class ScopedLocale {
public:
  explicit ScopedLocale(const std::string &locale);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale &) = delete;
  ScopedLocale &operator=(const ScopedLocale &) = delete;

private:
  locale_t made_ = locale_t(0);
  locale_t previous_ = locale_t(0);
};

// The system's reason for the error number `error`, in `locale`.
std::string system_reason(int error, const std::string &locale);

// A file size as the desktop writes it ("187.5 kB"), in `locale`.
std::string size_text(std::uint64_t bytes, const std::string &locale);

} // namespace morvane::language
