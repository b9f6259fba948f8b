#include "subtitles/mp4_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/subtitles/cue_printing.h"
#include "tests/subtitles/mp4_writer.h"

namespace quillix::subtitles {
namespace {

using test::Bytes;
using test::fragment;
using test::FragmentSample;
using test::initSegment;
using test::joined;
using test::MovieTrack;
using test::webVttSample;

std::vector<Cue> cuesOf(const Bytes& init, const Bytes& segment) {
  const auto cues = readMp4TextSegment(init, segment);
  if (!cues) {
    ADD_FAILURE() << "no text track read";
    return {};
  }
  return *cues;
}

Bytes ttmlSample(std::string_view paragraphs) {
  Bytes sample;
  test::putText(sample, R"(<tt xmlns="http://www.w3.org/ns/ttml"><body><div>)");
  test::putText(sample, paragraphs);
  test::putText(sample, "</div></body></tt>");
  return sample;
}

// Two fragments of WebVTT samples as a packager cuts them: a cue shown over several samples (split
// where another one starts, or where a fragment ends) is one cue again.
TEST(Mp4WebVtt, ReadsCuesOfTwoFragments) {
  const Bytes init = initSegment({MovieTrack{}});
  const Bytes segment = joined({
      fragment(1, 0,
               {{1000, webVttSample({"Hello"})},
                {1000, webVttSample({"Hello", "<c.loud>World</c> &amp; all"})},
                {1000, webVttSample({})},
                {1000, webVttSample({"Bye"})}}),
      fragment(1, 4000, {{1000, webVttSample({"Bye"})}, {500, webVttSample({"<i>Last"})}}),
  });
  EXPECT_EQ(
      cuesOf(init, segment),
      (std::vector<Cue>{
          {0, 2000, "Hello"}, {1000, 2000, "World &amp; all"}, {3000, 5000, "Bye"}, {5000, 5500, "<i>Last</i>"}}));
}

// The same text after a gap is another cue; times follow the fragment's decode time in the track's
// scale, from a version 1 mdhd.
TEST(Mp4WebVtt, ScalesTimesAndKeepsCuesApartAcrossGaps) {
  const Bytes init = initSegment({MovieTrack{.timescale = 90000, .mdhdVersion = 1}});
  const Bytes segment = fragment(1, 900000,
                                 {{45000, webVttSample({"Same"})},
                                  {9000, webVttSample({})},
                                  {45000, webVttSample({"Same"})},
                                  {1, webVttSample({"rounded"})}});
  EXPECT_EQ(cuesOf(init, segment),
            (std::vector<Cue>{{10000, 10500, "Same"}, {10600, 11100, "Same"}, {11100, 11100, "rounded"}}));
}

// A TTML sample's times are the track's own: the second document is not moved by its fragment's
// decode time.
TEST(Mp4Ttml, ReadsDocumentsOfTwoFragments) {
  const Bytes init = initSegment({MovieTrack{.handler = "subt", .sampleEntry = "stpp"}});
  const Bytes segment = joined({
      fragment(1, 0, {{5000, ttmlSample(R"(<p begin="1s" end="2s">one</p><p begin="3s" end="4s">two</p>)")}}),
      fragment(1, 5000, {{5000, ttmlSample(R"(<p begin="00:00:06.000" end="00:00:07.000">three</p>)")}}),
      fragment(1, 10000, {{5000, test::Bytes{'<', 'n', 'o', 't'}}}),
  });
  EXPECT_EQ(cuesOf(init, segment), (std::vector<Cue>{{1000, 2000, "one"}, {3000, 4000, "two"}, {6000, 7000, "three"}}));
}

TEST(Mp4Text, FindsTheTextTrackAmongOthersAndInTheSegmentsOwnMovie) {
  const MovieTrack video{.trackId = 1, .handler = "vide", .sampleEntry = "avc1"};
  const MovieTrack text{.trackId = 2};
  const Bytes samples = joined({fragment(1, 0, {{1000, webVttSample({"video track's"})}}),
                                fragment(2, 0, {{1000, webVttSample({"text track's"})}})});
  const std::vector<Cue> expected = {{0, 1000, "text track's"}};
  EXPECT_EQ(cuesOf(initSegment({video, text}), samples), expected);
  EXPECT_EQ(cuesOf({}, joined({initSegment({video, text}), samples})), expected);

  EXPECT_FALSE(readMp4TextSegment(initSegment({video}), samples));
  EXPECT_FALSE(readMp4TextSegment({}, samples));
  EXPECT_FALSE(readMp4TextSegment(initSegment({MovieTrack{.handler = "vide"}}), samples));
  EXPECT_FALSE(readMp4TextSegment(initSegment({MovieTrack{.timescale = 0}}), samples));
}

// Samples that name neither duration nor size take the track's defaults from trex; an mdat may run
// to the end (size 0) or carry a 64-bit size.
TEST(Mp4Text, TakesTrackDefaultsAndEveryBoxSizeForm) {
  const Bytes init = initSegment({MovieTrack{.defaultDuration = 2000, .defaultSize = 0}});
  const Bytes sample = webVttSample({"default"});
  Bytes tfhd, tfdt, trun;
  test::put32(tfhd, 1);
  test::put32(tfhd, static_cast<uint32_t>(sample.size()));  // default size, flag 0x10
  test::put32(tfdt, 3000);
  test::put32(trun, 2);
  const auto moofWith = [&](uint32_t dataOffset) {
    Bytes run = trun;
    test::put32(run, dataOffset);
    const Bytes traf = test::box("traf", joined({test::fullBox("tfhd", 0, 0x020010, tfhd),
                                                 test::fullBox("tfdt", 0, 0, tfdt), test::fullBox("trun", 0, 1, run)}));
    return test::box("moof", traf);
  };
  const size_t moofSize = moofWith(0).size();
  const Bytes payload = joined({sample, sample});
  Bytes toTheEnd = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
  Bytes large = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
  test::put64(large, 16 + payload.size());
  const std::vector<Cue> expected = {{3000, 7000, "default"}};
  EXPECT_EQ(cuesOf(init, joined({moofWith(static_cast<uint32_t>(moofSize + 8)), toTheEnd, payload})), expected);
  EXPECT_EQ(cuesOf(init, joined({moofWith(static_cast<uint32_t>(moofSize + 16)), large, payload})), expected);
}

// Whatever a hostile segment says, reading stays inside it, ends, and keeps what came before the
// damage.
// Runs whose data offsets all name the same bytes: each sample is one document to parse, so a
// small segment of many runs would parse one large document over and over.
TEST(Mp4Ttml, ReadsTheBytesOfASegmentOnce) {
  const Bytes init = initSegment({MovieTrack{.handler = "subt", .sampleEntry = "stpp"}});
  const std::string padding(4096, ' ');
  const Bytes document = ttmlSample(R"(<p begin="1s" end="2s">once</p>)" + padding);
  constexpr uint32_t Runs = 32;
  const auto moofOf = [&](uint32_t dataOffset) {
    Bytes tfhd, tfdt, runs;
    test::put32(tfhd, 1);
    test::put64(tfdt, 0);
    for (uint32_t i = 0; i < Runs; ++i) {
      Bytes trun;
      test::put32(trun, 1);
      test::put32(trun, dataOffset);
      test::put32(trun, 1000);
      test::put32(trun, static_cast<uint32_t>(document.size()));
      runs = joined({runs, test::fullBox("trun", 0, 0x000301, trun)});
    }
    const Bytes traf =
        test::box("traf", joined({test::fullBox("tfhd", 0, 0x020000, tfhd), test::fullBox("tfdt", 1, 0, tfdt), runs}));
    return test::box("moof", joined({test::fullBox("mfhd", 0, 0, {0, 0, 0, 1}), traf}));
  };
  const Bytes moof = moofOf(static_cast<uint32_t>(moofOf(0).size() + 8));
  const Bytes segment = joined({moof, test::box("mdat", document)});
  EXPECT_EQ(cuesOf(init, segment), (std::vector<Cue>{{1000, 2000, "once"}}));
}

TEST(Mp4Text, StaysInsideDamagedSegments) {
  const Bytes init = initSegment({MovieTrack{}});
  const Bytes first = fragment(1, 0, {{1000, webVttSample({"kept"})}});
  const Bytes second = fragment(1, 1000, {{1000, webVttSample({"second"})}, {1000, webVttSample({"third"})}});
  const std::vector<Cue> kept = {{0, 1000, "kept"}};
  for (size_t cut = 1; cut < second.size(); ++cut) {
    const Bytes truncated = joined({first, Bytes(second.begin(), second.begin() + static_cast<ptrdiff_t>(cut))});
    const auto cues = readMp4TextSegment(init, truncated);
    ASSERT_TRUE(cues) << cut;
    ASSERT_GE(cues->size(), 1u) << cut;
    EXPECT_EQ((*cues)[0], kept[0]) << cut;
  }

  // A trun of four billion samples that spend no byte each, and one whose data lies past the end.
  Bytes countless = fragment(1, 0, {{1000, webVttSample({"x"})}});
  const size_t trunAt =
      std::string_view(reinterpret_cast<const char*>(countless.data()), countless.size()).find("trun");
  ASSERT_NE(trunAt, std::string_view::npos);
  Bytes pastTheEnd = countless;
  countless[trunAt + 6] = 0x00;  // no per-sample fields: every sample takes the defaults
  countless[trunAt + 7] = 0x01;
  for (size_t i = 8; i < 12; ++i) countless[trunAt + i] = 0xFF;
  EXPECT_EQ(cuesOf(init, countless), std::vector<Cue>{});
  pastTheEnd[trunAt + 12] = 0x7F;
  EXPECT_EQ(cuesOf(init, pastTheEnd), std::vector<Cue>{});

  // A box larger than what holds it, and one smaller than its own header, end the walk.
  Bytes tooLarge = first;
  tooLarge[0] = 0x7F;
  EXPECT_EQ(cuesOf(init, joined({tooLarge})), std::vector<Cue>{});
  const Bytes tooSmall = {0, 0, 0, 4, 'm', 'o', 'o', 'f'};
  EXPECT_EQ(cuesOf(init, joined({tooSmall, first})), std::vector<Cue>{});
}

}  // namespace
}  // namespace quillix::subtitles
