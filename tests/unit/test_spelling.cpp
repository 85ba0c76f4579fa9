#include "lib/spelling.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace spelling = morvane::spelling;
using List = std::vector<std::string>;
using Var = std::optional<std::string>;

TEST(Spelling, UserLanguagesFollowTheCLibraryOrder) {
  const struct {
    const char *what;
    spelling::LocaleVariables vars;
    List expected;
  } cases[] = {
      {"LANG alone", {{}, {}, {}, "de_DE.UTF-8"}, {"de_DE.UTF-8"}},
      {"LC_ALL over LC_MESSAGES over LANG",
       {{}, "fr_FR.UTF-8", "de_DE.UTF-8", "it_IT.UTF-8"},
       {"fr_FR.UTF-8"}},
      {"LC_MESSAGES over LANG", {{}, {}, "de_DE.UTF-8", "it_IT.UTF-8"}, {"de_DE.UTF-8"}},
      {"an empty LC_ALL does not count", {{}, "", {}, "it_IT.UTF-8"}, {"it_IT.UTF-8"}},
      {"LANGUAGE first, then the locale",
       {"pt_BR:fr", {}, {}, "de_DE.UTF-8"},
       {"pt_BR", "fr", "de_DE.UTF-8"}},
      {"empty LANGUAGE entries skipped", {"::fr::", {}, {}, "de_DE"}, {"fr", "de_DE"}},
      {"LANGUAGE ignored under the C locale", {"fr", {}, {}, "C"}, {}},
      {"LANGUAGE ignored under C.UTF-8", {"fr", "C.UTF-8", {}, "de_DE"}, {}},
      {"LANGUAGE ignored with no locale at all", {"fr", {}, {}, {}}, {}},
      {"POSIX is no language", {{}, {}, {}, "POSIX"}, {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(spelling::user_languages(c.vars), c.expected) << c.what;
}

TEST(Spelling, DictionariesFromTheFolderListing) {
  const List files = {"en_US.dic",       "en_US.aff",       "de_DE.dic",       "de_DE.dic",
                      "hyph_de_DE.dic",  "th_en_US_v2.dat", "es_419.dic",      "fr.dic",
                      "en_US-large.dic", "README",          "de_DE_frami.dic", "Xx_YY.dic"};
  EXPECT_EQ(spelling::dictionaries_from_files(files), (List{"de_DE", "en_US", "es_419", "fr"}));
}

TEST(Spelling, UserLanguagesMapToInstalledDictionaries) {
  const List many = {"de_AT", "de_CH", "de_DE", "en_GB", "en_US", "fr", "pt_BR", "pt_PT"};
  const struct {
    const char *what;
    List user;
    List installed;
    List expected;
  } cases[] = {
      {"codeset and modifier stripped", {"de_DE.UTF-8@euro"}, many, {"de_DE"}},
      {"engine-style tag", {"de-de"}, many, {"de_DE"}},
      {"Brazilian kept apart from European Portuguese", {"pt_BR.UTF-8"}, many, {"pt_BR"}},
      {"European kept apart from Brazilian Portuguese", {"pt_PT.UTF-8"}, many, {"pt_PT"}},
      {"no other territory's dictionary", {"pt_BR"}, {"pt_PT"}, {}},
      {"a territory falls back to the bare language", {"fr_CA.UTF-8"}, many, {"fr"}},
      {"a bare language takes its own territory", {"de"}, many, {"de_DE"}},
      {"bare English is American", {"en"}, many, {"en_US"}},
      {"else the first of the language", {"de"}, {"de_CH", "de_AT"}, {"de_AT"}},
      {"a bare dictionary first", {"fr"}, {"fr_FR", "fr"}, {"fr"}},
      {"all the user's languages in order, each once",
       {"pt_BR", "de_DE.UTF-8", "de", "fr_FR"},
       many,
       {"pt_BR", "de_DE", "fr"}},
      {"the unmatched left out", {"nl_NL", "de_DE"}, many, {"de_DE"}},
      {"English when none matches", {"nl_NL.UTF-8"}, many, {"en_US"}},
      {"another English when no American", {"nl_NL"}, {"en_GB", "de_DE"}, {"en_GB"}},
      {"English for the C locale", {}, {"de_DE", "en_US"}, {"en_US"}},
      {"British kept when the user asks for it", {"en_GB.UTF-8"}, many, {"en_GB"}},
      {"nothing without an English dictionary", {"nl_NL"}, {"de_DE", "fr"}, {}},
      {"nothing without any dictionary", {"de_DE.UTF-8"}, {}, {}},
      {"garbage is no language", {"../../etc", "x", "de_DE.UTF-8"}, many, {"de_DE"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(spelling::choose(c.user, c.installed), c.expected) << c.what;
}

} // namespace
