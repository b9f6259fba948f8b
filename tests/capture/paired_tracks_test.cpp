#include "capture/paired_tracks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "capture/detection_table.h"
#include "capture/url_classifier.h"
#include "platform/sys/time_service.h"
#include "tests/capture/capture_fixture.h"

namespace quillix::test {
namespace {

constexpr const char* Page = "http://example.org/watch";

// Another host on the network, which can send any Referer it likes.
constexpr uint32_t OtherHost = 0x0A000005;  // 10.0.0.5

// One request of a page: forwarded by the companion (with its tab and response type) or captured
// (with the Referer it carried, sent by this machine or heard from another host), `afterMs` after
// the one before.
struct PageRequest {
  const char* target;
  const char* type;  // the response's type; nullptr for a captured request
  int tab;
  const char* referer;
  int afterMs = 0;
  bool fromOtherHost = false;
};

struct PairingCase {
  const char* name;
  std::vector<PageRequest> requests;
  // Each offer the page gives: its file, and the audio file merged into it ("" for none).
  std::map<std::string, std::string> offers;
};

class TrackPairing : public CaptureTest, public ::testing::WithParamInterface<PairingCase> {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    sys::setTimeSpeedUp(100);
  }
  void TearDown() override { sys::setTimeSpeedUp(1); }

  static void make(const PageRequest& request) {
    sys::sleepMs(request.afterMs);
    if (request.type == nullptr) {
      const std::string text =
          getRequest(request.target, "media.example.org", std::string("Referer: ") + request.referer + "\r\n");
      // tcpFrame comes from 127.0.0.1, an address of this machine.
      scanFrame(request.fromOtherHost ? ethernetFrame(ipPacket(text, {.sourceAddress = OtherHost})) : tcpFrame(text));
      return;
    }
    ParsedRequest parsed{"http", "media.example.org", request.target, {{"Referer", request.referer}}};
    parsed.largeMedia = true;
    parsed.responseType = request.type;
    parsed.tabId = request.tab;
    parsed.client = RequestClient::ofThisMachine();
    const std::lock_guard lock(detectionLock());
    classifyParsedRequest(parsed);
  }
};

TEST_P(TrackPairing, AVideoAndTheAudioItsPagePlaysBesideItAreOneOffer) {
  for (const PageRequest& request : GetParam().requests) make(request);
  std::map<std::string, std::string> offers;
  for (int index = 0; index < UsableSlots; ++index) {
    const Detection& row = DetectionTable[index];
    if (row.offerPending.load() != 1) continue;
    EXPECT_TRUE(row.audioHost.empty() || row.audioHost == "http://media.example.org") << row.audioHost;
    offers[row.path] = row.audioPath;
  }
  EXPECT_EQ(offers, GetParam().offers);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrackPairing,
    ::testing::Values(PairingCase{"CompanionVideoThenAudioInPieces",
                                  {{"/v.mp4?range=0-0", "video/mp4", 3, Page},
                                   {"/a.m4a?range=0-0", "audio/mp4", 3, Page, 300},
                                   {"/v.mp4?range=1-99999", "video/mp4", 3, Page},
                                   {"/a.m4a?range=1-99999", "audio/mp4", 3, Page}},
                                  {{"/v.mp4?range=0-0", "/a.m4a?range=0-0"}}},
                      PairingCase{"CompanionAudioFirst",
                                  {{"/a.mp4", "audio/mp4", 3, Page}, {"/v.mp4", "video/mp4", 3, Page, 500}},
                                  {{"/v.mp4", "/a.mp4"}}},
                      PairingCase{"TwoVideosOfOnePageAreTwo",
                                  {{"/one.mp4", "video/mp4", 3, Page}, {"/two.mp4", "video/mp4", 3, Page}},
                                  {{"/one.mp4", ""}, {"/two.mp4", ""}}},
                      PairingCase{"AnotherTabsAudioIsAnotherOffer",
                                  {{"/v.mp4", "video/mp4", 3, Page}, {"/a.m4a", "audio/mp4", 4, Page}},
                                  {{"/v.mp4", ""}, {"/a.m4a", ""}}},
                      PairingCase{"AudioLongAfterIsAnotherOffer",
                                  {{"/v.mp4", "video/mp4", 3, Page}, {"/a.m4a", "audio/mp4", 3, Page, 3000}},
                                  {{"/v.mp4", ""}, {"/a.m4a", ""}}},
                      PairingCase{"AWebmVideoTakesNoMp4Audio",
                                  {{"/v.webm", "video/webm", 3, Page}, {"/a.m4a", "audio/mp4", 3, Page}},
                                  {{"/v.webm", ""}, {"/a.m4a", ""}}},
                      PairingCase{"TracksNamedInTheQuery",
                                  {{"/play?mime=video%2Fmp4&range=0-9", "application/octet-stream", 3, Page},
                                   {"/play?mime=audio%2Fmp4&range=0-9", "application/octet-stream", 3, Page}},
                                  {{"/play?mime=video%2Fmp4&range=0-9", "/play?mime=audio%2Fmp4&range=0-9"}}},
                      PairingCase{"CapturedBySameReferer",
                                  {{"/v.mp4?range=0-9", nullptr, -1, Page}, {"/a.m4a?range=0-9", nullptr, -1, Page}},
                                  {{"/v.mp4?range=0-9", "/a.m4a?range=0-9"}}},
                      PairingCase{"CapturedFromTwoPages",
                                  {{"/v.mp4", nullptr, -1, Page}, {"/a.m4a", nullptr, -1, "http://example.org/other"}},
                                  {{"/v.mp4", ""}, {"/a.m4a", ""}}},
                      PairingCase{"CapturedVideoAndForwardedAudioOfOnePage",
                                  {{"/v.mp4", nullptr, -1, Page}, {"/a.m4a", "audio/mp4", 3, Page}},
                                  {{"/v.mp4", "/a.m4a"}}},
                      // Another host forges a partner with the page's Referer: it is an offer of its own.
                      PairingCase{"AnotherHostsAudioWithThePagesRefererIsAnotherOffer",
                                  {{"/v.mp4", nullptr, -1, Page}, {"/a.m4a", nullptr, -1, Page, 0, true}},
                                  {{"/v.mp4", ""}, {"/a.m4a", ""}}},
                      PairingCase{"AnotherHostsVideoTakesNoAudioOfThisMachine",
                                  {{"/a.m4a", nullptr, -1, Page}, {"/v.mp4", nullptr, -1, Page, 0, true}},
                                  {{"/v.mp4", ""}, {"/a.m4a", ""}}},
                      PairingCase{"AnotherHostsAudioBesideAForwardedVideoIsAnotherOffer",
                                  {{"/v.mp4", "video/mp4", 3, Page}, {"/a.m4a", nullptr, -1, Page, 0, true}},
                                  {{"/v.mp4", ""}, {"/a.m4a", ""}}},
                      PairingCase{"AnotherHostsOwnTracksArePaired",
                                  {{"/v.mp4", nullptr, -1, Page, 0, true}, {"/a.m4a", nullptr, -1, Page, 0, true}},
                                  {{"/v.mp4", "/a.m4a"}}}),
    [](const auto& test) { return std::string(test.param.name); });

using TrackOffer = CaptureTest;

// The offer of a page's video waits for its audio, and no longer.
TEST_F(TrackOffer, AVideoOfAPageAwaitsItsPartnerOnlyForAMoment) {
  ParsedRequest video{"https", "media.example.org", "/v.mp4", {{"Referer", Page}}};
  video.largeMedia = true;
  video.responseType = "video/mp4";
  video.tabId = 1;
  ASSERT_TRUE(classifyParsedRequest(video));
  const Detection& row = DetectionTable[0];
  EXPECT_TRUE(awaitsPartnerTrack(row, row.seenAtMs + TrackPairingMs - 1));
  EXPECT_FALSE(awaitsPartnerTrack(row, row.seenAtMs + TrackPairingMs));

  ParsedRequest pageless{"https", "media.example.org", "/w.mp4", {}};
  pageless.largeMedia = true;
  ASSERT_TRUE(classifyParsedRequest(pageless));
  EXPECT_FALSE(awaitsPartnerTrack(DetectionTable[1], DetectionTable[1].seenAtMs)) << "no page, no partner";
}

}  // namespace
}  // namespace quillix::test
