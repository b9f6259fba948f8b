/*
 * Tests how offers are described without reaching any server. describeRequest turns an
 * OfferedRequest into OfferFacts, and offerLine renders those facts as one line of parts joined by
 * a middle dot. qualityChoices, subtitleChoices and preselectedSubtitleEntry build the menus for a
 * stream from the same facts. readPixmap, which reads a binary P6 pixmap into a MediaStill, is
 * checked last. Most tests loop over a table of cases and stream each case's label into the
 * expectation, so a failure names its case.
 */
#include "engine/offer_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillix {
namespace {

// Builds HLS facts with a fixed host, name and length so that only the variants and the chosen
// index change between tests. The variants are moved in, so callers pass a temporary list.
OfferFacts streamFacts(std::vector<stream::VariantTraits> variants, size_t chosen) {
  OfferFacts facts;
  facts.host = "media.test";
  facts.fileName = "master.m3u8";
  facts.kind = OfferKind::Hls;
  // 65.4 seconds is shown as 1:05, so the fraction is dropped rather than rounded up.
  facts.seconds = 65.4;
  facts.variants = std::move(variants);
  facts.chosenVariant = chosen;
  return facts;
}

TEST(OfferFacts, TheRequestTellsHostNameAndKind) {
  // One row per request shape: the label, the URL parts, the stream kind, whether RTMP fields are
  // filled, and the exact line expected.
  const struct {
    const char* what;
    std::string host;
    std::string path;
    StreamKind stream;
    bool rtmp;
    std::string line;
  } cases[] = {
      {"a file, its query left out", "http://media.test:8080", "/clips/sea.mp4?token=1", StreamKind::None, false,
       "media.test:8080 \u00B7 sea.mp4 \u00B7 file"},
      {"an HLS playlist", "http://cdn.test", "/v/master.m3u8", StreamKind::Hls, false,
       "cdn.test \u00B7 master.m3u8 \u00B7 HLS"},
      {"a DASH manifest", "https://cdn.test", "/m.mpd", StreamKind::Dash, false, "cdn.test \u00B7 m.mpd \u00B7 DASH"},
      {"a bare host", "http://cdn.test", "/", StreamKind::None, false, "cdn.test \u00B7 file"},
      {"an RTMP stream off the default port", "", "", StreamKind::None, true,
       "rtmp.test:1936 \u00B7 mp4:clip.mp4 \u00B7 RTMP"},
      {"control and reordering characters shown escaped", "http://cdn.test", "/a\x01\xE2\x80\xAEgpj.exe",
       StreamKind::None, false, "cdn.test \u00B7 a\\x01\\u202Egpj.exe \u00B7 file"},
      {"a name written with escapes, as people write it", "http://cdn.test", "/v/%E8%A7%86%E9%A2%91%20a+b.mp4?n=%2F",
       StreamKind::None, false, "cdn.test \u00B7 \u89C6\u9891 a+b.mp4 \u00B7 file"},  // "video" in Chinese
      {"escapes of what would not show as itself stay as written", "http://cdn.test",
       "/a%01%E2%80%AEgpj%2F..%E8%A7.exe", StreamKind::None, false,
       "cdn.test \u00B7 a%01%E2%80%AEgpj%2F..%E8%A7.exe \u00B7 file"},
      {"a name of a megabyte shown by its first kilobyte, never cut inside a character", "http://cdn.test",
       "/" + std::string(1023, 'a') + "\u89C6" + std::string(1 << 20, 'b'), StreamKind::None, false,
       "cdn.test \u00B7 " + std::string(1023, 'a') + " \u00B7 file"},
  };
  // Each case starts from a fresh request, so RTMP fields set by an earlier row never leak into a
  // later one.
  for (const auto& c : cases) {
    OfferedRequest request;
    // A request of this machine adds no "heard from" part, which keeps each expected line to host,
    // name and kind.
    request.client = RequestClient::ofThisMachine();
    request.host = c.host;
    request.path = c.path;
    request.stream = c.stream;
    // The RTMP row leaves host and path empty, so its line comes only from these fields. Port 1936
    // appears in the line because it is not the default port.
    if (c.rtmp) {
      request.rtmpTcUrl = "rtmp://rtmp.test:1936/vod";
      request.rtmpHost = "rtmp.test";
      request.rtmpPort = 1936;
      request.rtmpPlayPath = "mp4:clip.mp4";
    }
    // Through describeRequest and offerLine together, the file row shows that the query after "?"
    // is dropped and a non-default HTTP port is kept. The megabyte row shows the cut falling at
    // 1023 bytes, because the three-byte character that follows would end past the first kilobyte.
    EXPECT_EQ(offerLine(describeRequest(request)), c.line) << c.what;
  }
}

// The person sees whose request an offer is, and every server a merged video comes from.
TEST(OfferFacts, TheLineNamesAnotherHostsRequestAndBothHostsOfAPair) {
  // A client given as {false, address} is another host. An empty address still marks the request
  // as foreign and reads as "an unknown host".
  const struct {
    const char* what;
    RequestClient client;
    std::string audioHost;
    std::string line;
  } cases[] = {
      {"this machine's request", RequestClient::ofThisMachine(), "", "v.test \u00B7 clip.mp4 \u00B7 file"},
      {"another host's request",
       {false, "10.0.0.5"},
       "",
       "v.test \u00B7 clip.mp4 \u00B7 file \u00B7 heard from 10.0.0.5"},
      {"another host's over IPv6",
       {false, "fd00::5"},
       "",
       "v.test \u00B7 clip.mp4 \u00B7 file \u00B7 heard from fd00::5"},
      {"a frame without a readable sender",
       {false, ""},
       "",
       "v.test \u00B7 clip.mp4 \u00B7 file \u00B7 heard from an unknown host"},
      {"audio from another server", RequestClient::ofThisMachine(), "https://a.test:8443",
       "v.test + a.test:8443 \u00B7 clip.mp4 \u00B7 file"},
      {"audio from the same server", RequestClient::ofThisMachine(), "http://v.test",
       "v.test \u00B7 clip.mp4 \u00B7 file"},
      {"another host's pair",
       {false, "10.0.0.5"},
       "http://a.test",
       "v.test + a.test \u00B7 clip.mp4 \u00B7 file \u00B7 heard from 10.0.0.5"},
  };
  for (const auto& c : cases) {
    OfferedRequest request;
    request.client = c.client;
    request.host = "http://v.test";
    request.path = "/clip.mp4";
    request.audioHost = c.audioHost;
    // An audio path goes with an audio host only. When the audio host is the video's own host, the
    // line names that host once.
    request.audioPath = c.audioHost.empty() ? "" : "/clip.m4a";
    EXPECT_EQ(offerLine(describeRequest(request)), c.line) << c.what;
  }
}

TEST(OfferFacts, TheLineAddsSizeForFilesAndLengthAndPictureOfTheVariantForStreams) {
  OfferFacts file;
  file.host = "media.test";
  file.fileName = "sea.mp4";
  file.width = 640;
  file.height = 360;
  // Each row checks one unit step. 1536 / 1024 gives 1.5 KB. 5 MiB plus 104858 bytes, about a
  // tenth of a MiB, gives 5.1 MB. 3 << 30 gives 3.0 GB. Below 1024 the count is shown in whole
  // bytes.
  const struct {
    int64_t bytes;
    const char* text;
  } sizes[] = {{999, "999 bytes"}, {1536, "1.5 KB"}, {5 * 1048576 + 104858, "5.1 MB"}, {3LL << 30, "3.0 GB"}};
  for (const auto& size : sizes) {
    file.sizeBytes = size.bytes;
    EXPECT_EQ(offerLine(file), std::string("media.test \u00B7 sea.mp4 \u00B7 file \u00B7 ") + size.text);
  }

  // Chosen variant 0 supplies the picture size 1280x720 in the line. The file's own width and
  // height play no part here.
  OfferFacts stream = streamFacts({{2400000, 1280, 720}, {800000, 640, 360}}, 0);
  EXPECT_EQ(offerLine(stream), "media.test \u00B7 master.m3u8 \u00B7 HLS \u00B7 1:05 \u00B7 1280x720");
  stream.chosenVariant = 1;
  // 3723 s is 1 h, 2 min and 3 s. From an hour upward the length gains a third field, giving
  // 1:02:03.
  stream.seconds = 3723;
  EXPECT_EQ(offerLine(stream), "media.test \u00B7 master.m3u8 \u00B7 HLS \u00B7 1:02:03 \u00B7 640x360");
  // Without variants the picture size is the still's.
  stream.variants.clear();
  stream.width = 320;
  stream.height = 180;
  // A live stream shows "live" where the length would be, even though seconds is still set.
  stream.live = true;
  EXPECT_EQ(offerLine(stream), "media.test \u00B7 master.m3u8 \u00B7 HLS \u00B7 live \u00B7 320x180");
}

// Before the server is asked, and when it tells nothing, a file's size is what the browser saw
// announced; a playlist's size is not the stream's.
TEST(OfferFacts, TheSizeTheBrowserSawAnnouncedIsAFilesSize) {
  OfferedRequest request;
  request.client = RequestClient::ofThisMachine();
  request.host = "http://v.test";
  request.path = "/clip.mp4";
  // The announced 1536 bytes appear as 1.5 KB in the file's line.
  request.announcedBytes = 1536;
  EXPECT_EQ(offerLine(describeRequest(request)), "v.test \u00B7 clip.mp4 \u00B7 file \u00B7 1.5 KB");
  request.path = "/list.m3u8";
  request.stream = StreamKind::Hls;
  // The same announced size is left out once the request is an HLS playlist.
  EXPECT_EQ(offerLine(describeRequest(request)), "v.test \u00B7 list.m3u8 \u00B7 HLS");
}

TEST(OfferFacts, QualityChoicesListEachHeightOnceTallestFirstWithTheBestAsTheDefault) {
  // The variants are listed out of order on purpose: 360p, 720p, then two 540p at 1.4 and 1.0
  // Mbit/s. Chosen index 1 is the 720p one.
  const OfferFacts facts =
      streamFacts({{800000, 640, 360}, {2400000, 1280, 720}, {1400000, 960, 540}, {1000000, 960, 540}}, 1);
  const std::vector<QualityChoice> choices = qualityChoices(facts);
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[0].text, "720p");
  // The tallest choice carries an empty VariantQuality, meaning the default "best", rather than a
  // pick by height.
  EXPECT_EQ(choices[0].quality, VariantQuality{});
  EXPECT_EQ(choices[0].variant, 1u);
  EXPECT_EQ(choices[1].text, "540p");
  // Lower choices pick by height, so the job asks for 540 rather than for a variant index.
  EXPECT_EQ(choices[1].quality, (VariantQuality{VariantQuality::Pick::Height, 540}));
  EXPECT_EQ(choices[1].variant, 2u);  // the richer of the two 540p variants
  EXPECT_EQ(choices[2].text, "360p");
  EXPECT_EQ(choices[2].variant, 0u);

  // Nothing to choose: one variant, or several without a picture size to tell them apart.
  EXPECT_TRUE(qualityChoices(streamFacts({{800000, 640, 360}}, 0)).empty());
  // Variants with zero width and height cannot be told apart by picture, so no menu is offered.
  EXPECT_TRUE(qualityChoices(streamFacts({{800000, 0, 0}, {400000, 0, 0}}, 0)).empty());
}

// Each entry as the list shows it, with the choice it gives the job.
std::vector<std::string> entriesOf(const std::vector<SubtitleEntry>& choices) {
  std::vector<std::string> entries;
  // Pairs each shown text with its choice's text, such as "none", "all" or a tag, so one string
  // comparison checks both.
  for (const SubtitleEntry& entry : choices) entries.push_back(entry.text + " = " + entry.choice.text());
  return entries;
}

// Each expected list is framed by None and All whenever anything is offered, and is empty
// otherwise.
TEST(OfferFacts, SubtitleChoicesListEachLanguageOnceInTheStreamsOrderBetweenNoneAndAll) {
  using Entries = std::vector<std::string>;
  const struct {
    const char* what;
    std::vector<OfferedSubtitles> offered;
    // In these rows, tags that differ only in case or separator merge into one entry under the
    // lower-case, hyphenated tag. Tags that name no single language are dropped, as are tags that
    // would read as the None or All choices. A name is cut to its first 60 characters.
    Entries entries;
  } cases[] = {
      {"nothing on offer", {}, {}},
      {"two languages",
       {{"en", "English", false}, {"fr", "", false}},
       {"None = none", "English = en", "French = fr", "All = all"}},
      {"a forced language, a name that says more and one that names no language",
       {{"de", "German (SDH)", false}, {"fr", "French forced", true}, {"en", "Commentary", false}},
       {"None = none", "German (SDH) = de", "French forced (forced) = fr", "English - Commentary = en", "All = all"}},
      {"one language twice, forced only once, under tags written differently",
       {{"en-GB", "", true}, {"EN_gb", "British", false}, {"es", "", true}, {"ES", "", true}},
       {"None = none", "English = en-gb", "Spanish (forced) = es", "All = all"}},
      {"tags the table does not know, undetermined and beyond a choice",
       {{"x-klingon", "", false},
        {"und", "", false},
        {"fr,de", "", false},
        {"abcdefghijklmnopq", "", false},
        {"none", "", false},
        {"ALL", "", false}},
       {"None = none", "x-klingon = x-klingon", "Unknown language = und", "All = all"}},
      {"a name that would break or reorder the line, and one of a kilobyte",
       {{"en", "A\nB\u202E", false}, {"it", std::string(1000, 'n'), false}},
       {"None = none", "English - A\\x0AB\\u202E = en", "Italian - " + std::string(60, 'n') + " = it", "All = all"}},
  };
  for (const auto& c : cases) {
    OfferFacts facts;
    facts.subtitles = c.offered;
    EXPECT_EQ(entriesOf(subtitleChoices(facts)), c.entries) << c.what;
  }
}

TEST(OfferFacts, TheSubtitleChoiceStartsFromTheLocalesLanguageElseNone) {
  OfferFacts facts;
  // The order gives entries 0 None, 1 French, 2 en-US, 3 en, 4 pt-BR and 5 All.
  facts.subtitles = {{"fr", "", true}, {"en-US", "", false}, {"en", "", false}, {"pt-BR", "", false}};
  const std::vector<SubtitleEntry> choices = subtitleChoices(facts);
  const struct {
    const char* locale;
    size_t entry;
  } cases[] = {{"en_GB.UTF-8", 2}, {"fr_CA", 1}, {"pt_PT", 4}, {"de_DE", 0}, {"C", 0}, {"POSIX", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(preselectedSubtitleEntry(choices, c.locale), c.entry) << c.locale;
  // With no entries at all, the answer is still 0 and not an out-of-range index.
  EXPECT_EQ(preselectedSubtitleEntry({}, "en_GB"), 0u);
}

// The page's own text tracks are on offer from the start, each one the page may be asked for.
TEST(OfferFacts, ThePagesTextTracksAreOnOfferAtOnce) {
  OfferedRequest request;
  request.client = RequestClient::ofThisMachine();
  request.host = "https://v.test";
  request.path = "/clip.mp4";
  // The de track with a file URL is not kept, so fr becomes the second subtitle.
  request.pageTextTracks = {{"https://v.test/en.vtt", "en", "English", true},
                            {"file:///etc/passwd", "de", "", false},
                            {"http://v.test/fr.vtt", "fr",
                             "Fran\xC3\xA7"
                             "ais",
                             false}};
  // Twenty more tracks push the total past the limit. After en and fr, x0 to x13 fit, which makes
  // the limit 16.
  for (int i = 0; i < 20; ++i)
    request.pageTextTracks.push_back({"https://v.test/x.vtt", "x" + std::to_string(i), "", false});
  const OfferFacts facts = describeRequest(request);
  ASSERT_EQ(facts.subtitles.size(), MostPageTextTracks);
  EXPECT_EQ(facts.subtitles[0], (OfferedSubtitles{"en", "English", false}));
  EXPECT_EQ(facts.subtitles[1], (OfferedSubtitles{"fr",
                                                  "Fran\xC3\xA7"
                                                  "ais",
                                                  false}));
  EXPECT_EQ(facts.subtitles.back().language, "x13");
}

TEST(MediaStill, APixmapIsReadOnlyWhenWholeAndOfASensibleSize) {
  // The length 17 covers the 11-byte header and two pixels of three bytes each, leaving out the
  // literal's closing NUL.
  const auto still =
      readPixmap(std::span(reinterpret_cast<const uint8_t*>("P6\n2 1\n255\n\x10\x20\x30\x40\x50\x60"), 17));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->width, 2);
  EXPECT_EQ(still->height, 1);
  EXPECT_EQ(still->rgb, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
  // The rejected inputs are pixel data short of width times height times 3, a P5 greyscale header,
  // a two-byte maximum value, a zero width, a width of 5000 whose data is complete, and a header
  // cut off.
  for (const std::string& bad : {std::string("P6\n2 1\n255\n\x10\x20\x30"), std::string("P5\n1 1\n255\n\x10"),
                                 std::string("P6\n1 1\n65535\n\x10\x20\x30"), std::string("P6\n0 1\n255\n"),
                                 std::string("P6\n5000 1\n255\n") + std::string(15000, 'x'), std::string("P6 1")}) {
    // Only the first 12 bytes label a failure, which keeps the 15000-byte case out of the message.
    EXPECT_FALSE(readPixmap(std::span(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()))) << bad.substr(0, 12);
  }
}

}  // namespace
}  // namespace quillix
