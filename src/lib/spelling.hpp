// Which languages the engine checks the spelling of: the user's languages,
// from the locale variables, mapped to the dictionaries installed on the
// machine. Pure functions; the backend reads the environment and lists the
// dictionary folders.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::spelling {

// The locale variables as the process sees them; nothing for one not set.
struct LocaleVariables {
  std::optional<std::string> language;    // LANGUAGE: a colon-separated list
  std::optional<std::string> lc_all;      // LC_ALL
  std::optional<std::string> lc_messages; // LC_MESSAGES
  std::optional<std::string> lang;        // LANG
};

// The user's languages, most preferred first, in the C library's order: the
// entries of LANGUAGE, then the messages locale (the first set and non-empty
// of LC_ALL, LC_MESSAGES, LANG). LANGUAGE counts only when that locale is not
// C or POSIX (the C library ignores it then too). Entries are as written
// ("de_DE.UTF-8", "pt_BR", "fr"); C, POSIX and empty entries are left out.
std::vector<std::string> user_languages(const LocaleVariables &vars);

// The dictionary names among the file names of a hunspell dictionary folder:
// "de_DE.dic" gives "de_DE". Only names of the form "ll" or "ll_TT" (two or
// three lower-case letters, then two upper-case letters or three digits) are
// taken: hyphenation and thesaurus files and other variants are not
// languages the engine can be given. Sorted, each once.
std::vector<std::string> dictionaries_from_files(std::span<const std::string> file_names);

// The dictionaries to check with, most preferred first, each once. A user
// language is first stripped of its codeset and modifier ("de_DE.UTF-8@euro"
// is "de_DE"; "de-DE" is read as "de_DE"), then:
//  - with a territory ("pt_BR"): that dictionary, else one of the bare
//    language ("pt"); never another territory's, whose spelling differs;
//  - without one ("de"): that dictionary, else the language's own territory
//    ("de_DE"; "en_US" for English), else the first installed of the
//    language ("de_AT").
// When no user language has a dictionary, English (en_US, else another
// English one) when installed; else nothing, and spell checking stays off.
std::vector<std::string> choose(std::span<const std::string> user_languages,
                                std::span<const std::string> installed);

} // namespace morvane::spelling
