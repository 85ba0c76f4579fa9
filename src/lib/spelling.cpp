#include "lib/spelling.hpp"

#include <algorithm>
#include <cctype>

namespace morvane::spelling {

namespace {

bool is_c_locale(std::string_view name) {
  return name == "C" || name == "POSIX" || name.starts_with("C.");
}

// The first of LC_ALL, LC_MESSAGES, LANG that is set and not empty.
std::string messages_locale(const LocaleVariables &vars) {
  for (const auto *var : {&vars.lc_all, &vars.lc_messages, &vars.lang}) {
    if (*var && !(*var)->empty())
      return **var;
  }
  return {};
}

bool all_of(std::string_view s, int (*pred)(int)) {
  return std::all_of(s.begin(), s.end(),
                     [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

// "ll" or "ll_TT" as dictionary names are written; nothing else.
bool is_dictionary_name(std::string_view name) {
  const auto sep = name.find('_');
  const std::string_view lang = name.substr(0, sep);
  if (lang.size() < 2 || lang.size() > 3 || !all_of(lang, islower))
    return false;
  if (sep == std::string_view::npos)
    return true;
  const std::string_view territory = name.substr(sep + 1);
  return (territory.size() == 2 && all_of(territory, isupper)) ||
         (territory.size() == 3 && all_of(territory, isdigit));
}

// "de_DE.UTF-8@euro" and "de-DE" as "de_DE"; the language in lower case and
// the territory in upper case, as dictionaries are named.
std::string normalise(std::string_view name) {
  std::string out(name.substr(0, name.find_first_of(".@")));
  bool territory = false;
  for (char &c : out) {
    if (c == '-')
      c = '_';
    if (c == '_')
      territory = true;
    else
      c = static_cast<char>(territory ? std::toupper(static_cast<unsigned char>(c))
                                      : std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool has(std::span<const std::string> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The installed dictionary for one language without a territory.
std::optional<std::string> for_language(std::string_view lang,
                                        std::span<const std::string> installed) {
  if (has(installed, lang))
    return std::string(lang);
  std::string own = std::string(lang) + '_';
  if (lang == "en") {
    own += "US";
  } else {
    for (char c : lang)
      own += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (has(installed, own))
    return own;
  std::vector<std::string> same;
  for (const auto &dict : installed) {
    if (dict.size() > lang.size() && dict.starts_with(lang) && dict[lang.size()] == '_')
      same.push_back(dict);
  }
  if (same.empty())
    return std::nullopt;
  return *std::min_element(same.begin(), same.end());
}

std::optional<std::string> for_user_language(std::string_view user,
                                             std::span<const std::string> installed) {
  const std::string name = normalise(user);
  if (!is_dictionary_name(name))
    return std::nullopt;
  const auto sep = name.find('_');
  if (sep == std::string::npos)
    return for_language(name, installed);
  if (has(installed, name))
    return name;
  const std::string lang = name.substr(0, sep);
  if (has(installed, lang))
    return lang;
  return std::nullopt;
}

} // namespace

std::vector<std::string> user_languages(const LocaleVariables &vars) {
  std::vector<std::string> out;
  const std::string locale = messages_locale(vars);
  const bool c_locale = locale.empty() || is_c_locale(locale);
  if (!c_locale && vars.language) {
    std::string_view rest = *vars.language;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && !is_c_locale(entry))
        out.emplace_back(entry);
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  if (!c_locale)
    out.push_back(locale);
  return out;
}

std::vector<std::string> dictionaries_from_files(std::span<const std::string> file_names) {
  std::vector<std::string> out;
  for (const auto &file : file_names) {
    std::string_view name = file;
    if (!name.ends_with(".dic"))
      continue;
    name.remove_suffix(4);
    if (is_dictionary_name(name))
      out.emplace_back(name);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> choose(std::span<const std::string> user_languages,
                                std::span<const std::string> installed) {
  std::vector<std::string> out;
  for (const auto &user : user_languages) {
    auto dict = for_user_language(user, installed);
    if (dict && !has(out, *dict))
      out.push_back(std::move(*dict));
  }
  if (out.empty()) {
    if (auto english = for_language("en", installed))
      out.push_back(std::move(*english));
  }
  return out;
}

} // namespace morvane::spelling
