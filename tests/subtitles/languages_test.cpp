/*
 * Checks that iso639_2 and languageName map a language tag to a three-letter code and a name,
 * falling back to und and to the tag itself when the tag is not recognised.
 */
#include "subtitles/languages.h"

#include <gtest/gtest.h>

namespace quillix::subtitles {
namespace {

struct LanguageCase {
  const char* tag;
  const char* code;
  const char* name;
};

TEST(Languages, NameTheCodeAndLanguageOfATag) {
  // Region and script subtags, underscores and letter case are ignored, and older codes such as
  // ger and cze map to deu and ces; yue keeps its code but shows the tag as its name, and
  // malformed tags give und.
  const LanguageCase cases[] = {
      {"en", "eng", "English"},
      {"en-GB", "eng", "English"},
      {"EN_us", "eng", "English"},
      {"pt-BR", "por", "Portuguese"},
      {"zh-Hant-TW", "zho", "Chinese"},
      {"de", "deu", "German"},
      {"ger", "deu", "German"},
      {"fre", "fra", "French"},
      {"chi", "zho", "Chinese"},
      {"cze", "ces", "Czech"},
      {"deu", "deu", "German"},
      {"ES-419", "spa", "Spanish"},
      {"nl", "nld", "Dutch"},
      {"zu", "zul", "Zulu"},
      {"aa", "aar", "Afar"},
      {"iw", "heb", "Hebrew"},
      {"yue-HK", "yue", "yue-HK"},
      {"und", "und", "und"},
      {"qq", "und", "qq"},
      {"", "und", ""},
      {"e", "und", "e"},
      {"engl", "und", "engl"},
      {"e1", "und", "e1"},
      {"-en", "und", "-en"},
      {"<b>x</b>", "und", "<b>x</b>"},
  };
  for (const LanguageCase& c : cases) {
    EXPECT_EQ(iso639_2(c.tag), c.code) << c.tag;
    EXPECT_EQ(languageName(c.tag), c.name) << c.tag;
  }
}

}  // namespace
}  // namespace quillix::subtitles
