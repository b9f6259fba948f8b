#include <gtest/gtest.h>

#include <string>

#include "capture/detection_table.h"
#include "tests/capture/capture_fixture.h"

namespace quillix::test {
namespace {

using PacketScanner = CaptureTest;

// A Host-less request line padded so that its frame has exactly `frameLength` bytes; when
// scanned, it leaves its path pending.
Frame hostlessRequestFrame(size_t frameLength) {
  std::string request = "GET /a.flv";
  request.resize(frameLength - tcpFrame("").size(), ' ');
  return tcpFrame(request);
}

TEST_F(PacketScanner, IgnoresFramesOf72BytesOrLess) {
  const Frame shortFrame = hostlessRequestFrame(72);
  ASSERT_EQ(shortFrame.size(), 72u);
  scanFrame(shortFrame);
  EXPECT_EQ(PendingPath, "");

  scanFrame(hostlessRequestFrame(73));
  EXPECT_TRUE(PendingPath.starts_with("/a.flv")) << PendingPath;
}

TEST_F(PacketScanner, HandsOnOnlyTheFirstOfPipelinedRequests) {
  scan(getRequest("/page.html", "x.org") + getRequest("/b.flv", "x.org"));
  EXPECT_EQ(DetectionCount, 0);

  scan(getRequest("/a.flv", "x.org") + getRequest("/b.flv", "x.org"));
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(DetectionTable[0].path, "/a.flv");
}

TEST_F(PacketScanner, RequestTextEndsAtTheFirstZeroByte) {
  scan(std::string("GET /a.flv HTTP/1.1\r\nHost: x.org\r\n\r\n") + '\0' + "Referer: http://late/\r\n");
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(DetectionTable[0].referer, "GET /a.flv HTTP/1.1");
}

TEST_F(PacketScanner, RtmpInsideAnHttpRequestDoesNotReachTheRtmpParser) {
  SniffedRtmpRequest.rtmpApp = "kept";
  scan(getRequest("/watch?src=rtmp://x/app", "x.org"));
  EXPECT_EQ(SniffedRtmpRequest.rtmpApp, "kept");
}

TEST_F(PacketScanner, EarliestSignatureDecides) {
  // "rtmp" before any "GET /" makes the frame a connect candidate, which clears the connect fields.
  SniffedRtmpRequest.rtmpApp = "old";
  scan("rtmp notes " + getRequest("/a.flv", "x.org"));
  EXPECT_EQ(SniffedRtmpRequest.rtmpApp, "");
  EXPECT_EQ(DetectionCount, 0);
}

// Each play signature is "play" and the Number marker 0x00 of the transaction id, with at most one
// 0xC3 chunk header inside; a 0xC3 after "play" with anything but 0x00 behind it is no command.
TEST_F(PacketScanner, PlaySignaturesReachThePlayParser) {
  const struct {
    std::string name;
    bool reachesParser;
  } cases[] = {
      // 0xC3 is written \303: a hex escape would swallow the "a" of "ay".
      {std::string("play\0", 5), true},     {std::string("p\303lay\0", 6), true},
      {std::string("pl\303ay\0", 6), true}, {std::string("pla\303y\0", 6), true},
      {std::string("play\303\0", 6), true}, {std::string("play\303\001", 6), false},
  };
  for (const auto& [name, reachesParser] : cases) {
    SetUp();
    SniffedRtmpRequest.rtmpPlayPath = "kept";
    std::string body = playBody("s1");
    body.replace(3, 5, name);
    scan(rtmpCommandMessage(body));
    EXPECT_EQ(SniffedRtmpRequest.rtmpPlayPath, reachesParser ? "s1" : "kept") << testing::PrintToString(name);
  }
}

TEST_F(PacketScanner, SiteMarkerWithAGetIsScannedAsUsual) {
  scan("lurvo " + getRequest("/a.flv", "x.org"));
  EXPECT_EQ(DetectionCount, 1);
}

TEST_F(PacketScanner, EveryHostOfAMarkerFrameUpdatesThePendingHost) {
  PendingPath = "/a.flv";
  SeenKeys[0] = "http://one.lurvo.com/a.flv";  // the first Host is a duplicate: the path stays pending
  SeenKeyCount = 1;
  scan("lurvo.com tracking\r\nHost: one.lurvo.com\r\nx\r\nHost: two.lurvo.com\r\n\r\n.....................");
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(DetectionTable[0].host, "http://two.lurvo.com");
}

TEST_F(PacketScanner, HostWithoutItsColonGivesThePlaceholderHost) {
  PendingPath = "/a.flv";
  scan("lurvo.com data ... Hostname follows ......................................................");
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(DetectionTable[0].host, "http://####");
}

}  // namespace
}  // namespace quillix::test
