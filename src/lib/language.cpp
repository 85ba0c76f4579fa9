#include "lib/language.hpp"

#include "base/glib_ptr.hpp"
#include "base/i18n.hpp"

#include <cstring>

namespace morvane::language {

std::string format(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[i + 1];
    if (c == '%') {
      out += '%';
      ++i;
    } else if (c == 's') {
      if (next < args.size())
        out += args.begin()[next];
      ++next;
      ++i;
    } else if (c >= '1' && c <= '9' && i + 3 < text.size() && text[i + 2] == '$' &&
               text[i + 3] == 's') {
      const std::size_t n = std::size_t(c - '1');
      if (n < args.size())
        out += args.begin()[n];
      i += 3;
    } else {
      out += '%';
    }
  }
  return out;
}

std::string locale_for_sentence(std::string_view msgid, std::string_view shown,
                                std::string_view messages_locale) {
  if (messages_locale.empty() || shown == msgid)
    return "C";
  return std::string(messages_locale);
}

std::string messages_locale() {
  const char *current = std::setlocale(LC_MESSAGES, nullptr);
  return current && *current ? current : "C";
}

Sentence translate(const char *msgid) {
  const char *shown = _(msgid);
  return Sentence{shown, locale_for_sentence(msgid, shown, messages_locale())};
}

ScopedLocale::ScopedLocale(const std::string &locale) {
  made_ = newlocale(LC_ALL_MASK, locale.c_str(), locale_t(0));
  if (made_ != locale_t(0))
    previous_ = uselocale(made_);
}

ScopedLocale::~ScopedLocale() {
  if (made_ == locale_t(0))
    return;
  uselocale(previous_);
  freelocale(made_);
}

std::string system_reason(int error, const std::string &locale) {
  // strerror_l, not g_strerror: GLib keeps the first text it made for each
  // number, in whatever language that was.
  const locale_t loc = newlocale(LC_ALL_MASK, locale.c_str(), locale_t(0));
  if (loc == locale_t(0))
    return std::strerror(error);
  std::string text = strerror_l(error, loc);
  freelocale(loc);
  return text;
}

std::string size_text(std::uint64_t bytes, const std::string &locale) {
  const ScopedLocale scoped(locale);
  return GCharPtr(g_format_size(bytes)).get();
}

} // namespace morvane::language
