// What reaches an offer from the three sources together: segments of a live stream that come
// before their playlist, and the small previews a page plays beside its video.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/detection_table.h"
#include "capture/held_detections.h"
#include "capture/known_streams.h"
#include "capture/paired_tracks.h"
#include "capture/url_classifier.h"
#include "companion/browser_detection.h"
#include "engine/offer.h"
#include "platform/sys/time_service.h"

namespace quillix::companion {
namespace {

enum class Source { Captured, KeyLog, Companion };

const char* nameOf(Source source) {
  return source == Source::Captured ? "captured" : source == Source::KeyLog ? "key log" : "companion";
}

BrowserRequest browserRequest(const std::string& url, const std::string& type, int status, int64_t length,
                              int64_t total = -1) {
  BrowserRequest r;
  r.url = url;
  r.method = "GET";
  r.status = status;
  r.contentType = type;
  r.contentLength = length;
  r.totalLength = total;
  return r;
}

// Hands `path` on `host` to the classifier as `source` would: a plain request seen on the network,
// an HTTPS request read through the key log, or the companion's report of a large answer.
void arrive(Source source, const std::string& host, const std::string& path) {
  const bool playlist = path.ends_with(".m3u8");
  switch (source) {
    case Source::Captured: {
      const std::string text = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
      const std::lock_guard lock(detectionLock());
      classifyRequest(text, RequestClient::ofThisMachine());
      return;
    }
    case Source::KeyLog: {
      ParsedRequest request{"https", host, path, {}};
      request.client = RequestClient::ofThisMachine();
      const std::lock_guard lock(detectionLock());
      classifyParsedRequest(request);
      return;
    }
    case Source::Companion:
      offerBrowserRequest(playlist ? browserRequest("https://" + host + path, "application/vnd.apple.mpegurl", 200, 900)
                                   : browserRequest("https://" + host + path, "video/mp2t", 200, 2'000'000));
      return;
  }
}

// The paths of every offer the program would make from now on, in order, once nothing waits.
std::vector<std::string> offersAfterTheWait() {
  sys::sleepMs(SegmentHoldMs);
  std::vector<std::string> offered;
  while (const std::optional<int> row = TakeNextDetection()) {
    offered.push_back(DetectionTable[*row].path);
    DropOffer();
  }
  return offered;
}

class HeldOffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearDetections();
    forgetKnownStreams();
    OfferOpen = false;
    sys::setTimeSpeedUp(100);
  }
  void TearDown() override {
    DropOffer();
    sys::setTimeSpeedUp(1);
  }
};

TEST(MediaSegmentTest, NumberedPiecesOfStreamTypesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/live/live00590.ts", true},
      {"/hls/segment-1-v1-a1.TS?token=x", true},
      {"/dash/chunk-stream0-00012.m4s", true},
      {"/audio/part7.aac#t=1", true},
      {"/cmaf/v3.cmfv", true},
      {"/films/holiday.ts", false},
      {"/2024/holiday.ts", false},
      {"/live/live00590.ts.jpg", false},
      {"/clips/clip12.mp4", false},
      {"/live/live00590", false},
      {"/seg?name=live00590.ts", false},
  };
  for (const auto& [path, segment] : cases) EXPECT_EQ(looksLikeMediaSegment(path), segment) << path;
}

// Segments a live player fetched before its playlist come in from any source; the playlist, from
// the same or another source, claims them while they wait, and only the stream is offered.
TEST_F(HeldOffersTest, SegmentsBeforeTheirPlaylistJoinTheStream) {
  const struct {
    Source segments;
    Source playlist;
  } cases[] = {
      {Source::Captured, Source::Captured},   {Source::KeyLog, Source::KeyLog},
      {Source::Companion, Source::Companion}, {Source::Companion, Source::KeyLog},
      {Source::Captured, Source::Companion},
  };
  for (const auto& c : cases) {
    SetUp();
    const std::string why = std::string(nameOf(c.segments)) + " segments, " + nameOf(c.playlist) + " playlist";
    arrive(c.segments, "live.test", "/hls/clip.mp4/live00590.ts");
    arrive(c.segments, "live.test", "/hls/clip.mp4/live00591.ts");
    EXPECT_EQ(TakeNextDetection(), std::nullopt) << why << ": a segment waits";
    arrive(c.playlist, "live.test", "/hls/clip.mp4/index.m3u8");
    const std::optional<int> first = TakeNextDetection();
    ASSERT_TRUE(first) << why << ": the playlist does not wait behind its segments";
    EXPECT_EQ(DetectionTable[*first].stream, StreamKind::Hls) << why;
    DropOffer();
    EXPECT_EQ(offersAfterTheWait(), std::vector<std::string>{}) << why;
  }
}

// A segment on another host belongs to the stream once a probe or the stream's job has read the
// playlist that names it.
TEST_F(HeldOffersTest, ASegmentNamedByAReadPlaylistJoinsItsStream) {
  arrive(Source::Companion, "cdn.test", "/x/live00590.ts");
  const std::vector<std::string> named = {"https://cdn.test/x/live00590.ts"};
  rememberStreamSegments("https://live.test/index.m3u8", named);
  EXPECT_EQ(offersAfterTheWait(), std::vector<std::string>{});
}

TEST_F(HeldOffersTest, ASegmentNoPlaylistClaimsIsOfferedAsAFileAfterTheWait) {
  arrive(Source::Companion, "live.test", "/hls/live00590.ts");
  EXPECT_EQ(TakeNextDetection(), std::nullopt);
  sys::sleepMs(SegmentHoldMs / 2);
  EXPECT_EQ(TakeNextDetection(), std::nullopt);
  EXPECT_EQ(offersAfterTheWait(), std::vector<std::string>{"/hls/live00590.ts"});
}

TEST_F(HeldOffersTest, APlainTsFileIsOfferedAtOnce) {
  arrive(Source::Companion, "films.test", "/films/holiday.ts");
  const std::optional<int> row = TakeNextDetection();
  ASSERT_TRUE(row);
  EXPECT_EQ(DetectionTable[*row].path, "/films/holiday.ts");
}

// Previews are files the browser saw whole and small; what the browser saw only a piece of, or
// whose size it does not know, may be the video itself.
TEST_F(HeldOffersTest, AFileSeenWholeAndSmallIsNotOffered) {
  constexpr int64_t MiB = MinWholeFileBytes;
  const struct {
    const char* name;
    int status;
    int64_t length;
    int64_t total;
    bool offered;
  } cases[] = {
      {"whole preview", 200, 50'000, -1, false},
      {"whole, a byte under the limit", 200, MiB - 1, -1, false},
      {"whole, at the limit", 200, MiB, -1, true},
      {"length unknown", 200, -1, -1, true},
      {"a range covering the whole small file", 206, 50'000, 50'000, false},
      {"a range covering the whole file at the limit", 206, MiB, MiB, true},
      {"the first piece of a small file", 206, 1'000, 50'000, true},
      {"a piece of a file of unknown size", 206, 50'000, -1, true},
  };
  for (const auto& c : cases) {
    SetUp();
    offerBrowserRequest(browserRequest("https://v.test/p/clip.mp4", "video/mp4", c.status, c.length, c.total));
    EXPECT_EQ(offersAfterTheWait().size(), c.offered ? 1U : 0U) << c.name;
  }
  SetUp();
  offerBrowserRequest(browserRequest("https://v.test/p/clip.mp4?bytestart=0&byteend=65535", "video/mp4", 200, 65'536));
  EXPECT_EQ(offersAfterTheWait().size(), 1U) << "a piece the query names, answered with 200";
}

TEST_F(HeldOffersTest, FourPreviewsAndTheMainVideoGiveOneOffer) {
  BrowserRequest main = browserRequest("https://v.test/main.mp4", "video/mp4", 206, 65'536, 48'000'000);
  main.tabId = 4;
  for (int i = 1; i <= 4; ++i) {
    BrowserRequest preview = browserRequest("https://v.test/previews/p" + std::to_string(i) + ".mp4", "video/mp4",
                                            200, 50'000);
    preview.tabId = 4;
    EXPECT_TRUE(offerBrowserRequest(preview)) << "committed, so that its next loop is not judged again";
  }
  offerBrowserRequest(main);
  sys::sleepMs(TrackPairingMs);
  EXPECT_EQ(offersAfterTheWait(), std::vector<std::string>{"/main.mp4"});
}

// The key log reads the request before the companion sees its answer: the preview it committed is
// withdrawn all the same. A playlist is small and whole too, and stays an offer.
TEST_F(HeldOffersTest, WhatTheBrowserSawCountsForAFileAnotherSourceCommitted) {
  arrive(Source::KeyLog, "v.test", "/p/preview.mp4");
  offerBrowserRequest(browserRequest("https://v.test/p/preview.mp4", "video/mp4", 200, 50'000));
  arrive(Source::KeyLog, "v.test", "/live/index.m3u8");
  offerBrowserRequest(browserRequest("https://v.test/live/index.m3u8", "application/vnd.apple.mpegurl", 200, 900));
  EXPECT_EQ(offersAfterTheWait(), std::vector<std::string>{"/live/index.m3u8"});
}

}  // namespace
}  // namespace quillix::companion
