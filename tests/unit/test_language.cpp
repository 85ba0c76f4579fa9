// One language per message: which locale the numbers and reasons inside a
// sentence take, the placeholders of translated sentences, and where the
// catalogues are read from.
#include "app/locale_dir.hpp"
#include "lib/language.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace morvane {
namespace {

struct SentenceCase {
  const char *name;
  const char *msgid;
  const char *shown;
  const char *messages_locale;
  const char *expected;
};

TEST(LocaleForSentence, FollowsTheLanguageTheSentenceCameOutIn) {
  const SentenceCase cases[] = {
      {"translated: the user's locale", "Failed: %s", "Fehlgeschlagen: %s", "de_DE.UTF-8",
       "de_DE.UTF-8"},
      {"translated, French", "%s of %s", "%s sur %s", "fr_FR.UTF-8", "fr_FR.UTF-8"},
      // No catalogue for Spanish: the sentence stays English, so must its reason.
      {"untranslated in another language: C", "Failed: %s", "Failed: %s", "es_ES.UTF-8", "C"},
      {"untranslated in German (a text missing from the catalogue): C", "%s of %s", "%s of %s",
       "de_DE.UTF-8", "C"},
      {"English locale: C, which writes English", "Saved", "Saved", "en_US.UTF-8", "C"},
      {"the C locale", "Saved", "Saved", "C", "C"},
      {"no locale reported", "Saved", "Gespeichert", "", "C"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(language::locale_for_sentence(c.msgid, c.shown, c.messages_locale), c.expected)
        << c.name;
}

TEST(LocaleForSentence, AnEnglishSentenceCarriesAnEnglishReasonAndSize) {
  // In the C locale these are what an untranslated sentence gets, whatever
  // the process's own locale.
  EXPECT_EQ(language::system_reason(ENOTDIR, "C"), "Not a directory");
  EXPECT_EQ(language::size_text(187500, "C"),
            "187.5\u00a0kB"); // GLib keeps number and unit together
  // A locale that cannot be loaded leaves the text as the C library gives it.
  EXPECT_FALSE(language::system_reason(ENOTDIR, "xx_NOWHERE.UTF-8").empty());
  EXPECT_EQ(language::size_text(2000000, "xx_NOWHERE.UTF-8"), "2.0\u00a0MB");
}

TEST(Format, FillsPlaceholdersInOrderOrByNumber) {
  const struct {
    const char *format;
    const char *expected;
  } cases[] = {
      {"%s of %s", "1 kB of 2 kB"},    {"%2$s, then %1$s", "2 kB, then 1 kB"},
      {"100%% of %s", "100% of 1 kB"}, {"no placeholder", "no placeholder"},
      {"%s %s %s", "1 kB 2 kB "}, // a missing argument is left out, not read past
      {"trailing %", "trailing %"},    {"%d stays", "%d stays"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(language::format(c.format, "1 kB", "2 kB"), c.expected) << c.format;
  // An argument that looks like a placeholder is not expanded again.
  EXPECT_EQ(language::format("%s wants", "%s.example"), "%s.example wants");
}

TEST(LocaleDir, BuildTreeProgramsReadTheBuildTreesCatalogues) {
  const auto exists = [](const std::string &p) {
    return p == "/opt/crm/share/locale" || p == "/usr/share/locale";
  };
  const struct {
    const char *name;
    const char *exe;
    const char *expected;
  } cases[] = {
      {"in the build tree", "/src/build/test/src/morvane-crm", "/src/build/test/locale"},
      {"deeper in the build tree", "/src/build/test/tests/e2e/shell", "/src/build/test/locale"},
      {"a sibling folder with the same prefix is not the tree", "/src/build/test2/morvane-crm",
       "/usr/local/share/locale"},
      {"installed under another prefix", "/opt/crm/bin/morvane-crm", "/opt/crm/share/locale"},
      {"packaged under /usr", "/usr/bin/morvane-crm", "/usr/share/locale"},
      {"nothing beside it: the configured folder", "/home/u/bin/morvane-crm",
       "/usr/local/share/locale"},
      {"executable not known", "", "/usr/local/share/locale"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(locale_dir_for(c.exe, "/src/build/test", "/src/build/test/locale", "share/locale",
                             "/usr/local/share/locale", +exists),
              c.expected)
        << c.name;
}

} // namespace
} // namespace morvane
