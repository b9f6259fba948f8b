#include "stream/dash_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "stream/dash_segments.h"

namespace quillix::stream {
namespace {

constexpr const char* kUrl = "http://media.test/dash/manifest.mpd";
// 2024-01-01T00:00:00Z
constexpr int64_t kNewYear = 1704067200;

StreamPlan planOf(std::string_view xml, int64_t now = kNewYear) {
  auto reading = readDashManifest(xml, kUrl, now);
  if (const auto* error = std::get_if<PlanError>(&reading)) {
    ADD_FAILURE() << "error " << static_cast<int>(*error);
    return {};
  }
  return std::get<StreamPlan>(reading);
}

std::vector<std::string> urlsOf(const Track& track) {
  std::vector<std::string> urls;
  for (const auto& segment : track.segments) urls.push_back(segment.url);
  return urls;
}

std::vector<uint64_t> sequencesOf(const Track& track) {
  std::vector<uint64_t> sequences;
  for (const auto& segment : track.segments) sequences.push_back(segment.sequence);
  return sequences;
}

// One Period, video and audio adaptation sets, wrapped around the given Representations.
std::string mpd(const std::string& periodBody, const std::string& mpdAttributes = R"(type="static")") {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" )" +
         mpdAttributes + ">\n" + periodBody + "</MPD>\n";
}

// As ffmpeg -f dash -use_timeline 1 -use_template 1 writes it, audio and video apart.
TEST(DashManifest, ReadsTemplateWithTimelineForVideoAndAudio) {
  const auto plan = planOf(R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-live:2011" type="static"
	mediaPresentationDuration="PT5.0S" maxSegmentDuration="PT2.0S" minBufferTime="PT4.0S">
	<ProgramInformation>
	</ProgramInformation>
	<Period id="0" start="PT0.0S">
		<AdaptationSet id="0" contentType="video" startWithSAP="1" segmentAlignment="true" bitstreamSwitching="true">
			<Representation id="0" mimeType="video/mp4" codecs="avc1.f4000a" bandwidth="33641" width="160" height="120">
				<SegmentTemplate timescale="10240" initialization="init-stream$RepresentationID$.m4s" media="chunk-stream$RepresentationID$-$Number%05d$.m4s" startNumber="1">
					<SegmentTimeline>
						<S t="0" d="20480" r="1" />
						<S d="10240" />
					</SegmentTimeline>
				</SegmentTemplate>
			</Representation>
		</AdaptationSet>
		<AdaptationSet id="1" contentType="audio" startWithSAP="1" segmentAlignment="true" bitstreamSwitching="true">
			<Representation id="1" mimeType="audio/mp4" codecs="mp4a.40.2" bandwidth="69000" audioSamplingRate="44100">
				<SegmentTemplate timescale="44100" initialization="init-stream$RepresentationID$.m4s" media="chunk-stream$RepresentationID$-$Number%05d$.m4s" startNumber="1">
					<SegmentTimeline>
						<S t="0" d="79872" />
						<S d="88064" />
						<S d="52564" />
					</SegmentTimeline>
				</SegmentTemplate>
			</Representation>
		</AdaptationSet>
	</Period>
</MPD>
)");
  ASSERT_EQ(plan.tracks.size(), 2u);
  EXPECT_FALSE(plan.live);
  const Track& video = plan.tracks[0];
  const Track& audio = plan.tracks[1];
  EXPECT_EQ(video.kind, TrackKind::Video);
  EXPECT_EQ(audio.kind, TrackKind::Audio);
  EXPECT_EQ(video.container, Container::Mp4);
  EXPECT_EQ(video.codecs, "avc1.f4000a");
  ASSERT_EQ(video.inits.size(), 1u);
  EXPECT_EQ(video.inits[0].url, "http://media.test/dash/init-stream0.m4s");
  EXPECT_EQ(audio.inits.at(0).url, "http://media.test/dash/init-stream1.m4s");
  EXPECT_EQ(urlsOf(video), (std::vector<std::string>{"http://media.test/dash/chunk-stream0-00001.m4s",
                                                     "http://media.test/dash/chunk-stream0-00002.m4s",
                                                     "http://media.test/dash/chunk-stream0-00003.m4s"}));
  EXPECT_EQ(sequencesOf(audio), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_DOUBLE_EQ(video.segments[2].seconds, 1.0);
  EXPECT_EQ(video.segments[0].initIndex, 0);
}

TEST(DashManifest, TheQualityPicksTheVideoAndTheBestSoundStays) {
  const std::string xml = mpd(R"(<Period duration="PT4S">
<AdaptationSet mimeType="video/mp4"><SegmentTemplate media="$RepresentationID$-$Number$.m4s" duration="2" />
<Representation id="360" bandwidth="800000" width="640" height="360"/>
<Representation id="720" bandwidth="2400000" width="1280" height="720"/>
<Representation id="540" bandwidth="1400000" width="960" height="540"/>
</AdaptationSet>
<AdaptationSet mimeType="audio/mp4"><SegmentTemplate media="$RepresentationID$-$Number$.m4a" duration="2" />
<Representation id="lo" bandwidth="64000"/><Representation id="hi" bandwidth="128000"/>
</AdaptationSet></Period>)");
  using Pick = VariantQuality::Pick;
  const struct {
    VariantQuality quality;
    const char* video;
    size_t chosen;
  } cases[] = {
      {{Pick::Best, 0}, "720-1.m4s", 1},
      {{Pick::Worst, 0}, "360-1.m4s", 0},
      {{Pick::Height, 600}, "540-1.m4s", 2},
  };
  for (const auto& c : cases) {
    auto reading = readDashManifest(xml, kUrl, kNewYear, c.quality);
    ASSERT_TRUE(std::holds_alternative<StreamPlan>(reading)) << c.video;
    const StreamPlan& plan = std::get<StreamPlan>(reading);
    ASSERT_EQ(plan.tracks.size(), 2u);
    EXPECT_EQ(plan.tracks[0].segments.at(0).url, std::string("http://media.test/dash/") + c.video);
    EXPECT_EQ(plan.tracks[1].segments.at(0).url, "http://media.test/dash/hi-1.m4a") << c.video;
    ASSERT_EQ(plan.variants.size(), 3u);
    EXPECT_EQ(plan.chosenVariant, c.chosen) << c.video;
    EXPECT_EQ(plan.variants[2].height, 540u);
  }
}

TEST(DashManifest, ExpandsTimelinesWithTimeAndNegativeRepeats) {
  const std::string head = R"(<Period duration="PT10S"><AdaptationSet mimeType="video/mp4">
<SegmentTemplate timescale="1000" media="v/$Time$.m4s" presentationTimeOffset="0"><SegmentTimeline>)";
  const std::string tail =
      "</SegmentTimeline></SegmentTemplate><Representation id=\"v\" bandwidth=\"1\"/>"
      "</AdaptationSet></Period>";
  const struct {
    const char* what;
    std::string timeline;
    std::vector<uint64_t> times;
  } cases[] = {
      {"r=-1 until the next S",
       R"(<S t="0" d="2000" r="-1"/><S t="5000" d="2500" r="1"/>)",
       {0, 2000, 4000, 5000, 7500}},
      {"r=-1 until the end of the Period", R"(<S t="1000" d="3000" r="-1"/>)", {1000, 4000, 7000}},
      {"t continues from the previous S", R"(<S d="4000" r="1"/><S d="2000"/>)", {0, 4000, 8000}},
  };
  for (const auto& c : cases) {
    const auto plan = planOf(mpd(head + c.timeline + tail));
    ASSERT_EQ(plan.tracks.size(), 1u) << c.what;
    EXPECT_EQ(sequencesOf(plan.tracks[0]), c.times) << c.what;
    EXPECT_EQ(plan.tracks[0].segments.back().url, "http://media.test/dash/v/" + std::to_string(c.times.back()) + ".m4s")
        << c.what;
  }
}

// A template inherited from the AdaptationSet, numbered by @duration over the Period, with the
// best Representation chosen by bandwidth and BaseURL resolved at every level.
TEST(DashManifest, ReadsNumberedTemplateWithBaseUrlsAtEveryLevel) {
  const auto plan = planOf(mpd(R"(<BaseURL>http://cdn.test/root/</BaseURL>
<Period duration="PT9S"><BaseURL>p1/</BaseURL>
  <AdaptationSet mimeType="video/mp4" codecs="avc1.64001f"><BaseURL>video/</BaseURL>
    <SegmentTemplate timescale="90000" duration="180000" startNumber="10"
                     initialization="$RepresentationID$/init.mp4" media="$RepresentationID$/$Bandwidth$-$Number%03d$.m4s"/>
    <Representation id="low" bandwidth="100000" width="640" height="360"/>
    <Representation id="high" bandwidth="900000" width="1280" height="720"><BaseURL>/abs/</BaseURL></Representation>
  </AdaptationSet>
  <AdaptationSet mimeType="audio/mp4">
    <SegmentTemplate timescale="1" duration="3" media="a-$Number$.m4a" initialization="a-init.mp4"/>
    <Representation id="aud" bandwidth="64000"/>
  </AdaptationSet>
</Period>
)",
                               R"(type="static" mediaPresentationDuration="PT9S")"));
  ASSERT_EQ(plan.tracks.size(), 2u);
  const Track& video = plan.tracks[0];
  EXPECT_EQ(video.inits.at(0).url, "http://cdn.test/abs/high/init.mp4");
  ASSERT_EQ(video.segments.size(), 5u);
  EXPECT_EQ(video.segments[0].url, "http://cdn.test/abs/high/900000-010.m4s");
  EXPECT_EQ(video.segments[4].url, "http://cdn.test/abs/high/900000-014.m4s");
  EXPECT_EQ(sequencesOf(video), (std::vector<uint64_t>{10, 11, 12, 13, 14}));
  const Track& audio = plan.tracks[1];
  EXPECT_EQ(urlsOf(audio),
            (std::vector<std::string>{"http://cdn.test/root/p1/a-1.m4a", "http://cdn.test/root/p1/a-2.m4a",
                                      "http://cdn.test/root/p1/a-3.m4a"}));
}

TEST(DashManifest, ReadsSegmentListAndSegmentBase) {
  const auto plan = planOf(mpd(R"(<Period duration="PT4S">
  <AdaptationSet mimeType="video/mp4">
    <Representation id="v" bandwidth="1000"><BaseURL>video.mp4</BaseURL>
      <SegmentList timescale="1000" duration="2000">
        <Initialization sourceURL="video-init.mp4" range="0-861"/>
        <SegmentURL mediaRange="862-50000"/>
        <SegmentURL media="second.mp4" mediaRange="50001-99999"/>
      </SegmentList>
    </Representation>
  </AdaptationSet>
  <AdaptationSet mimeType="audio/mp4">
    <Representation id="a" bandwidth="1000"><BaseURL>audio/whole.mp4</BaseURL>
      <SegmentBase indexRange="800-900"><Initialization range="0-799"/></SegmentBase>
    </Representation>
  </AdaptationSet>
</Period>
)"));
  ASSERT_EQ(plan.tracks.size(), 2u);
  const Track& video = plan.tracks[0];
  ASSERT_EQ(video.inits.size(), 1u);
  EXPECT_EQ(video.inits[0].url, "http://media.test/dash/video-init.mp4");
  EXPECT_EQ(video.inits[0].range->length, 862u);
  ASSERT_EQ(video.segments.size(), 2u);
  EXPECT_EQ(video.segments[0].url, "http://media.test/dash/video.mp4");
  EXPECT_EQ(video.segments[0].range->offset, 862u);
  EXPECT_EQ(video.segments[0].range->length, 49139u);
  EXPECT_EQ(video.segments[1].url, "http://media.test/dash/second.mp4");
  EXPECT_EQ(sequencesOf(video), (std::vector<uint64_t>{1, 2}));
  const Track& audio = plan.tracks[1];
  EXPECT_TRUE(audio.inits.empty());
  ASSERT_EQ(audio.segments.size(), 1u);
  EXPECT_EQ(audio.segments[0].url, "http://media.test/dash/audio/whole.mp4");
  EXPECT_FALSE(audio.segments[0].range);
}

TEST(DashManifest, ContinuesTracksAcrossPeriods) {
  const std::string period = R"(<AdaptationSet contentType="video" mimeType="video/mp4" codecs="avc1.4d401f,mp4a.40.2">
    <SegmentTemplate duration="2" initialization="$RepresentationID$-init.mp4" media="$RepresentationID$-$Number$.m4s"/>
    <Representation id="@" bandwidth="5"/></AdaptationSet></Period>
)";
  std::string second = period;
  second.replace(second.find('@'), 1, "second");
  std::string first = period;
  first.replace(first.find('@'), 1, "first");
  const auto plan = planOf(mpd(R"(<Period id="a" start="PT0S">)" + first + R"(<Period id="b" start="PT4S">)" + second,
                               R"(type="static" mediaPresentationDuration="PT6S")"));
  ASSERT_EQ(plan.tracks.size(), 1u);
  const Track& track = plan.tracks[0];
  EXPECT_EQ(track.kind, TrackKind::Muxed);
  ASSERT_EQ(track.inits.size(), 2u);
  EXPECT_EQ(track.inits[1].url, "http://media.test/dash/second-init.mp4");
  EXPECT_EQ(urlsOf(track),
            (std::vector<std::string>{"http://media.test/dash/first-1.m4s", "http://media.test/dash/first-2.m4s",
                                      "http://media.test/dash/second-1.m4s"}));
  EXPECT_EQ(track.segments[2].initIndex, 1);
  EXPECT_TRUE(track.segments[2].discontinuity);
  EXPECT_FALSE(track.segments[1].discontinuity);
}

std::vector<std::string> urlsOf(const TextTrack& track) {
  std::vector<std::string> urls;
  for (const auto& segment : track.segments) urls.push_back(segment.url);
  return urls;
}

// The forms of text a manifest offers, each next to a picture: whole files, WebVTT segmented by a
// template, and fragmented MP4 with its init. All are read: the manifest says where every piece is.
TEST(DashText, ReadsEveryFormOfSubtitles) {
  const std::string video = R"(<AdaptationSet mimeType="video/mp4"><Representation id="v" bandwidth="900000">
<BaseURL>v.mp4</BaseURL></Representation></AdaptationSet>)";
  const struct {
    const char* what;
    std::string sets;
    TextForm form;
    std::vector<std::string> inits;
    std::vector<std::string> segments;
    double mediaZeroSeconds = 0;
  } cases[] = {
      {"a whole WebVTT file",
       R"(<AdaptationSet mimeType="text/vtt" lang="en"><Representation id="en" bandwidth="256">
<BaseURL>subs/en.vtt</BaseURL></Representation></AdaptationSet>)",
       TextForm::WebVtt,
       {},
       {"http://media.test/dash/subs/en.vtt"}},
      {"a whole TTML file, the media type with a parameter, its times offset",
       R"(<AdaptationSet contentType="text" mimeType="application/ttml+xml; charset=utf-8" lang="en">
<Representation id="en" bandwidth="256"><BaseURL>en.ttml</BaseURL>
<SegmentBase timescale="1000" presentationTimeOffset="2500"/></Representation></AdaptationSet>)",
       TextForm::Ttml,
       {},
       {"http://media.test/dash/en.ttml"},
       -2.5},
      {"WebVTT files in a list, their times offset",
       R"(<AdaptationSet mimeType="text/vtt" lang="en"><Representation id="en" bandwidth="256">
<SegmentList timescale="10" duration="40" presentationTimeOffset="30"><SegmentURL media="a.vtt"/>
<SegmentURL media="b.vtt"/></SegmentList></Representation></AdaptationSet>)",
       TextForm::WebVtt,
       {},
       {"http://media.test/dash/a.vtt", "http://media.test/dash/b.vtt"},
       -3},
      {"WebVTT segmented by a template",
       R"(<AdaptationSet contentType="text" mimeType="text/vtt" lang="en">
<SegmentTemplate timescale="1000" duration="4000" startNumber="1" media="$RepresentationID$/$Number$.vtt"/>
<Representation id="en" bandwidth="256"/></AdaptationSet>)",
       TextForm::WebVtt,
       {},
       {"http://media.test/dash/en/1.vtt", "http://media.test/dash/en/2.vtt"}},
      {"IMSC in fragmented MP4, the codecs on the Representation",
       R"(<AdaptationSet contentType="text" mimeType="application/mp4" lang="en">
<SegmentTemplate timescale="1000" duration="4000" initialization="t/init.mp4" media="t/$Number$.m4s"/>
<Representation id="en" bandwidth="1000" codecs="stpp.ttml.im1t"/></AdaptationSet>)",
       TextForm::Mp4Ttml,
       {"http://media.test/dash/t/init.mp4"},
       {"http://media.test/dash/t/1.m4s", "http://media.test/dash/t/2.m4s"}},
      {"WebVTT in fragmented MP4 without a content type",
       R"(<AdaptationSet mimeType="application/mp4" codecs="wvtt" lang="en">
<SegmentTemplate timescale="1000" duration="4000" initialization="w/init.mp4" media="w/$Number$.m4s"/>
<Representation id="en" bandwidth="1000"/></AdaptationSet>)",
       TextForm::Mp4WebVtt,
       {"http://media.test/dash/w/init.mp4"},
       {"http://media.test/dash/w/1.m4s", "http://media.test/dash/w/2.m4s"}},
  };
  for (const auto& c : cases) {
    const auto plan = planOf(mpd("<Period duration=\"PT8S\">" + video + c.sets + "</Period>"));
    ASSERT_EQ(plan.tracks.size(), 1u) << c.what;
    EXPECT_EQ(plan.tracks[0].kind, TrackKind::Video) << c.what;
    ASSERT_EQ(plan.texts.size(), 1u) << c.what;
    const TextTrack& text = plan.texts[0];
    EXPECT_EQ(text.form, c.form) << c.what;
    EXPECT_TRUE(text.read) << c.what;
    EXPECT_TRUE(text.playlistUrl.empty()) << c.what;
    std::vector<std::string> inits;
    for (const Piece& init : text.inits) inits.push_back(init.url);
    EXPECT_EQ(inits, c.inits) << c.what;
    EXPECT_EQ(urlsOf(text), c.segments) << c.what;
    for (const Segment& segment : text.segments) {
      EXPECT_EQ(segment.initIndex, c.inits.empty() ? -1 : 0) << c.what;
      EXPECT_DOUBLE_EQ(segment.mediaZeroSeconds, c.mediaZeroSeconds) << c.what;
    }
  }
}

// Language, name and roles as the manifest gives them; a forced track of a language is a track of
// its own, and of several Representations of one language the richest is taken.
TEST(DashText, OneTrackForEachLanguageAndForcedFlag) {
  const auto plan = planOf(mpd(R"xml(<Period duration="PT4S">
<AdaptationSet mimeType="video/mp4"><Representation id="v" bandwidth="1"><BaseURL>v.mp4</BaseURL></Representation></AdaptationSet>
<AdaptationSet mimeType="text/vtt" lang="en"><Label> English </Label>
  <Role schemeIdUri="urn:mpeg:dash:role:2011" value="main"/><Role schemeIdUri="urn:mpeg:dash:role:2011" value="subtitle"/>
  <Representation id="en-lo" bandwidth="100"><BaseURL>en-lo.vtt</BaseURL></Representation>
  <Representation id="en-hi" bandwidth="300"><BaseURL>en-hi.vtt</BaseURL></Representation>
  <Representation id="en-mid" bandwidth="300"><BaseURL>en-mid.vtt</BaseURL></Representation>
</AdaptationSet>
<AdaptationSet mimeType="text/vtt" lang="en" label="English (forced)">
  <Role schemeIdUri="urn:mpeg:dash:role:2011" value="forced-subtitle"/>
  <Representation id="en-forced" bandwidth="1"><BaseURL>en-forced.vtt</BaseURL></Representation>
</AdaptationSet>
<AdaptationSet contentType="text" mimeType="application/ttml+xml">
  <Role schemeIdUri="urn:example:role" value="forced-subtitle"/>
  <Representation id="und" bandwidth="1"><BaseURL>und.ttml</BaseURL></Representation>
</AdaptationSet>
<AdaptationSet contentType="text" mimeType="image/png" lang="fr">
  <Representation id="pictures" bandwidth="1"><BaseURL>fr.png</BaseURL></Representation>
</AdaptationSet>
</Period>)xml"));
  const struct {
    const char* language;
    const char* name;
    bool forced;
    bool isDefault;
    const char* url;
  } expected[] = {
      {"en", "English", false, true, "http://media.test/dash/en-hi.vtt"},
      {"en", "English (forced)", true, false, "http://media.test/dash/en-forced.vtt"},
      {"und", "", false, false, "http://media.test/dash/und.ttml"},
  };
  ASSERT_EQ(plan.texts.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TextTrack& text = plan.texts[i];
    EXPECT_EQ(text.language, expected[i].language) << i;
    EXPECT_EQ(text.name, expected[i].name) << i;
    EXPECT_EQ(text.forced, expected[i].forced) << i;
    EXPECT_EQ(text.isDefault, expected[i].isDefault) << i;
    EXPECT_EQ(urlsOf(text), std::vector<std::string>{expected[i].url}) << i;
  }
}

// Subtitles are never the sound or the picture, whatever their bandwidth or media type: the audio
// stays the audio set's, and video and audio stay apart.
TEST(DashText, TextIsNeverTakenForVideoOrAudio) {
  const auto plan = planOf(mpd(R"(<Period duration="PT4S">
<AdaptationSet mimeType="video/mp4"><Representation id="v" bandwidth="500000"><BaseURL>v.mp4</BaseURL></Representation></AdaptationSet>
<AdaptationSet mimeType="audio/mp4"><Representation id="a" bandwidth="64000"><BaseURL>a.mp4</BaseURL></Representation></AdaptationSet>
<AdaptationSet contentType="text" mimeType="video/mp4" codecs="stpp" lang="en">
  <Representation id="t1" bandwidth="9000000"><BaseURL>t1.mp4</BaseURL></Representation></AdaptationSet>
<AdaptationSet mimeType="audio/mp4" codecs="wvtt" lang="fr">
  <Representation id="t2" bandwidth="9000000"><BaseURL>t2.mp4</BaseURL></Representation></AdaptationSet>
</Period>)"));
  ASSERT_EQ(plan.tracks.size(), 2u);
  EXPECT_EQ(plan.tracks[0].kind, TrackKind::Video);
  EXPECT_EQ(urlsOf(plan.tracks[0]), std::vector<std::string>{"http://media.test/dash/v.mp4"});
  EXPECT_EQ(plan.tracks[1].kind, TrackKind::Audio);
  EXPECT_EQ(urlsOf(plan.tracks[1]), std::vector<std::string>{"http://media.test/dash/a.mp4"});
  EXPECT_EQ(plan.variants.size(), 1u);
  ASSERT_EQ(plan.texts.size(), 2u);
  EXPECT_EQ(plan.texts[0].form, TextForm::Mp4Ttml);
  EXPECT_EQ(plan.texts[1].form, TextForm::Mp4WebVtt);
}

// A language goes on from Period to Period in one track, in the form it began in; each segment
// knows where its media time 0 plays: its Period's start less the presentation time offset.
TEST(DashText, ContinuesALanguageAcrossPeriodsWithEachPeriodsMediaZero) {
  const auto plan = planOf(mpd(R"(
<Period id="one" start="PT0S" duration="PT4S">
  <AdaptationSet mimeType="video/mp4">
    <SegmentTemplate timescale="1000" duration="2000" media="v1-$Number$.m4s" presentationTimeOffset="500"/>
    <Representation id="v" bandwidth="1"/></AdaptationSet>
  <AdaptationSet mimeType="text/vtt" lang="en">
    <SegmentTemplate timescale="1000" duration="2000" media="en1-$Number$.vtt"/>
    <Representation id="en" bandwidth="1"/></AdaptationSet>
</Period>
<Period id="two" start="PT4S" duration="PT4S">
  <AdaptationSet mimeType="video/mp4">
    <SegmentTemplate timescale="1000" duration="2000" media="v2-$Number$.m4s"/>
    <Representation id="v" bandwidth="1"/></AdaptationSet>
  <AdaptationSet contentType="text" mimeType="application/mp4" codecs="stpp" lang="EN">
    <SegmentTemplate timescale="1000" duration="2000" initialization="i.mp4" media="stpp-$Number$.m4s"/>
    <Representation id="en-stpp" bandwidth="99"/></AdaptationSet>
  <AdaptationSet mimeType="text/vtt" lang="en">
    <SegmentTemplate timescale="90000" duration="180000" media="en2-$Number$.vtt" presentationTimeOffset="900000"/>
    <Representation id="en" bandwidth="1"/></AdaptationSet>
</Period>)",
                               R"(type="static" mediaPresentationDuration="PT8S")"));
  ASSERT_EQ(plan.texts.size(), 1u);
  const TextTrack& text = plan.texts[0];
  EXPECT_EQ(text.form, TextForm::WebVtt);
  EXPECT_EQ(urlsOf(text),
            (std::vector<std::string>{"http://media.test/dash/en1-1.vtt", "http://media.test/dash/en1-2.vtt",
                                      "http://media.test/dash/en2-1.vtt", "http://media.test/dash/en2-2.vtt"}));
  const double mediaZeros[] = {0, 0, 4 - 10, 4 - 10};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(text.segments[i].mediaZeroSeconds, mediaZeros[i]) << i;
    EXPECT_EQ(text.segments[i].discontinuity, i == 2) << i;
  }
  const Track& video = plan.tracks.at(0);
  ASSERT_EQ(video.segments.size(), 4u);
  EXPECT_DOUBLE_EQ(video.segments[0].mediaZeroSeconds, -0.5);
  EXPECT_DOUBLE_EQ(video.segments[2].mediaZeroSeconds, 4);
}

// What cannot be read of a text set costs that language's Period, never the picture; and a
// manifest of a hundred languages gives the first sixty-four.
TEST(DashText, AFaultyOrExcessiveTextSetLeavesThePictureWhole) {
  const std::string video = R"(<AdaptationSet mimeType="video/mp4"><Representation id="v" bandwidth="1">
<BaseURL>v.mp4</BaseURL></Representation></AdaptationSet>)";
  const auto faulty = planOf(mpd(R"(<Period duration="PT8S">)" + video + R"(
<AdaptationSet mimeType="text/vtt" lang="en"><SegmentTemplate duration="2" media="$Nmber$.vtt"/>
  <Representation id="en" bandwidth="1"/></AdaptationSet>
<AdaptationSet mimeType="text/vtt" lang="de"><SegmentTemplate timescale="1000000" duration="1" media="$Number$.vtt"/>
  <Representation id="de" bandwidth="1"/></AdaptationSet>
<AdaptationSet mimeType="text/vtt" lang="fr"><Representation id="fr" bandwidth="1"><BaseURL>fr.vtt</BaseURL>
  </Representation></AdaptationSet>
</Period>)",
                                 R"(type="static")") +
                             "");
  ASSERT_EQ(faulty.tracks.size(), 1u);
  EXPECT_EQ(urlsOf(faulty.tracks[0]), std::vector<std::string>{"http://media.test/dash/v.mp4"});
  ASSERT_EQ(faulty.texts.size(), 1u);
  EXPECT_EQ(faulty.texts[0].language, "fr");

  std::string many;
  for (int i = 0; i < 100; ++i) {
    many += R"(<AdaptationSet mimeType="text/vtt" lang="l)" + std::to_string(i) +
            R"("><Representation id="t" bandwidth="1">
<BaseURL>)" +
            std::to_string(i) + ".vtt</BaseURL></Representation></AdaptationSet>";
  }
  const auto plan = planOf(mpd(R"(<Period duration="PT8S">)" + video + many + "</Period>"));
  ASSERT_EQ(plan.texts.size(), 64u);
  EXPECT_EQ(plan.texts.back().language, "l63");
  EXPECT_EQ(plan.tracks.size(), 1u);
}

// A live manifest numbered by duration: the segments complete by now, near the live edge.
TEST(DashManifest, DynamicTemplateFollowsTheClock) {
  const std::string xml = mpd(R"(<Period start="PT0S"><AdaptationSet mimeType="video/mp4">
<SegmentTemplate timescale="1" duration="2" startNumber="1" media="live-$Number$.m4s"/>
<Representation id="v" bandwidth="1"/></AdaptationSet></Period>
)",
                              R"(type="dynamic" availabilityStartTime="2024-01-01T00:00:00Z" )"
                              R"(minimumUpdatePeriod="PT2S" timeShiftBufferDepth="PT6S")");
  const auto plan = planOf(xml, kNewYear + 101);
  EXPECT_TRUE(plan.live);
  EXPECT_DOUBLE_EQ(plan.reloadSeconds, 2);
  // 101 s after the start, segments 1 to 50 are complete; the window of 6 s keeps the last three.
  EXPECT_EQ(sequencesOf(plan.tracks.at(0)), (std::vector<uint64_t>{48, 49, 50}));
  EXPECT_EQ(planOf(xml, kNewYear + 103).tracks.at(0).segments.back().sequence, 51u);
}

TEST(DashManifest, RefusesDrmAndAcceptsClearKey) {
  const auto withProtection = [](const std::string& protection) {
    return mpd(
        R"(<Period duration="PT2S"><AdaptationSet mimeType="video/mp4">)" + protection +
        R"(<Representation id="v" bandwidth="1"><BaseURL>v.mp4</BaseURL></Representation></AdaptationSet></Period>)");
  };
  const auto drm = readDashManifest(
      withProtection(R"(<ContentProtection schemeIdUri="urn:mpeg:dash:mp4protection:2011" value="cenc"/>
<ContentProtection schemeIdUri="urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"/>)"),
      kUrl, kNewYear);
  EXPECT_EQ(std::get<PlanError>(drm), PlanError::Protected);
  const auto clearKey = readDashManifest(
      withProtection(R"(<ContentProtection schemeIdUri="urn:mpeg:dash:mp4protection:2011" value="cenc"/>
<ContentProtection schemeIdUri="urn:uuid:E2719D58-A985-B3C9-781A-B030AF78D30E"/>)"),
      kUrl, kNewYear);
  EXPECT_TRUE(std::holds_alternative<StreamPlan>(clearKey));
}

TEST(DashManifest, RefusesWhatItCannotFollowAndWhatIsTooLarge) {
  const auto templated = [](const std::string& templateElement, const char* periodDuration = "PT10S") {
    return mpd(std::string("<Period duration=\"") + periodDuration + R"("><AdaptationSet mimeType="video/mp4">)" +
               templateElement + R"(<Representation id="v" bandwidth="1"/></AdaptationSet></Period>)");
  };
  const struct {
    const char* what;
    std::string xml;
    PlanError error;
  } cases[] = {
      {"not XML", "<MPD><Period>", PlanError::Malformed},
      {"not an MPD", "<html/>", PlanError::Malformed},
      {"unknown template identifier", templated(R"(<SegmentTemplate duration="2" media="$Nmber$.m4s"/>)"),
       PlanError::Malformed},
      {"unclosed template identifier", templated(R"(<SegmentTemplate duration="2" media="$Number.m4s"/>)"),
       PlanError::Malformed},
      {"zero duration", templated(R"(<SegmentTemplate duration="0" media="$Number$.m4s"/>)"), PlanError::Malformed},
      {"range ends before it starts",
       mpd(R"(<Period><AdaptationSet mimeType="audio/mp4"><Representation id="a" bandwidth="1"><SegmentList>
<SegmentURL media="a.mp4" mediaRange="100-99"/></SegmentList></Representation></AdaptationSet></Period>)"),
       PlanError::Malformed},
      {"a billion repeats",
       templated(R"(<SegmentTemplate media="$Time$.m4s"><SegmentTimeline><S t="0" d="1" r="1000000000"/>)"
                 R"(</SegmentTimeline></SegmentTemplate>)"),
       PlanError::TooLarge},
      {"a negative repeat over a century",
       templated(R"(<SegmentTemplate media="$Time$.m4s"><SegmentTimeline><S t="0" d="1" r="-1"/>)"
                 R"(</SegmentTimeline></SegmentTemplate>)",
                 "P100Y"),
       PlanError::TooLarge},
      {"a year of one-tick segments",
       templated(R"(<SegmentTemplate timescale="1000" duration="1" media="$Number$"/>)", "P1Y"), PlanError::TooLarge},
      {"only subtitles",
       mpd(R"(<Period><AdaptationSet mimeType="text/vtt"><Representation id="t" bandwidth="1"/></AdaptationSet></Period>)"),
       PlanError::NoMedia},
      {"above 16 MiB", mpd(std::string(16 << 20, ' ')), PlanError::TooLarge},
  };
  for (const auto& c : cases) {
    const auto reading = readDashManifest(c.xml, kUrl, kNewYear);
    const auto* error = std::get_if<PlanError>(&reading);
    ASSERT_NE(error, nullptr) << c.what;
    EXPECT_EQ(*error, c.error) << c.what;
  }
}

TEST(DashTemplate, ExpandsIdentifiersAndWidths) {
  const TemplateValues values{"v1", 250000, 7, 90000};
  const struct {
    const char* pattern;
    std::optional<std::string> expected;
  } cases[] = {
      {"$RepresentationID$/$Number$.m4s", "v1/7.m4s"},
      {"seg-$Number%05d$-$Time%03d$", "seg-00007-90000"},
      {"$Bandwidth%08d$$$x", "00250000$x"},
      {"plain.mp4", "plain.mp4"},
      {"$Number%5d$", std::nullopt},
      {"$Number%0999d$", std::nullopt},
      {"$Width$", std::nullopt},
      {"open$Number", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(expandTemplate(c.pattern, values), c.expected) << c.pattern;
}

}  // namespace
}  // namespace quillix::stream
