// The popup's side of the program: its questions as the host hands them over, the record of each
// tab's videos, what became of each, and an offer made once more for one dismissed video.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/detection_table.h"
#include "capture/known_streams.h"
#include "capture/paired_tracks.h"
#include "companion/browser_detection.h"
#include "companion/browser_message.h"
#include "companion/tab_videos.h"
#include "engine/job_keys.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "platform/sys/time_service.h"

namespace quillix::companion {
namespace {

// Each case reduces the parsed result to one string: the question's kind with its numbers, or the
// refusal's reason. The cases show that tab numbers from 0 through 2147483647 are taken. A missing
// value, a negative, 2147483648, a number past the 64-bit range, a fraction and a quoted number
// all get the same refusal. Any extra member refuses the whole question, and the type must match
// exactly, so a trailing newline makes it unknown.
TEST(PopupQuestionTest, TakesOnlyWholeNumbersAndNothingElse) {
  struct Case {
    const char* json;
    std::string expected;  // "list N", "again N M" or the refusal's reason
  };
  const std::vector<Case> cases = {
      {R"({"type":"tabVideos","tabId":0})", "list 0"},
      {R"({"type":"tabVideos","tabId":2147483647})", "list 2147483647"},
      {R"({"type":"offerAgain","tabId":12,"id":3})", "again 12 3"},
      {R"({"type":"tabVideos"})", "tabId is not a tab's number"},
      {R"({"type":"tabVideos","tabId":-1})", "tabId is not a tab's number"},
      {R"({"type":"tabVideos","tabId":2147483648})", "tabId is not a tab's number"},
      {R"({"type":"tabVideos","tabId":18446744073709551617})", "tabId is not a tab's number"},
      {R"({"type":"tabVideos","tabId":1.5})", "tabId is not a tab's number"},
      {R"({"type":"tabVideos","tabId":"1"})", "tabId is not a tab's number"},
      {R"({"type":"tabVideos","tabId":1,"url":"x"})", "the question carries an unknown member"},
      {R"({"type":"offerAgain","tabId":1})", "id is not a video's number"},
      {R"({"type":"offerAgain","tabId":1,"id":null})", "id is not a video's number"},
      {R"({"type":"offerAgain","tabId":1,"id":[1]})", "id is not a video's number"},
      {R"({"type":"offerAgain","tabId":1,"id":2,"headers":{}})", "the question carries an unknown member"},
      {R"({"type":"offerAgain\n","tabId":1,"id":2})", "unknown message type"},
  };
  for (const Case& c : cases) {
    const BrowserMessage parsed = parseBrowserMessage(c.json);
    // Stays empty if the parse gives some other alternative, so the expectation below fails and
    // shows the JSON.
    std::string got;
    if (const auto* list = std::get_if<TabVideosQuestion>(&parsed)) got = "list " + std::to_string(list->tabId);
    if (const auto* again = std::get_if<OfferAgain>(&parsed)) {
      got = "again " + std::to_string(again->tabId) + " " + std::to_string(again->videoId);
    }
    if (const auto* refusal = std::get_if<Refusal>(&parsed)) got = refusal->reason;
    EXPECT_EQ(got, c.expected) << c.json;
  }
}

// Fills only what the record tests look at: the seen key, which names the video within its tab,
// and the tab's number.
TabVideo videoOf(int64_t tabId, const std::string& key) {
  TabVideo video;
  video.seenKey = key;
  video.request.tabId = tabId;
  return video;
}

// Keys come in the record's order, oldest first.
std::vector<std::string> keysOf(const std::vector<TabVideo>& videos) {
  std::vector<std::string> keys;
  for (const TabVideo& video : videos) keys.push_back(video.seenKey);
  return keys;
}

TEST(TabVideoRecordTest, KeepsTheMostRecentTabsAndVideos) {
  TabVideoRecord record;
  // A video with no tab gets the number 0 and is not kept.
  EXPECT_EQ(record.note(videoOf(-1, "no tab")), 0);
  // The loop runs MaxVideosPerTab + 1 times, from v0 through v64, so only v0 has to give way.
  for (size_t i = 0; i <= TabVideoRecord::MaxVideosPerTab; ++i) record.note(videoOf(1, "v" + std::to_string(i)));
  const std::vector<std::string> kept = keysOf(record.videosOf(1));
  ASSERT_EQ(kept.size(), TabVideoRecord::MaxVideosPerTab);
  EXPECT_EQ(kept.front(), "v1");
  EXPECT_EQ(kept.back(), "v64");
  // Tab 1 is noted again after tabs 2 to 64 came, so tab 2 is the least recent when tab 65 comes.
  for (int64_t tab = 2; tab <= 64; ++tab) record.note(videoOf(tab, "a"));
  // Noting a video of tab 1 again makes tab 1 the most recent, although its videos stay at the
  // limit.
  record.note(videoOf(1, "v2"));
  record.note(videoOf(65, "a"));
  // Only one tab gives way: tab 3, next after tab 2 in age, still has its video.
  EXPECT_TRUE(record.videosOf(2).empty());
  EXPECT_EQ(record.videosOf(3).size(), 1U);
  EXPECT_EQ(record.videosOf(1).size(), TabVideoRecord::MaxVideosPerTab);
}

// Each video keeps its whole request, and a page's message may be a mebibyte: the record keeps
// to its bytes by dropping the least recent tab's oldest videos first, never the one just noted.
TEST(TabVideoRecordTest, KeepsToItsBytesWhateverTheRequestsHold) {
  TabVideoRecord record;
  record.note(videoOf(2, "small"));
  // Each URL is just over a mebibyte and each request carries 4 KiB of cookie, so forty of them
  // hold about forty times what one does.
  const size_t big = size_t{1} << 20;
  constexpr int noted = 40;
  for (int i = 0; i < noted; ++i) {
    TabVideo video = videoOf(1, "v" + std::to_string(i));
    video.request.url = "https://a.test/" + std::string(big, 'x') + ".mp4";
    video.request.headers = {{"Cookie", std::string(4096, 'c')}};
    record.note(std::move(video));
  }
  EXPECT_TRUE(record.videosOf(2).empty()) << "the least recent tab gives way first";
  const std::vector<std::string> kept = keysOf(record.videosOf(1));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "v" + std::to_string(noted - 1));
  // Counting the URLs alone, what is kept must fit in MaxKeptBytes yet fill at least half of it.
  EXPECT_LE(kept.size() * big, TabVideoRecord::MaxKeptBytes);
  EXPECT_GE(kept.size() * big, TabVideoRecord::MaxKeptBytes / 2) << "ordinary room stays";
  // Once trimmed, the record still takes a video of a new tab and gives it a nonzero number.
  EXPECT_GT(record.note(videoOf(3, "after")), 0);
  EXPECT_EQ(record.videosOf(3).size(), 1U);
}

// Noting the same key again returns the first number, moves the video to the end and replaces what
// was kept, here its name.
TEST(TabVideoRecordTest, AVideoNotedAgainKeepsItsNumberAndComesLast) {
  TabVideoRecord record;
  const int64_t first = record.note(videoOf(5, "a"));
  record.note(videoOf(5, "b"));
  TabVideo again = videoOf(5, "a");
  again.name = "noted again";
  EXPECT_EQ(record.note(again), first);
  EXPECT_EQ(keysOf(record.videosOf(5)), (std::vector<std::string>{"b", "a"}));
  ASSERT_TRUE(record.video(5, first));
  EXPECT_EQ(record.video(5, first)->name, "noted again");
  EXPECT_FALSE(record.video(6, first)) << "a video is found in its own tab only";
}

// Without a page title, the name is the URL's last path segment with its percent escapes decoded
// and its query left off. A title is used as it is, except that a control character or a byte that
// is not valid UTF-8 is written as a backslash escape. When the length limit falls inside a
// multibyte character, the whole character is dropped.
TEST(TabVideoRecordTest, NamesAreTextThatCanBeShown) {
  BrowserRequest request;
  request.url = "https://v.test/films/%E8%A7%86%E9%A2%91.mp4?t=1";
  EXPECT_EQ(shownVideoName(request), "视频.mp4");
  request.pageTitle = "Line\nbreak \xff";
  EXPECT_EQ(shownVideoName(request), "Line\\x0Abreak \\xFF");
  request.pageTitle = std::string(199, 'a') + "视";
  EXPECT_EQ(shownVideoName(request), std::string(199, 'a')) << "cut before the character, not inside it";
}

// Builds a plain 200 GET response. Its page title is "Watch " followed by the URL's last path
// segment, which is the name the fate lists show.
BrowserRequest mediaRequest(int64_t tabId, const std::string& url, const std::string& type, int64_t length) {
  BrowserRequest r;
  r.url = url;
  r.method = "GET";
  r.status = 200;
  r.contentType = type;
  r.contentLength = length;
  r.pageTitle = "Watch " + url.substr(url.rfind('/') + 1);
  r.tabId = tabId;
  return r;
}

class TabVideoFateTest : public ::testing::Test {
 protected:
  // Clears detections, known streams, the open offer and every job slot, so each test starts with
  // nothing waiting.
  void SetUp() override {
    clearDetections();
    forgetKnownStreams();
    OfferOpen = false;
    for (DownloadJob& job : JobTable) {
      job.state.store(static_cast<int32_t>(JobState::Free));
      job.seenKey.clear();
    }
    setJobStateOfKey(jobStateOfKey);
    sys::setTimeSpeedUp(100);
  }
  void TearDown() override {
    // Drops any offer still open and removes the hook, so later tests start as they would without
    // this fixture.
    DropOffer();
    setJobStateOfKey(nullptr);
    sys::setTimeSpeedUp(1);
  }

  // Each test lists a tab of its own, since the record lives as long as the process.
  static int64_t newTab() {
    static int64_t next = 1000;
    return next++;
  }

  static std::vector<std::string> fates(int64_t tabId) {
    std::vector<std::string> listed;
    // Each row reads "name: fate", for example "Watch kept.mp4: waiting".
    for (const ListedVideo& video : listTabVideos(tabId)) listed.push_back(video.video.name + ": " + std::string(fateName(video.fate)));
    return listed;
  }

  // The URL of every offer made once nothing waits for a partner track, dismissing each.
  static std::vector<std::string> dismissEveryOffer() {
    // Waiting past the pairing window makes every detection ready to be taken.
    sys::sleepMs(TrackPairingMs + 100);
    std::vector<std::string> offered;
    while (const std::optional<int> row = TakeNextDetection()) {
      offered.push_back(DetectionTable[*row].host + DetectionTable[*row].path);
      DropOffer();
    }
    return offered;
  }
};

TEST_F(TabVideoFateTest, ListsWhatBecameOfEachVideoOfTheTab) {
  const int64_t tab = newTab();
  ASSERT_TRUE(offerBrowserRequest(mediaRequest(tab, "https://v.test/kept.mp4", "video/mp4", 5'000'000)));
  ASSERT_TRUE(offerBrowserRequest(mediaRequest(tab, "https://v.test/dropped.mp4", "video/mp4", 6'000'000)));
  ASSERT_TRUE(offerBrowserRequest(mediaRequest(tab, "https://v.test/teaser.mp4", "video/mp4", 300'000)));
  // A video of another tab, which must not appear in this tab's list.
  ASSERT_TRUE(offerBrowserRequest(mediaRequest(newTab(), "https://v.test/other-tab.mp4", "video/mp4", 5'000'000)));
  // Rows come in the order the videos were noted, and all three wait before any offer is made.
  EXPECT_EQ(fates(tab), (std::vector<std::string>{"Watch kept.mp4: waiting", "Watch dropped.mp4: waiting",
                                                  "Watch teaser.mp4: waiting"}));
  sys::sleepMs(TrackPairingMs + 100);
  // The first noted video, kept.mp4, is the first detection taken.
  ASSERT_TRUE(TakeNextDetection());
  // Accepting with the default name gives the job's slot, whose state the listing then follows.
  const std::optional<int> slot = AcceptOffer("(Use default name)");
  ASSERT_TRUE(slot);
  EXPECT_EQ(fates(tab)[0], "Watch kept.mp4: accepted");
  JobTable[*slot].state.store(static_cast<int32_t>(JobState::Downloading));
  EXPECT_EQ(fates(tab)[0], "Watch kept.mp4: downloading");
  JobTable[*slot].state.store(static_cast<int32_t>(JobState::HttpFailed));
  EXPECT_EQ(fates(tab)[0], "Watch kept.mp4: failed");
  JobTable[*slot].state.store(static_cast<int32_t>(JobState::Done));
  EXPECT_EQ(fates(tab)[0], "Watch kept.mp4: done");
  // Dismisses dropped.mp4; the teaser is never offered, as the next test's list of offers shows.
  dismissEveryOffer();
  const std::vector<ListedVideo> listed = listTabVideos(tab);
  ASSERT_EQ(listed.size(), 3U);
  EXPECT_EQ(listed[1].fate, VideoFate::Dismissed);
  EXPECT_EQ(listed[1].video.kind, StreamKind::None);
  // A dismissed video keeps the byte count its response announced.
  EXPECT_EQ(listed[1].video.announcedBytes, 6'000'000);
  EXPECT_EQ(listed[2].fate, VideoFate::Preview) << "the teaser is withdrawn as a preview, and still listed";
}

// Offer again forgets one key: its video is offered once more (a preview too, as the person asked
// for it), while another dismissed video of the tab stays seen.
TEST_F(TabVideoFateTest, OfferAgainOffersThatVideoOnlyOnceMore) {
  const int64_t tab = newTab();
  const BrowserRequest first = mediaRequest(tab, "https://v.test/first.mp4", "video/mp4", 5'000'000);
  const BrowserRequest second = mediaRequest(tab, "https://v.test/second.mp4", "video/mp4", 5'000'000);
  const BrowserRequest teaser = mediaRequest(tab, "https://v.test/teaser.mp4", "video/mp4", 300'000);
  for (const BrowserRequest& r : {first, second, teaser}) ASSERT_TRUE(offerBrowserRequest(r));
  // The 300000-byte teaser is not among the offers.
  EXPECT_EQ(dismissEveryOffer(), (std::vector<std::string>{"https://v.test/first.mp4", "https://v.test/second.mp4"}));
  const std::vector<ListedVideo> listed = listTabVideos(tab);
  ASSERT_EQ(listed.size(), 3U);
  // The number is looked up in the given tab only, so the next tab refuses it.
  EXPECT_FALSE(offerTabVideoAgain(tab + 1, listed[0].video.id)) << "the video belongs to another tab";

  ASSERT_TRUE(offerTabVideoAgain(tab, listed[0].video.id));
  // While the first video waits for its offer, asking again is refused.
  EXPECT_FALSE(offerTabVideoAgain(tab, listed[0].video.id)) << "a video waiting for its offer is not offered twice";
  // The video offered again moves to the end of the list, so it is now the third row.
  EXPECT_EQ(fates(tab)[2], "Watch first.mp4: waiting");
  // The second video's key is still seen, so the same request is not offered anew.
  EXPECT_FALSE(offerBrowserRequest(second)) << "the other dismissed video stays seen";
  EXPECT_EQ(dismissEveryOffer(), std::vector<std::string>{"https://v.test/first.mp4"});

  // The old list's third row is the teaser; asked for by hand, it is offered although it is a
  // preview.
  ASSERT_TRUE(offerTabVideoAgain(tab, listed[2].video.id));
  EXPECT_EQ(dismissEveryOffer(), std::vector<std::string>{"https://v.test/teaser.mp4"});
  EXPECT_EQ(listTabVideos(tab).size(), 3U) << "a video offered again stays one row";
}

// A stream's playlist stays known for a while after its offer; offered again, it is not taken
// for a part of itself.
TEST_F(TabVideoFateTest, OfferAgainOffersADismissedStream) {
  const int64_t tab = newTab();
  // A 900-byte HLS playlist, noted with its kind and dismissed like any file.
  ASSERT_TRUE(offerBrowserRequest(mediaRequest(tab, "https://v.test/live/index.m3u8", "application/vnd.apple.mpegurl", 900)));
  EXPECT_EQ(dismissEveryOffer().size(), 1U);
  const std::vector<ListedVideo> listed = listTabVideos(tab);
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].video.kind, StreamKind::Hls);
  EXPECT_EQ(listed[0].fate, VideoFate::Dismissed);
  // Offered again, the playlist comes back as one offer of its own URL.
  ASSERT_TRUE(offerTabVideoAgain(tab, listed[0].video.id));
  EXPECT_EQ(dismissEveryOffer(), std::vector<std::string>{"https://v.test/live/index.m3u8"});
}

}  // namespace
}  // namespace quillix::companion
