// The subtitle choice as the job store, `quillix-cli --subtitles` and the offer give it: its text
// form read and written, which tracks it takes, and where an offer starts from.
#include "base/subtitle_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillix {
namespace {

TEST(SubtitleChoice, ReadsOnlyItsOwnTextFormAndWritesItBack) {
  // Thirty-two distinct languages, the most a choice holds: a repeat of one of them is dropped,
  // while a thirty-third language refuses the whole text.
  const std::string longest =
      "en,fr,de,it,es,pt,nl,sv,da,fi,no,is,pl,cs,sk,hu,ro,bg,el,tr,ru,uk,ar,he,fa,hi,bn,"
      "ta,zh,ja,ko,vi";
  // A single tag may have 16 characters but not 17; "none" and "all" count only in lower case and
  // alone.
  const struct {
    std::string text;
    std::optional<std::string> written;  // nothing: not a choice
  } cases[] = {
      {"none", "none"},
      {"all", "all"},
      {"fr", "fr"},
      {"EN,pt-BR", "en,pt-br"},
      {"en,EN,fr", "en,fr"},
      {"zh-Hant-TW,und", "zh-hant-tw,und"},
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {longest, longest},
      {longest + ",en", longest},
      {longest + ",th", std::nullopt},
      {"abcdefghijklmnopq", std::nullopt},
      {"", std::nullopt},
      {"en,", std::nullopt},
      {",en", std::nullopt},
      {"en,,fr", std::nullopt},
      {"en, fr", std::nullopt},
      {"en_GB", std::nullopt},
      {"-en", std::nullopt},
      {"en-", std::nullopt},
      {"en--gb", std::nullopt},
      {"none,en", std::nullopt},
      {"en,all", std::nullopt},
      {"None", std::nullopt},
      {"ALL", std::nullopt},
      {"fr\n", std::nullopt},
      {"fr\xC3\xA9", std::nullopt},
      {std::string("fr\0de", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<SubtitleChoice> choice = parseSubtitleChoice(c.text);
    ASSERT_EQ(choice.has_value(), c.written.has_value()) << c.text;
    if (!choice) continue;
    // An accepted choice writes its tags in lower case, with repeats dropped whatever their case,
    // and keeps their first order.
    EXPECT_EQ(choice->text(), *c.written) << c.text;
    // Its written form parses back to an equal choice.
    EXPECT_EQ(parseSubtitleChoice(choice->text()), choice) << c.text;
  }
  EXPECT_TRUE(parseSubtitleChoice("none")->none());
  EXPECT_FALSE(parseSubtitleChoice("all")->none());
}

TEST(SubtitleChoice, TakesTracksOfAChosenLanguageWhateverMoreTheirTagsSay) {
  const struct {
    const char* choice;
    const char* track;
    bool wanted;
  } cases[] = {
      {"en", "en", true},     {"en", "EN", true},        {"en", "en-GB", true},
      {"en", "en_US", true},  {"en", "eng", false},      {"en", "e", false},
      {"en", "", false},      {"en", "fr", false},       {"en-gb", "en-GB", true},
      {"en-gb", "en", false}, {"en-gb", "en-US", false}, {"fr,de", "de-AT", true},
      {"fr,de", "it", false}, {"all", "und", true},      {"all", "", true},
      {"none", "en", false},  {"und", "und", true},      {"pt-br", "pt-BR-x-sdh", true},
  };
  // A track is taken when its tag, compared without case, equals a chosen tag or starts with one
  // followed by '-' or '_'; so en takes en_US but not eng, en-gb does not take plain en, all takes
  // even an empty tag and none takes nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(parseSubtitleChoice(c.choice)->wants(c.track), c.wanted) << c.choice << " takes " << c.track;
  }
}

TEST(SubtitleChoice, AnOfferStartsFromTheLocalesLanguageWhenOneOfItsTracksIsOffered) {
  const std::vector<std::string> offered = {"en-GB", "FR", "und"};
  const struct {
    const char* locale;
    const char* ownLanguage;  // localeSubtitles
    const char* preselected;  // with the tracks above on offer
  } cases[] = {
      {"en_US.UTF-8", "en", "en"},   {"fr_CA", "fr", "fr"},      {"fr", "fr", "fr"},
      {"de_AT.UTF-8", "de", "none"}, {"FR_fr@euro", "fr", "fr"}, {"ast_ES.UTF-8", "ast", "none"},
      {"C", "none", "none"},         {"POSIX", "none", "none"},  {"C.UTF-8", "none", "none"},
      {"", "none", "none"},          {"e_X", "none", "none"},    {"engl_US", "none", "none"},
      {"e1_GB", "none", "none"},     {"und", "und", "und"},
  };
  // The locale's language is its letters before '_', '.' or '@', lower-cased, and only two or
  // three letters count: C, POSIX, an empty locale, one letter, four letters or a digit give none.
  for (const auto& c : cases) {
    EXPECT_EQ(localeSubtitles(c.locale).text(), c.ownLanguage) << c.locale;
    // The offer starts from that language only when some offered track is one it takes, as en-GB
    // is for en and FR for fr; de, not offered, gives none.
    EXPECT_EQ(preselectedSubtitles(offered, c.locale).text(), c.preselected) << c.locale;
  }
  // With no tracks offered, nothing is preselected.
  EXPECT_TRUE(preselectedSubtitles({}, "en_US.UTF-8").none());
}

TEST(PageTextTrack, IsAcceptedOnlyWithAWebAddressAndFieldsWithinTheirBounds) {
  const PageTextTrack good{"https://media.test/subs/en.vtt?token=1", "en", "English", true};
  // Copies the accepted track and applies one change, so each case differs from an accepted track
  // in a single field.
  const auto with = [&good](auto change) {
    PageTextTrack track = good;
    change(track);
    return track;
  };
  const struct {
    const char* name;
    PageTextTrack track;
    bool accepted;
  } cases[] = {
      {"as a page names it", good, true},
      {"http, upper case", with([](auto& t) { t.url = "HTTP://media.test/en.vtt"; }), true},
      {"URL of the bound", with([](auto& t) { t.url = "http://h/" + std::string(8192 - 9, 'a'); }), true},
      {"URL beyond it", with([](auto& t) { t.url = "http://h/" + std::string(8192 - 8, 'a'); }), false},
      {"a file", with([](auto& t) { t.url = "file:///etc/passwd"; }), false},
      {"a data URL", with([](auto& t) { t.url = "data:text/vtt,WEBVTT"; }), false},
      {"relative", with([](auto& t) { t.url = "/subs/en.vtt"; }), false},
      {"no host", with([](auto& t) { t.url = "http:///en.vtt"; }), false},
      {"scheme alone", with([](auto& t) { t.url = "https://"; }), false},
      {"a blank", with([](auto& t) { t.url = "http://media.test/a b.vtt"; }), false},
      {"a line break", with([](auto& t) { t.url = "http://media.test/a.vtt\r\nX: y"; }), false},
      {"language of the bound", with([](auto& t) { t.language = std::string(64, 'x'); }), true},
      {"language beyond it", with([](auto& t) { t.language = std::string(65, 'x'); }), false},
      {"language with a control", with([](auto& t) { t.language = "en\x1b"; }), false},
      {"label of the bound, blanks and UTF-8", with([](auto& t) { t.label = std::string(254, ' ') + "\xC3\xA9"; }),
       true},
      {"label beyond it", with([](auto& t) { t.label = std::string(257, 'x'); }), false},
      {"label with DEL", with([](auto& t) { t.label = "English\x7F"; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAcceptablePageTextTrack(c.track), c.accepted) << c.name;
}

}  // namespace
}  // namespace quillix
