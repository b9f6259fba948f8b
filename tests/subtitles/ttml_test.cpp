/*
 * Checks readTtml, which turns a TTML document into cues with millisecond times and cue text. A
 * parameterized table covers time expressions, timing inherited from ancestors, styles, white
 * space and escaping, and each case wraps its body with document(). Separate tests cover documents
 * that are refused, nesting past the walk's depth, and the byte bounds on one cue, one whole
 * reading and the input.
 */
#include "subtitles/ttml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/subtitles/cue_printing.h"

namespace quillix::subtitles {
namespace {

// A document with the usual namespaces, `rootAttributes` on its tt element, `head` and `body`.
std::string document(std::string_view body, std::string_view rootAttributes = "", std::string_view head = "",
                     std::string_view bodyAttributes = "") {
  // Namespaces are declared on tt, so unprefixed elements and tts: and ttp: attributes resolve to
  // TTML. The root and body attributes are pasted in raw and must be well-formed XML.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<tt xmlns="http://www.w3.org/ns/ttml" xmlns:tts="http://www.w3.org/ns/ttml#styling"
    xmlns:ttp="http://www.w3.org/ns/ttml#parameter" xml:lang="en" )" +
         std::string(rootAttributes) + ">\n<head>" + std::string(head) + "</head>\n<body " +
         std::string(bodyAttributes) + ">" + std::string(body) + "</body>\n</tt>\n";
}

struct DocumentCase {
  const char* name;
  std::string xml;
  std::vector<Cue> cues;
};

// Ticks count at tickRate when it is given, else at frameRate times subFrameRate (25 × 2 = 50 per
// second), else one per second. A time that fails to parse, such as 1x, 1:2, -2s or 999999999999h,
// counts as absent, so a begin falls back to 0 and an end to the enclosing div's end.
class TtmlDocuments : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(TtmlDocuments, GiveTheirCues) {
  const auto cues = readTtml(GetParam().xml);
  ASSERT_TRUE(cues);
  // Styles come out only as <i>, <b> and <u>, nested in that order. Oblique counts as italic,
  // lineThrough is dropped, and normal or none undoes an inherited style; entities and CDATA stay
  // escaped, and metadata text is dropped.
  EXPECT_EQ(*cues, GetParam().cues);
}

// chained pulls in two styles through a space-separated list and adds a color that no cue shows.
// loop1 and loop2 refer to each other, so resolving them must end despite the cycle.
const char* const kStyles = R"(<styling>
  <style xml:id="it" tts:fontStyle="italic"/>
  <style xml:id="bold" tts:fontWeight="bold"/>
  <style xml:id="under" tts:textDecoration="underline lineThrough"/>
  <style xml:id="chained" style="it under" tts:color="yellow"/>
  <style xml:id="loop1" style="loop2" tts:fontWeight="bold"/>
  <style xml:id="loop2" style="loop1"/>
</styling>)";

// Worked times: 25f at the default 30 fps is 833.3 ms, kept as 833. At frameRate 30 with
// multiplier 1000/1001, 60.1 is 60 frames plus one of two sub-frames, so 60.5 × 1001 / 30 =
// 2018.7, which rounds to 2019. A div at 10s holding a div from 5s to 8s puts its children between
// 15000 and 18000: 20s is cut to 18000 and the child at 4s is dropped. Spans at 0-2, 1-4 and 5 s
// split the paragraph at 11, 12, 14 and 15 s, and the empty stretch from 14 to 15 gives no cue.
INSTANTIATE_TEST_SUITE_P(
    Table, TtmlDocuments,
    ::testing::Values(
        DocumentCase{"clock_times",
                     document(R"(<div><p begin="00:00:01.000" end="00:00:02.500">One</p>
                                 <p begin="01:00:00.25" end="01:00:01">Two</p></div>)"),
                     {{1000, 2500, "One"}, {3600250, 3601000, "Two"}}},
        DocumentCase{"offset_times",
                     document(R"(<div><p begin="12.5s" end="13s">s</p><p begin="500ms" dur="1.5s">ms</p>
                                 <p begin="0.5h" dur="1m">h m</p><p begin="2m" end="2.5m">m</p>)"
                              R"(<p begin="25f" end="60f">frames at the default 30</p></div>)"),
                     {{12500, 13000, "s"},
                      {500, 2000, "ms"},
                      {1800000, 1860000, "h m"},
                      {120000, 150000, "m"},
                      {833, 2000, "frames at the default 30"}}},
        DocumentCase{"times_count_from_the_nearest_timed_ancestor",
                     document(R"(<div begin="10s"><p begin="1s" end="2s">a</p>
                                 <div begin="5s" end="8s"><p begin="1s">to the div's end</p>
                                   <p begin="2s" end="20s">cut at the div's end</p>
                                   <p begin="4s" end="5s">after the div</p></div></div>)",
                              "", ""),
                     {{11000, 12000, "a"}, {16000, 18000, "to the div's end"}, {17000, 18000, "cut at the div's end"}}},
        DocumentCase{"body_time_and_duration_over_end",
                     document(R"(<div><p begin="1s" end="9s" dur="2s">shorter of end and dur</p></div>)", "", "",
                              R"(begin="00:01:00.000")"),
                     {{61000, 63000, "shorter of end and dur"}}},
        DocumentCase{
            "frames_with_a_rate_and_multiplier",
            document(R"(<div><p begin="00:00:01:12" end="00:00:02:00">at 25</p></div>)", R"(ttp:frameRate="25")"),
            {{1480, 2000, "at 25"}}},
        DocumentCase{"frames_of_ntsc",
                     document(R"(<div><p begin="00:00:00:30" end="00:00:00:60.1">29.97</p></div>)",
                              R"(ttp:frameRate="30" ttp:frameRateMultiplier="1000 1001" ttp:subFrameRate="2")"),
                     {{1001, 2019, "29.97"}}},
        DocumentCase{"ticks_at_their_rate",
                     document(R"(<div><p begin="10000000t" end="25000000t">a</p></div>)", R"(ttp:tickRate="10000000")"),
                     {{1000, 2500, "a"}}},
        DocumentCase{
            "ticks_default_to_sub_frames",
            document(R"(<div><p begin="50t" end="100t">a</p></div>)", R"(ttp:frameRate="25" ttp:subFrameRate="2")"),
            {{1000, 2000, "a"}}},
        DocumentCase{
            "ticks_default_to_seconds", document(R"(<div><p begin="3t" end="4t">a</p></div>)"), {{3000, 4000, "a"}}},
        DocumentCase{"bad_times_count_as_absent",
                     document(R"(<div end="5s"><p begin="1x" end="2s">no begin</p><p begin="1:2" end="3s">clock</p>
                                 <p begin="1s" end="-2s">to the div's end</p><p begin="999999999999h" end="1s">huge</p></div>)"),
                     {{0, 2000, "no begin"}, {0, 3000, "clock"}, {1000, 5000, "to the div's end"}, {0, 1000, "huge"}}},
        DocumentCase{"untimed_text_is_not_shown", document(R"(<div><p>never</p><p begin="1s">no end</p></div>)"), {}},
        DocumentCase{"styles_by_reference_inline_and_inherited",
                     document(R"(<div style="bold"><p begin="0s" end="1s">b <span style="it">bi</span>
                                   <span tts:fontWeight="normal">n</span></p></div>
                                 <div><p begin="1s" end="2s" style="chained">iu <span
                                   tts:fontStyle="normal" tts:textDecoration="none">plain</span></p>
                                 <p begin="2s" end="3s" style="loop1 missing">loops end</p>
                                 <p begin="3s" end="4s"><span tts:fontStyle="oblique" tts:fontWeight="bold"
                                   tts:textDecoration="underline">all</span></p></div>)",
                              "", kStyles),
                     {{0, 1000, "<b>b <i>bi</i></b> n"},
                      {1000, 2000, "<i><u>iu</u></i> plain"},
                      {2000, 3000, "<b>loops end</b>"},
                      {3000, 4000, "<i><b><u>all</u></b></i>"}}},
        DocumentCase{"line_breaks_and_white_space",
                     document("<div><p begin=\"0s\" end=\"1s\">\n   first   line\t<br/>\n  second<br/><br/></p>"
                              "<p begin=\"1s\" end=\"2s\"><span>a</span> <span>b</span><br/> c</p>"
                              "<p begin=\"2s\" end=\"3s\" xml:space=\"preserve\">kept\nbreak</p></div>"),
                     {{0, 1000, "first line\nsecond"}, {1000, 2000, "a b\nc"}, {2000, 3000, "kept\nbreak"}}},
        DocumentCase{
            "text_stays_text",
            document(R"(<div><p begin="0s" end="1s">&lt;i&gt;not a tag&lt;/i&gt; &amp; <![CDATA[<b>]]>&#233;</p>
                                 <p begin="1s" end="2s">--&gt; arrow<metadata>hidden</metadata></p></div>)"),
            {{0, 1000, "&lt;i&gt;not a tag&lt;/i&gt; &amp; &lt;b&gt;é"}, {1000, 2000, "--&gt; arrow"}}},
        DocumentCase{"spans_with_their_own_times",
                     document(R"(<div><p begin="10s" end="16s"><span begin="0s" end="2s">A</span>
                                 <span begin="1s" end="4s">B</span><span begin="5s">C</span></p></div>)"),
                     {{10000, 11000, "A"}, {11000, 12000, "A B"}, {12000, 14000, "B"}, {15000, 16000, "C"}}},
        DocumentCase{"prefixed_elements",
                     R"(<tt:tt xmlns:tt="http://www.w3.org/ns/ttml"><tt:body><tt:div>)"
                     R"(<tt:p begin="1s" end="2s">prefixed</tt:p></tt:div></tt:body></tt:tt>)",
                     {{1000, 2000, "prefixed"}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TtmlDocument, IsRefusedWhenItIsNoTtml) {
  // Refused: empty and non-XML input, an unclosed element, a root that is not tt, and a DOCTYPE,
  // whether it declares an entity or names an external file.
  const char* const refused[] = {
      "",
      "not xml",
      "<tt><body><div><p begin='0s' end='1s'>unclosed</div></body>",
      "<html><body><p begin='0s' end='1s'>x</p></body></html>",
      R"(<?xml version="1.0"?><!DOCTYPE tt [<!ENTITY a "aaaaaaaaaa">]><tt><body><div><p begin="0s" end="1s">&a;</p></div></body></tt>)",
      R"(<!DOCTYPE tt SYSTEM "file:///etc/passwd"><tt/>)",
  };
  for (const char* xml : refused) EXPECT_FALSE(readTtml(xml)) << xml;
  // A TTML root with no body is read, and gives no cues.
  const auto empty = readTtml("<tt xmlns='http://www.w3.org/ns/ttml'/>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Elements nested deeper than the walk goes are passed over; what lies above them is read.
TEST(TtmlDocument, PassesOverTooDeepNesting) {
  std::string spans;
  for (int i = 0; i < 10000; ++i) spans += "<span>";
  spans += "deep";
  for (int i = 0; i < 10000; ++i) spans += "</span>";
  std::string divs;
  for (int i = 0; i < 100; ++i) divs += "<div>";
  divs += "<p begin='0s' end='1s'>too deep</p>";
  for (int i = 0; i < 100; ++i) divs += "</div>";
  // The text under 10000 nested spans and the paragraph 100 divs down are both lost, yet the
  // shallow text around them is still read.
  const auto cues =
      readTtml(document("<div><p begin='1s' end='2s'>shallow <span>one</span>" + spans + "</p>" + divs + "</div>"));
  ASSERT_TRUE(cues);
  EXPECT_EQ(*cues, (std::vector<Cue>{{1000, 2000, "shallow one"}}));
}

// A paragraph cut at every time its spans name stays within the bounds of one reading.
TEST(TtmlDocument, KeepsTheBoundsOfOneReading) {
  // Each second shows one span more, in front of the others: every cue's text differs.
  std::string paragraph = "<p begin='0s' end='100000s'>";
  // Span i starts at i seconds and holds 200 copies of the letter 'a' + i % 26, so at 63 s the cue
  // text reaches 64 × 200 = 12800 bytes.
  for (int i = 63; i >= 0; --i) {
    paragraph +=
        "<span begin='" + std::to_string(i) + "s'>" + std::string(200, static_cast<char>('a' + i % 26)) + "</span>";
  }
  paragraph += "</p>";
  std::string body = "<div>";
  while (body.size() < (size_t{1} << 20)) body += paragraph;
  body += "</div>";
  const auto cues = readTtml(document(body));
  ASSERT_TRUE(cues);
  size_t bytes = 0;
  for (const Cue& cue : *cues) {
    bytes += cue.text.size();
    EXPECT_LE(cue.text.size(), MaxCueBytes);
  }
  // The reading fills up to within one cue of the language bound rather than stopping early.
  EXPECT_LE(bytes, MaxLanguageBytes);
  EXPECT_GT(bytes, MaxLanguageBytes - MaxCueBytes);
  // Input one byte over MaxDocumentBytes is refused, even though it holds only spaces.
  EXPECT_FALSE(readTtml(std::string(MaxDocumentBytes + 1, ' ')));
}

}  // namespace
}  // namespace quillix::subtitles
