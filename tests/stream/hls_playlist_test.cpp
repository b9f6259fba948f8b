/*
 * Exercises readHlsPlaylist, which takes playlist text, the URL it came from, a track kind and
 * optionally a variant quality, and answers with a PlanError, a StreamPlan for a media playlist or
 * an HlsVariantChoice for a master. planOf and choiceOf unwrap the alternative a test expects and
 * record a failure otherwise, so each test only inspects fields. Media tests follow URL
 * resolution, sequence numbers, byte ranges, init sections, keys and IVs and the live flag. Master
 * tests follow variant, audio and subtitle choice, and the bounds tests check that oversized texts
 * end in TooLarge.
 */
#include "stream/hls_playlist.h"

#include <gtest/gtest.h>

#include <string>

namespace quillix::stream {
namespace {

// Relative URIs resolve against this URL's directory, so "index0.ts" becomes
// ".../vod/clip.mp4/index0.ts" and "/other/index2.ts" goes to the host root; a master naming
// "index.m3u8" resolves to kBase itself.
constexpr const char* kBase = "http://media.test/vod/clip.mp4/index.m3u8";

// On a wrong alternative an empty plan is returned after the failure is recorded, so callers must
// guard indexing with ASSERT_EQ on sizes or use at(), which throws on an empty track list.
StreamPlan planOf(std::string_view text, TrackKind kind = TrackKind::Muxed) {
  auto reading = readHlsPlaylist(text, kBase, kind);
  // The error alternative is checked first so its code appears in the failure message rather than
  // the generic master text.
  if (const auto* error = std::get_if<PlanError>(&reading)) {
    // Cast so gtest prints the enum's number instead of raw bytes.
    ADD_FAILURE() << "error " << static_cast<int>(*error);
    return {};
  }
  if (!std::holds_alternative<StreamPlan>(reading)) {
    ADD_FAILURE() << "a master, not a media playlist";
    return {};
  }
  return std::get<StreamPlan>(reading);
}

// A default-constructed choice is returned on failure, so the field comparisons that follow fail
// rather than crash.
HlsVariantChoice choiceOf(std::string_view text) {
  auto reading = readHlsPlaylist(text, kBase, TrackKind::Muxed);
  if (!std::holds_alternative<HlsVariantChoice>(reading)) {
    ADD_FAILURE() << "not read as a master playlist";
    return {};
  }
  return std::get<HlsVariantChoice>(reading);
}

// Builds the IV HLS derives from a media sequence number: the value big-endian in the last eight
// bytes, the first eight zero. For 42, iv[15] is 42 and every other byte 0; for 0x0102, iv[14] is
// 1 and iv[15] is 2.
std::array<uint8_t, 16> ivEndingIn(uint64_t value) {
  std::array<uint8_t, 16> iv{};
  // Runs eight times, from i = 15 down to 8, taking the low byte and then shifting it away.
  for (int i = 15; i >= 8; --i, value >>= 8) iv[i] = static_cast<uint8_t>(value);
  return iv;
}

// As ffmpeg -f hls -hls_time 2 -hls_playlist_type vod writes it, with CRLF endings on two lines.
TEST(HlsMediaPlaylist, ReadsTransportStreamSegments) {
  // Only the first two lines end in CRLF, so the reader must accept both endings in one text.
  // MEDIA-SEQUENCE 7 numbers the segments 7, 8 and 9, and the Video kind passed here is carried
  // onto the track.
  const auto plan = planOf(
      "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2.000000,\nindex0.ts\n#EXTINF:2.000000,\nindex1.ts?token=a\n"
      "#EXT-X-DISCONTINUITY\n#EXTINF:1.000000,\n/other/index2.ts\n#EXT-X-ENDLIST\n",
      TrackKind::Video);
  ASSERT_EQ(plan.tracks.size(), 1u);
  const Track& track = plan.tracks[0];
  EXPECT_EQ(track.kind, TrackKind::Video);
  EXPECT_EQ(track.container, Container::MpegTs);
  EXPECT_FALSE(plan.live);
  // The query string stays on the second URL, and only the segment after EXT-X-DISCONTINUITY
  // carries the flag; keyIndex and initIndex of -1 mean no key and no init section.
  ASSERT_EQ(track.segments.size(), 3u);
  const char* urls[] = {"http://media.test/vod/clip.mp4/index0.ts", "http://media.test/vod/clip.mp4/index1.ts?token=a",
                        "http://media.test/other/index2.ts"};
  for (size_t i = 0; i < 3; ++i) {
    const Segment& segment = track.segments[i];
    EXPECT_EQ(segment.url, urls[i]);
    EXPECT_EQ(segment.sequence, 7 + i);
    EXPECT_EQ(segment.discontinuity, i == 2);
    EXPECT_EQ(segment.keyIndex, -1);
    EXPECT_EQ(segment.initIndex, -1);
    EXPECT_FALSE(segment.range);
  }
  EXPECT_DOUBLE_EQ(track.segments[2].seconds, 1.0);
}

// As ffmpeg writes fMP4 into one file (-hls_segment_type fmp4 -hls_flags single_file).
TEST(HlsMediaPlaylist, ReadsInitSectionAndByteRanges) {
  // EXT-X-MAP makes the track Mp4, where the transport stream test above gives MpegTs. A BYTERANGE
  // without "@offset" continues where the previous range of the same file ended.
  const auto plan = planOf(R"(#EXTM3U
#EXT-X-VERSION:7
#EXT-X-TARGETDURATION:2
#EXT-X-MEDIA-SEQUENCE:0
#EXT-X-PLAYLIST-TYPE:VOD
#EXT-X-MAP:URI="index.m4s",BYTERANGE="1355@0"
#EXTINF:2.000000,
#EXT-X-BYTERANGE:24580@1355
index.m4s
#EXTINF:2.000000,
#EXT-X-BYTERANGE:25702
index.m4s
#EXTINF:1.000000,
#EXT-X-BYTERANGE:14870
index.m4s
#EXT-X-ENDLIST
)");
  ASSERT_EQ(plan.tracks.size(), 1u);
  const Track& track = plan.tracks[0];
  EXPECT_EQ(track.container, Container::Mp4);
  ASSERT_EQ(track.inits.size(), 1u);
  EXPECT_EQ(track.inits[0].url, "http://media.test/vod/clip.mp4/index.m4s");
  ASSERT_TRUE(track.inits[0].range);
  EXPECT_EQ(track.inits[0].range->offset, 0u);
  EXPECT_EQ(track.inits[0].range->length, 1355u);
  // Worked: 1355 + 24580 = 25935 and 25935 + 25702 = 51637, so the second and third offsets are
  // derived from the lengths before them.
  const uint64_t offsets[] = {1355, 25935, 51637};
  const uint64_t lengths[] = {24580, 25702, 14870};
  ASSERT_EQ(track.segments.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(track.segments[i].range);
    EXPECT_EQ(track.segments[i].range->offset, offsets[i]);
    EXPECT_EQ(track.segments[i].range->length, lengths[i]);
    EXPECT_EQ(track.segments[i].initIndex, 0);
  }
}

// A map repeating the previous URI reuses its init index, while a different URI appends a new
// entry, so b.m4s stays at 0 and c.m4s gets 1.
TEST(HlsMediaPlaylist, CountsARepeatedMapOnceAndANewMapAgain) {
  const auto plan = planOf(
      "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\na.m4s\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\nb.m4s\n"
      "#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"init2.mp4\"\n#EXTINF:2,\nc.m4s\n#EXT-X-ENDLIST\n");
  const Track& track = plan.tracks.at(0);
  ASSERT_EQ(track.inits.size(), 2u);
  EXPECT_EQ(track.inits[1].url, "http://media.test/vod/clip.mp4/init2.mp4");
  ASSERT_EQ(track.segments.size(), 3u);
  EXPECT_EQ(track.segments[1].initIndex, 0);
  EXPECT_EQ(track.segments[2].initIndex, 1);
}

// Keys are listed once per resolved URI, so the fourth segment's k1.bin reuses index 0.
// METHOD=NONE leaves the segment with no key, and a key without IV takes the segment's sequence
// number (42, 44). Commas inside the quoted URI do not split attributes.
TEST(HlsMediaPlaylist, GivesEveryEncryptedSegmentItsKeyAndIv) {
  const auto plan = planOf(R"(#EXTM3U
#EXT-X-TARGETDURATION:4
#EXT-X-MEDIA-SEQUENCE:41
#EXT-X-KEY:METHOD=AES-128,URI="keys/k1.bin",IV=0x000102030405060708090A0B0C0D0E0F
#EXTINF:4,
s41.ts
#EXT-X-KEY:METHOD=AES-128,URI="https://keys.test/k2?a=1,b=2"
#EXTINF:4,
s42.ts
#EXT-X-KEY:METHOD=NONE
#EXTINF:4,
s43.ts
#EXT-X-KEY:METHOD=AES-128,URI="keys/k1.bin",KEYFORMAT="identity"
#EXTINF:4,
s44.ts
)");
  ASSERT_EQ(plan.tracks.size(), 1u);
  const Track& track = plan.tracks[0];
  ASSERT_EQ(track.keys.size(), 2u);
  EXPECT_EQ(track.keys[0].uri, "http://media.test/vod/clip.mp4/keys/k1.bin");
  EXPECT_EQ(track.keys[1].uri, "https://keys.test/k2?a=1,b=2");
  ASSERT_EQ(track.segments.size(), 4u);
  const std::array<uint8_t, 16> explicitIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(track.segments[0].keyIndex, 0);
  EXPECT_EQ(track.segments[0].iv, explicitIv);
  EXPECT_EQ(track.segments[1].keyIndex, 1);
  EXPECT_EQ(track.segments[1].iv, ivEndingIn(42));
  EXPECT_EQ(track.segments[2].keyIndex, -1);
  EXPECT_EQ(track.segments[3].keyIndex, 0);
  EXPECT_EQ(track.segments[3].iv, ivEndingIn(44));
  // No EXT-X-ENDLIST: a live playlist, reloaded after its target duration.
  EXPECT_TRUE(plan.live);
  // With no ENDLIST the reload interval is the target duration, here 4 seconds.
  EXPECT_DOUBLE_EQ(plan.reloadSeconds, 4);
}

// Cases in order: no #EXTM3U header, empty text, two sample-level methods, a key format other than
// identity, AES-128 without URI, a non-hex IV, an unterminated quote, a non-numeric duration, a
// range with no offset and nothing before it, a range with no offset after a different file, an
// offset whose end overflows 64 bits, a zero length, a non-web scheme, and a playlist with no
// segments.
TEST(HlsMediaPlaylist, RefusesWhatItCannotFollow) {
  const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  const struct {
    std::string text;
    PlanError error;
  } cases[] = {
      {"<html>not a playlist</html>", PlanError::Malformed},
      {"", PlanError::Malformed},
      {head + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n#EXTINF:2,\na.ts\n", PlanError::Protected},
      {head + "#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"\n#EXTINF:2,\na.ts\n", PlanError::Protected},
      {head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.vendor.drm\"\n#EXTINF:2,\na.ts\n",
       PlanError::Protected},
      {head + "#EXT-X-KEY:METHOD=AES-128\n#EXTINF:2,\na.ts\n", PlanError::Malformed},
      {head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n#EXTINF:2,\na.ts\n", PlanError::Malformed},
      {head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\n#EXTINF:2,\na.ts\n", PlanError::Malformed},
      {head + "#EXTINF:abc,\na.ts\n", PlanError::Malformed},
      {head + "#EXT-X-BYTERANGE:10\n#EXTINF:2,\na.ts\n", PlanError::Malformed},
      {head + "#EXT-X-BYTERANGE:10@0\n#EXTINF:2,\na.ts\n#EXT-X-BYTERANGE:10\n#EXTINF:2,\nb.ts\n", PlanError::Malformed},
      {head + "#EXT-X-BYTERANGE:2@18446744073709551615\n#EXTINF:2,\na.ts\n", PlanError::Malformed},
      {head + "#EXT-X-BYTERANGE:0@0\n#EXTINF:2,\na.ts\n", PlanError::Malformed},
      {head + "#EXTINF:2,\nfile:///etc/passwd\n", PlanError::Malformed},
      {head + "#EXT-X-ENDLIST\n", PlanError::NoMedia},
  };
  // Every case must fail, and with exactly the listed error; the text is printed so a failing case
  // can be told apart.
  for (const auto& c : cases) {
    const auto reading = readHlsPlaylist(c.text, kBase, TrackKind::Muxed);
    const auto* error = std::get_if<PlanError>(&reading);
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_EQ(*error, c.error) << c.text;
  }
}

// Case by case: the highest BANDWIDTH wins and I-frame streams are not variants despite their
// 9000000. Equal bandwidth goes to more pixels, with the first of equal ones kept. The audio URL
// is the DEFAULT=YES rendition of the variant's AUDIO group, else its first; it is empty when the
// group's rendition has no URI, since that audio is in the variant.
TEST(HlsMasterPlaylist, ChoosesTheRichestVariantAndItsAudio) {
  const struct {
    const char* what;
    std::string text;
    struct {
      std::string videoUrl;
      std::string audioUrl;
    } expected;
  } cases[] = {
      {"highest bandwidth, quoted commas and I-frames ignored",
       R"(#EXTM3U
#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS="avc1.4d401e,mp4a.40.2",RESOLUTION=640x360
low/index.m3u8
#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=9000000,URI="iframes.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=2400000,CODECS="avc1.640028,mp4a.40.2",RESOLUTION=1280x720
high/index.m3u8
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="en",URI="subs.m3u8"
)",
       {"http://media.test/vod/clip.mp4/high/index.m3u8", ""}},
      {"equal bandwidth: more pixels",
       R"(#EXTM3U
#EXT-X-STREAM-INF:BANDWIDTH=1000,RESOLUTION=640x360
small.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=1000,RESOLUTION=1280x720
large.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=1000,RESOLUTION=1280x720
later.m3u8
)",
       {"http://media.test/vod/clip.mp4/large.m3u8", ""}},
      {"audio apart: the DEFAULT=YES rendition of the variant's group",
       R"(#EXTM3U
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="lo",NAME="en",DEFAULT=YES,URI="lo/en.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="hi",NAME="fr",DEFAULT=NO,URI="hi/fr.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="hi",NAME="en",DEFAULT=YES,URI="hi/en.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=500000,AUDIO="lo"
v1.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO="hi"
v2.m3u8
)",
       {"http://media.test/vod/clip.mp4/v2.m3u8", "http://media.test/vod/clip.mp4/hi/en.m3u8"}},
      {"audio apart without a default: the first",
       R"(#EXTM3U
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="a",URI="a.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="b",URI="b.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO="aud"
v.m3u8
)",
       {"http://media.test/vod/clip.mp4/v.m3u8", "http://media.test/vod/clip.mp4/a.m3u8"}},
      {"a group whose audio is in the variant itself",
       R"(#EXTM3U
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="main",DEFAULT=YES
#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO="aud"
v.m3u8
)",
       {"http://media.test/vod/clip.mp4/v.m3u8", ""}},
      {"a master naming itself is still a choice, for the job to refuse",
       R"(#EXTM3U
#EXT-X-STREAM-INF:BANDWIDTH=1
index.m3u8
)",
       {kBase, ""}},
  };
  for (const auto& c : cases) {
    const auto choice = choiceOf(c.text);
    EXPECT_EQ(choice.videoUrl, c.expected.videoUrl) << c.what;
    EXPECT_EQ(choice.audioUrl, c.expected.audioUrl) << c.what;
  }
}

// Height picks the variant of that height, else the tallest below it, else the lowest. Of the two
// 540 variants the one with 1400000 wins over 1000000; 700 falls to 540, 2160 to 720 and 144 to
// 360.
TEST(HlsMasterPlaylist, TheQualityPicksTheVariantAndEveryVariantIsKept) {
  const std::string master = R"(#EXTM3U
#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360
360.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=2400000,RESOLUTION=1280x720
720.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=1400000,RESOLUTION=960x540
540.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=960x540
540-lean.m3u8
)";
  using Pick = VariantQuality::Pick;
  const struct {
    const char* what;
    VariantQuality quality;
    const char* playlist;
  } cases[] = {
      {"best", {Pick::Best, 0}, "720.m3u8"},
      {"worst", {Pick::Worst, 0}, "360.m3u8"},
      {"a height offered, the richer of two", {Pick::Height, 540}, "540.m3u8"},
      {"a height not offered: the tallest below", {Pick::Height, 700}, "540.m3u8"},
      {"above every variant: the tallest", {Pick::Height, 2160}, "720.m3u8"},
      {"below every variant: the worst", {Pick::Height, 144}, "360.m3u8"},
  };
  for (const auto& c : cases) {
    const auto reading = readHlsPlaylist(master, kBase, TrackKind::Muxed, c.quality);
    const auto* choice = std::get_if<HlsVariantChoice>(&reading);
    ASSERT_NE(choice, nullptr) << c.what;
    EXPECT_EQ(choice->videoUrl, std::string("http://media.test/vod/clip.mp4/") + c.playlist) << c.what;
    // All four variants are kept in playlist order, and chosen indexes the one whose URL became
    // videoUrl.
    ASSERT_EQ(choice->variants.size(), 4u) << c.what;
    EXPECT_EQ(choice->variants[choice->chosen].url, choice->videoUrl) << c.what;
  }
  // variants[1] is the second listed, the 720 entry, which confirms the order is the playlist's
  // and not one sorted by quality.
  const HlsVariantChoice choice = choiceOf(master);
  EXPECT_EQ(choice.variants[1].width, 1280u);
  EXPECT_EQ(choice.variants[1].height, 720u);
  EXPECT_EQ(choice.variants[1].bandwidth, 2400000u);
}

// Subtitles of another group belong to other variants; the chosen one's are listed in order,
// unread, with what the playlist says of each.
TEST(HlsMasterPlaylist, ListsTheSubtitleRenditionsOfTheChosenVariantsGroup) {
  // The higher-bandwidth "hi" variant is chosen, so only group "hi" subtitles count. Dropped are
  // the rendition without URI, a later one repeating hi/en.m3u8 and the file: URI; closed captions
  // are never listed. A missing LANGUAGE becomes "und".
  const HlsVariantChoice choice = choiceOf(R"m3u8(#EXTM3U
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="lo",LANGUAGE="en",NAME="English",URI="lo/en.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="hi",LANGUAGE="en",NAME="English",DEFAULT=YES,AUTOSELECT=YES,URI="hi/en.m3u8"
#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID="cc",LANGUAGE="en",NAME="CC",INSTREAM-ID="CC1"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="hi",LANGUAGE="pt-BR",NAME="Português (forçado)",FORCED=YES,URI="hi/pt.m3u8?t=1"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="hi",LANGUAGE="de",NAME="no file"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="hi",NAME="unnamed language",URI="https://subs.test/x.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="hi",LANGUAGE="en",NAME="again",URI="hi/en.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="hi",LANGUAGE="xx",NAME="not the web",URI="file:///etc/passwd"
#EXT-X-STREAM-INF:BANDWIDTH=500000,SUBTITLES="lo",CLOSED-CAPTIONS="cc"
lo.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=900000,SUBTITLES="hi",CLOSED-CAPTIONS="cc"
hi.m3u8
)m3u8");
  EXPECT_EQ(choice.videoUrl, "http://media.test/vod/clip.mp4/hi.m3u8");
  const struct {
    const char* language;
    const char* name;
    bool forced;
    bool isDefault;
    const char* playlistUrl;
  } expected[] = {
      {"en", "English", false, true, "http://media.test/vod/clip.mp4/hi/en.m3u8"},
      {"pt-BR", "Português (forçado)", true, false, "http://media.test/vod/clip.mp4/hi/pt.m3u8?t=1"},
      {"und", "unnamed language", false, false, "https://subs.test/x.m3u8"},
  };
  ASSERT_EQ(choice.subtitles.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TextTrack& track = choice.subtitles[i];
    EXPECT_EQ(track.language, expected[i].language) << i;
    EXPECT_EQ(track.name, expected[i].name) << i;
    EXPECT_EQ(track.forced, expected[i].forced) << i;
    EXPECT_EQ(track.isDefault, expected[i].isDefault) << i;
    EXPECT_EQ(track.playlistUrl, expected[i].playlistUrl) << i;
    // Renditions are only listed at this stage: WebVtt by default, unread and without segments.
    EXPECT_EQ(track.form, TextForm::WebVtt) << i;
    EXPECT_FALSE(track.read) << i;
    EXPECT_TRUE(track.segments.empty()) << i;
  }
}

// The variant's SUBTITLES group must name an offered group, a rendition may appear after the
// variant, and an stpp codec in the variant's CODECS turns the form to Mp4Ttml.
TEST(HlsMasterPlaylist, SubtitlesOnlyWhereTheVariantNamesTheirGroup) {
  const std::string rendition = "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",LANGUAGE=\"en\",URI=\"en.m3u8\"\n";
  const struct {
    const char* what;
    std::string text;
    size_t count;
    TextForm form;
  } cases[] = {
      {"no SUBTITLES attribute", "#EXTM3U\n" + rendition + "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", 0,
       TextForm::WebVtt},
      {"a group nobody offers", "#EXTM3U\n" + rendition + "#EXT-X-STREAM-INF:BANDWIDTH=1,SUBTITLES=\"t\"\nv.m3u8\n", 0,
       TextForm::WebVtt},
      {"the rendition after the variant",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,SUBTITLES=\"s\"\nv.m3u8\n" + rendition, 1, TextForm::WebVtt},
      {"IMSC text announced by the variant",
       "#EXTM3U\n" + rendition +
           "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.64001f,stpp.ttml.im1t\",SUBTITLES=\"s\"\nv.m3u8\n",
       1, TextForm::Mp4Ttml},
  };
  for (const auto& c : cases) {
    const HlsVariantChoice choice = choiceOf(c.text);
    ASSERT_EQ(choice.subtitles.size(), c.count) << c.what;
    if (c.count > 0) {
      EXPECT_EQ(choice.subtitles[0].form, c.form) << c.what;
    }
  }
}

// Of 100 renditions the first 64 in playlist order are kept, so the last is "l63".
TEST(HlsMasterPlaylist, KeepsAtMostSixtyFourSubtitleRenditions) {
  std::string text = "#EXTM3U\n";
  for (int i = 0; i < 100; ++i) {
    text += "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",LANGUAGE=\"l" + std::to_string(i) + "\",URI=\"" +
            std::to_string(i) + ".m3u8\"\n";
  }
  text += "#EXT-X-STREAM-INF:BANDWIDTH=1,SUBTITLES=\"s\"\nv.m3u8\n";
  const HlsVariantChoice choice = choiceOf(text);
  ASSERT_EQ(choice.subtitles.size(), 64u);
  EXPECT_EQ(choice.subtitles.back().language, "l63");
}

// A DRM session key refuses the whole master before any variant is chosen. std::get throws if the
// reading is not an error, failing the test.
TEST(HlsMasterPlaylist, RefusesSessionKeysOfADrmSystem) {
  const auto reading = readHlsPlaylist(
      "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"com.vendor\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n",
      kBase, TrackKind::Muxed);
  EXPECT_EQ(std::get<PlanError>(reading), PlanError::Protected);
}

// Hostile playlists end in TooLarge at the bound, without reading or allocating in proportion to
// what lies beyond it.
TEST(HlsPlaylistBounds, RefusesTextsBeyondTheBounds) {
  std::string manySegments = "#EXTM3U\n";
  for (int i = 0; i <= 100'000; ++i) manySegments += "#EXTINF:1,\ns.ts\n";
  std::string oneLongLine = "#EXTM3U\n#EXTINF:1,\n" + std::string(10 << 20, 'a') + "\n";
  std::string hugeText = "#EXTM3U\n" + std::string((16 << 20) + 1, '\n');
  // Iterating pointers avoids copying the multi-megabyte strings into an initializer list.
  for (const std::string* text : {&manySegments, &oneLongLine, &hugeText}) {
    const auto reading = readHlsPlaylist(*text, kBase, TrackKind::Muxed);
    ASSERT_TRUE(std::holds_alternative<PlanError>(reading));
    EXPECT_EQ(std::get<PlanError>(reading), PlanError::TooLarge);
  }
}

// Exactly 100000 segments is still accepted, so the segment bound is inclusive.
TEST(HlsPlaylistBounds, KeepsUpToTheSegmentBound) {
  std::string text = "#EXTM3U\n";
  for (int i = 0; i < 100'000; ++i) text += "#EXTINF:1,\ns.ts\n";
  text += "#EXT-X-ENDLIST\n";
  EXPECT_EQ(planOf(text).tracks.at(0).segments.size(), 100'000u);
}

}  // namespace
}  // namespace quillix::stream
