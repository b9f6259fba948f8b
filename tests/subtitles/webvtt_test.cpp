/*
 * Checks the WebVTT reader, its cue-text normalizer and the WebVTT and SubRip writers. Files are
 * read through cuesOf into cues with millisecond times and normalized text. The cases cover the
 * rules for timing lines, the signature and the X-TIMESTAMP-MAP header, which markup and character
 * references survive, and the per-cue and per-language byte bounds. Written output, read back,
 * must give the same cues, and nothing in a cue may become a timing line or markup.
 */
#include "subtitles/webvtt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtitles/cue_text.h"
#include "tests/subtitles/cue_printing.h"

namespace quillix::subtitles {
namespace {

// A refused file adds a failure and yields no cues, so the caller's comparison still runs.
std::vector<Cue> cuesOf(std::string_view text) {
  const auto file = readWebVtt(text);
  if (!file) {
    ADD_FAILURE() << "not read as WebVTT";
    return {};
  }
  return file->cues;
}

struct FileCase {
  const char* name;
  std::string text;
  std::vector<Cue> cues;
};

class WebVttFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(WebVttFiles, GiveTheirCues) { EXPECT_EQ(cuesOf(GetParam().text), GetParam().cues); }

// A row that breaks one timing rule loses only its own cue. The fraction needs a dot and three
// digits, minutes need two digits and seconds must stay below 60. The arrow must be exactly -->,
// the end no earlier than the start, and any setting set off by white space. A timing line inside
// cue text starts the next cue, and a NOTE block takes in even a timing line. A cue whose text
// normalizes to nothing is dropped, but one of zero length is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, WebVttFiles,
    ::testing::Values(
        FileCase{"identifiers_settings_and_hours",
                 "WEBVTT - a title\n\n1\n00:01.000 --> 00:04.500 line:0 align:start\nHello\nthere\n\n"
                 "intro 2\n01:02:03.004 --> 01:02:05.000\nLater\n",
                 {{1000, 4500, "Hello\nthere"}, {3723004, 3725000, "Later"}}},
        FileCase{"byte_order_mark_and_crlf",
                 "\xEF\xBB\xBFWEBVTT\r\n\r\n00:00.000 --> 00:01.000\r\nOne\r\n\r\n00:01.000 --> 00:02.000\r\nTwo\r\n",
                 {{0, 1000, "One"}, {1000, 2000, "Two"}}},
        FileCase{"carriage_returns_alone",
                 "WEBVTT\r\r00:00.000 --> 00:01.000\rOne\rline\r\r00:02.000 --> 00:03.000\rTwo",
                 {{0, 1000, "One\nline"}, {2000, 3000, "Two"}}},
        FileCase{"comments_styles_and_regions_passed_over",
                 "WEBVTT\n\nSTYLE\n::cue { color: red }\n\nREGION\nid:r1 width:40%\n\n"
                 "NOTE a comment\nover two lines\n\nNOTE\n00:00.000 --> 00:09.000\n\n"
                 "00:05.000 --> 00:06.000\nKept\n",
                 {{5000, 6000, "Kept"}}},
        FileCase{"bad_timing_lines_skip_their_cue",
                 "WEBVTT\n\n00:01.000 --> 00:02\nno end fraction\n\n"
                 "0:01.000 --> 00:02.000\none-digit minutes\n\n"
                 "00:60.000 --> 01:00.000\nsixty seconds\n\n"
                 "00:01.000 -> 00:02.000\nshort arrow\n\n"
                 "00:01.0000 --> 00:02.000\nfour fraction digits\n\n"
                 "00:01,000 --> 00:02,000\ncommas\n\n"
                 "00:03.000 --> 00:02.000\nends before it starts\n\n"
                 "00:01.000 --> 00:02.000x\nglued setting\n\n"
                 "00:07.000 --> 00:08.000\nGood\n",
                 {{7000, 8000, "Good"}}},
        FileCase{"a_timing_line_in_the_text_starts_the_next_cue",
                 "WEBVTT\n\n00:01.000 --> 00:02.000\nFirst\n00:03.000 --> 00:04.000\nSecond\n\n\n\n",
                 {{1000, 2000, "First"}, {3000, 4000, "Second"}}},
        FileCase{"a_cue_right_after_the_header",
                 "WEBVTT\n00:01.000 --> 00:02.000\nNo blank line\n",
                 {{1000, 2000, "No blank line"}}},
        FileCase{"cues_without_text_are_dropped",
                 "WEBVTT\n\n00:01.000 --> 00:02.000\n<c></c>\n\n00:02.000 --> 00:03.000\n\n"
                 "00:03.000 --> 00:03.000\nZero length\n",
                 {{3000, 3000, "Zero length"}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(WebVttFile, NeedsItsSignature) {
  // Refused: input too short, a letter right after WEBVTT, lower case, a leading space and a byte
  // order mark cut short. The signature may end the input or be followed by a line end, a space or
  // a tab.
  for (const char* text : {"", "WEBVT", "WEBVTTX\n", "webvtt\n", " WEBVTT\n", "\xEF\xBB WEBVTT"}) {
    EXPECT_FALSE(readWebVtt(text)) << text;
  }
  for (const char* text : {"WEBVTT", "WEBVTT\n", "WEBVTT\tx\n", "\xEF\xBB\xBFWEBVTT\r\n"}) {
    EXPECT_TRUE(readWebVtt(text)) << text;
  }
}

struct MapCase {
  const char* header;
  std::optional<TimestampMap> map;
};

TEST(WebVttFile, ReadsTheTimestampMapOfItsHeader) {
  // MPEGTS and LOCAL may come in either order, and LOCAL takes the form with or without hours.
  // 8589934591, the largest 33-bit value, is taken. A missing or extra key, a non-number or a
  // 20-digit value leaves no map, but each file is still read with its cue.
  const MapCase cases[] = {
      {"X-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000", TimestampMap{900000, 0}},
      {"X-TIMESTAMP-MAP=LOCAL:00:00:01.500,MPEGTS:181083", TimestampMap{181083, 1500}},
      {"X-TIMESTAMP-MAP=MPEGTS:8589934591,LOCAL:10:00.000", TimestampMap{8589934591, 600000}},
      {"X-TIMESTAMP-MAP=MPEGTS:900000", std::nullopt},
      {"X-TIMESTAMP-MAP=MPEGTS:x,LOCAL:00:00:00.000", std::nullopt},
      {"X-TIMESTAMP-MAP=MPEGTS:1,LOCAL:00:00:00.000,OTHER:1", std::nullopt},
      {"X-TIMESTAMP-MAP=MPEGTS:99999999999999999999,LOCAL:00:00.000", std::nullopt},
      {"Kind: captions", std::nullopt},
  };
  for (const MapCase& c : cases) {
    const auto file = readWebVtt("WEBVTT\n" + std::string(c.header) + "\n\n00:01.000 --> 00:02.000\nText\n");
    ASSERT_TRUE(file) << c.header;
    EXPECT_EQ(file->timestampMap, c.map) << c.header;
    EXPECT_EQ(file->cues, (std::vector<Cue>{{1000, 2000, "Text"}})) << c.header;
  }
  // Only the header says where cue time lies: the same line in a cue is text.
  const auto inCue = readWebVtt("WEBVTT\n\n00:01.000 --> 00:02.000\nX-TIMESTAMP-MAP=MPEGTS:1,LOCAL:00:00.000\n");
  ASSERT_TRUE(inCue);
  EXPECT_FALSE(inCue->timestampMap);
}

struct TextCase {
  std::string source;
  std::string kept;
};

// Cue text keeps its words and only the markup Cue allows, however the source marks it up.
TEST(WebVttCueText, KeepsTextAndOnlyBalancedEmphasis) {
  // Only <i>, <b> and <u> survive; they lose their classes and are rebuilt balanced, with no empty
  // or repeated nesting. Other tags go but keep their content. &amp;, &lt; and &gt; stay escaped
  // and other known or numeric references become characters. An invalid code point, or each byte
  // of broken UTF-8, becomes U+FFFD, and a stray & is escaped. Control characters go, white space
  // collapses, blank lines drop and --> is escaped.
  const TextCase cases[] = {
      {"<i>a</i> <b>b</b> <u>c</u>", "<i>a</i> <b>b</b> <u>c</u>"},
      {"<i.loud>a</i>", "<i>a</i>"},
      {"<c.yellow.bg_blue>a</c> <v Roger Bingham>b</v> <lang en-GB>c</lang>", "a b c"},
      {"<ruby>漢<rt>kan</rt></ruby>", "漢kan"},
      {"a <00:00:01.000>b<01.500>", "a b"},
      {"<script>alert(1)</script><font color=red>x</font>", "alert(1)x"},
      {"<I>upper case is no tag</I>", "upper case is no tag"},
      {"<i>never closed", "<i>never closed</i>"},
      {"closed</b> twice</i>", "closed twice"},
      {"<b><i>x</b>y</i>", "<i><b>x</b>y</i>"},
      {"<i><i>x</i>y</i>", "<i>xy</i>"},
      {"<i></i><b> </b>x", "x"},
      {"a <unfinished tag", "a"},
      {"&amp; &lt; &gt; &quot;", "&amp; &lt; &gt; \""},
      {"a&nbsp;b&lrm;c&rlm;", "a\u00A0b\u200Ec\u200F"},
      {"&#233;&#xE9;&#X1F600;", "éé\U0001F600"},
      {"&#0; &#xD800; &#x110000; &#99999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
      {"&bogus; & &#; &#x; &amp", "&amp;bogus; &amp; &amp;#; &amp;#x; &amp;amp"},
      {"&lt;i&gt;escaped&lt;/i&gt;", "&lt;i&gt;escaped&lt;/i&gt;"},
      {"bad \xFF\xC3 bytes \xE2\x82", "bad \uFFFD\uFFFD bytes \uFFFD\uFFFD"},
      {"bell\x07 and \xC2\x85next line", "bell and next line"},
      {"  spaced \t out  \nnext   line ", "spaced out\nnext line"},
      {"one\n\n  \n<i>\n</i>\ntwo", "one\ntwo"},
      {"a --> b", "a --&gt; b"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(normalizeWebVttCueText(c.source), c.kept) << c.source;
}

TEST(WebVttCueText, IsCutAtTheBoundWithItsTagsClosed) {
  const std::string longText = "<i><b>" + std::string(MaxCueBytes, 'x');
  // Six bytes of tags come before MaxCueBytes letters, and the cut leaves room for the eight bytes
  // of </b></i>.
  const std::string kept = normalizeWebVttCueText(longText);
  EXPECT_LE(kept.size(), MaxCueBytes);
  EXPECT_GT(kept.size(), MaxCueBytes - 8);
  EXPECT_TRUE(kept.ends_with("x</b></i>")) << kept.substr(kept.size() - 20);

  // A character of several bytes, or a reference that expands, is kept whole or not at all.
  for (const std::string piece : {"é", "&amp;", "\U0001F600"}) {
    std::string source;
    while (source.size() < 2 * MaxCueBytes) source += piece;
    const std::string cut = normalizeWebVttCueText(source);
    const std::string expanded = piece == "&amp;" ? "&amp;" : piece;
    EXPECT_LE(cut.size(), MaxCueBytes);
    EXPECT_EQ(cut.size() % expanded.size(), 0u) << piece;
    EXPECT_GT(cut.size(), MaxCueBytes - expanded.size()) << piece;
  }
}

TEST(WebVttFile, KeepsTheBoundsOfOneLanguage) {
  std::string text = "WEBVTT\n\n";
  const std::string cue = "00:01.000 --> 00:02.000\n" + std::string(MaxCueBytes, 'x') + "\n\n";
  // Each cue is exactly MaxCueBytes of plain letters and survives the per-cue cut whole. Of
  // MaxLanguageBytes / MaxCueBytes + 3 cues given, exactly the quotient is kept.
  for (size_t i = 0; i < MaxLanguageBytes / MaxCueBytes + 3; ++i) text += cue;
  const auto cues = cuesOf(text);
  size_t bytes = 0;
  for (const Cue& each : cues) bytes += each.text.size();
  EXPECT_LE(bytes, MaxLanguageBytes);
  EXPECT_EQ(cues.size(), MaxLanguageBytes / MaxCueBytes);
}

TEST(WebVttWriting, WritesNumberedCuesInBothFormats) {
  const std::vector<Cue> cues = {
      {0, 1500, "<i>Hello</i> &amp; welcome"},
      {3723004, 363600000, "a &lt;b&gt; c\nsecond line"},
  };
  // Cues are numbered from 1, and hours grow past two digits: 363600000 ms is 101 hours.
  EXPECT_EQ(writeWebVtt(cues),
            "WEBVTT\n\n"
            "1\n00:00:00.000 --> 00:00:01.500\n<i>Hello</i> &amp; welcome\n\n"
            "2\n01:02:03.004 --> 101:00:00.000\na &lt;b&gt; c\nsecond line\n\n");
  // SubRip uses commas and decodes &amp; and &lt; to characters, but puts U+2060 after the < so
  // <b> cannot read as a tag.
  EXPECT_EQ(writeSrt(cues),
            "1\n00:00:00,000 --> 00:00:01,500\n<i>Hello</i> & welcome\n\n"
            "2\n01:02:03,004 --> 101:00:00,000\na <\u2060b> c\nsecond line\n\n");
}

// What a caller hands the writers is made cue text again: nothing in a cue splits it or becomes
// markup, in WebVTT or in SubRip.
TEST(WebVttWriting, NothingInACueSplitsItOrBecomesMarkup) {
  const std::vector<Cue> hostile = {
      {-500, 1000, "starts before zero"},
      {1000, 2000, "blank\n\nline"},
      {2000, 3000, "arrow --> inside\n00:09.000 --> 00:10.000"},
      {3000, 4000, "escaped arrow --&gt; and {\\an8}top"},
      {4000, 5000, "<font color=red>x</font> &lt;b&gt;bold?&lt;/b&gt;"},
      {5000, 6000, "<v Voice>"},
      {6000, 5000, "ends before it starts"},
  };
  const auto read = readWebVtt(writeWebVtt(hostile));
  ASSERT_TRUE(read);
  // A start before zero becomes 0 and an end before its start is raised to the start. A blank line
  // in the text collapses, arrows are escaped and the font tag goes. The cue holding only <v
  // Voice> is empty and is dropped.
  const std::vector<Cue> expected = {
      {0, 1000, "starts before zero"},
      {1000, 2000, "blank\nline"},
      {2000, 3000, "arrow --&gt; inside\n00:09.000 --&gt; 00:10.000"},
      {3000, 4000, "escaped arrow --&gt; and {\\an8}top"},
      {4000, 5000, "x &lt;b&gt;bold?&lt;/b&gt;"},
      {6000, 6000, "ends before it starts"},
  };
  EXPECT_EQ(read->cues, expected);

  const std::string srt = writeSrt(hostile);
  EXPECT_EQ(srt.find("\n\n\n"), std::string::npos);
  size_t arrows = 0;
  for (size_t at = srt.find("-->"); at != std::string::npos; at = srt.find("-->", at + 1)) ++arrows;
  EXPECT_EQ(arrows, expected.size()) << srt;  // one in each timing line, none in the text
  EXPECT_EQ(srt.find("<font"), std::string::npos);
  EXPECT_EQ(srt.find("<b>"), std::string::npos);
  EXPECT_EQ(srt.find("{\\"), std::string::npos);
  EXPECT_NE(srt.find("--\u2060> and {\u2060\\an8}top"), std::string::npos) << srt;
  EXPECT_NE(srt.find("6\n00:00:06,000 --> 00:00:06,000\nends before it starts\n\n"), std::string::npos) << srt;
}

// Cue text read from a file comes back the same through writing and reading again.
TEST(WebVttWriting, RoundTripsWhatItReads) {
  // The reader first normalizes this text: it drops <v> and <c>, decodes the emoji reference and
  // reads hours of 100. That normalized form is what must survive writing and reading again.
  const auto first = readWebVtt(
      "WEBVTT\n\n00:00.100 --> 00:01.000\n<v A><i>Hi</i></v> &amp;\n<c.x>you</c> &lt;3\n\n"
      "99:59:59.999 --> 100:00:00.000\nlast &#x1F600;\n");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->cues.size(), 2u);
  const auto second = readWebVtt(writeWebVtt(first->cues));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->cues, first->cues);
}

}  // namespace
}  // namespace quillix::subtitles
