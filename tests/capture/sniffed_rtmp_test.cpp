#include "capture/sniffed_rtmp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capture/detection_table.h"
#include "platform/net/name_lookup.h"
#include "tests/capture/capture_fixture.h"

namespace quillix::test {
namespace {

class SniffedRtmp : public CaptureTest {
 protected:
  // No test reaches a real name server: unless a test says otherwise, no name resolves.
  void SetUp() override {
    CaptureTest::SetUp();
    setSniffedRtmpNameLookup([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  }
  void TearDown() override { setSniffedRtmpNameLookup(net::resolveFirstIpv4); }

  static void scanConnect(std::string_view tcUrl, std::string_view app = "vod") {
    scan(rtmpCommandMessage(connectBody(app, "http://x.org/player.swf", "http://x.org/watch", tcUrl)));
  }
  static void scanPlay(std::string_view stream) { scan(rtmpCommandMessage(playBody(stream))); }
};

TEST_F(SniffedRtmp, ConnectThenPlayCommitsOneDetection) {
  scanConnect("rtmp://media.x.org:1936/vod");
  EXPECT_EQ(DetectionCount, 0);
  scanPlay("mp4:clips/one");
  ASSERT_EQ(DetectionCount, 1);
  const Detection& d = row(0);
  EXPECT_EQ(d.rtmpApp, "vod");
  EXPECT_EQ(d.rtmpSwfUrl, "http://x.org/player.swf");
  EXPECT_EQ(d.rtmpPageUrl, "http://x.org/watch");
  EXPECT_EQ(d.rtmpTcUrl, "rtmp://media.x.org:1936/vod");
  EXPECT_EQ(d.rtmpHost, "media.x.org");
  EXPECT_EQ(d.rtmpPort, 1936);
  EXPECT_EQ(d.rtmpPlayPath, "mp4:clips/one");
  EXPECT_EQ(d.host, "");
  EXPECT_EQ(SeenKeys[0], "rtmp://media.x.org:1936/vod");
  EXPECT_TRUE(SniffedRtmpRequest.rtmpTcUrl.empty());
  EXPECT_TRUE(SniffedRtmpRequest.rtmpPlayPath.empty());
}

TEST_F(SniffedRtmp, TcUrlWithoutPortUsesTheDefault) {
  scanConnect("rtmp://media.x.org/vod/sub");
  EXPECT_EQ(SniffedRtmpRequest.rtmpHost, "media.x.org");
  EXPECT_EQ(SniffedRtmpRequest.rtmpPort, 1935);
}

TEST_F(SniffedRtmp, PlayBeforeConnectWaitsForTheConnect) {
  scanPlay("early");
  EXPECT_EQ(DetectionCount, 0);
  scanConnect("rtmp://x.org/live");
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(row(0).rtmpPlayPath, "early");
}

TEST_F(SniffedRtmp, TwoStreamsOfOneTcUrlGiveOneDetection) {
  scanConnect("rtmp://x.org/live");
  scanPlay("first");
  scanConnect("rtmp://x.org/live");
  scanPlay("second");
  EXPECT_EQ(DetectionCount, 1);
}

TEST_F(SniffedRtmp, ConnectSplitIntoChunksKeepsEveryValueWhole) {
  // Chunks of 20 bytes put 0xC3 inside keys and values alike.
  const std::string longSwf = "http://static.x.org/players/" + std::string(150, 'p') + ".swf";
  scan(rtmpCommandMessage(connectBody("ondemand", longSwf, "http://x.org/p", "rtmp://x.org/ondemand"), 20));
  EXPECT_EQ(SniffedRtmpRequest.rtmpApp, "ondemand");
  EXPECT_EQ(SniffedRtmpRequest.rtmpSwfUrl, longSwf);
  EXPECT_EQ(SniffedRtmpRequest.rtmpTcUrl, "rtmp://x.org/ondemand");
  EXPECT_EQ(SniffedRtmpRequest.rtmpPageUrl, "http://x.org/p");
}

TEST_F(SniffedRtmp, AValueCutByTheEndOfThePacketKeepsWhatWasCollected) {
  const std::string message = rtmpCommandMessage(connectBody("vod", "s", "p", "rtmp://x.org/vod"));
  const size_t tcUrlValue = message.find("rtmp://x.org") + 7;
  const Frame cut = tcpFrame(message.substr(0, tcUrlValue));
  parseSniffedConnect(bytesOf(cut), {});
  EXPECT_EQ(SniffedRtmpRequest.rtmpTcUrl, "rtmp://");
}

TEST_F(SniffedRtmp, PlayNameSkipsContinuationBytesAndInterleavedControlChunks) {
  std::string body = playBody("clips/abcdef");
  body.insert(body.size() - 3, "\xC8");
  scan(rtmpCommandMessage(body));
  EXPECT_EQ(SniffedRtmpRequest.rtmpPlayPath, "clips/abcdef");

  std::string withControl = playBody("stream42");
  withControl.insert(withControl.size() - 2, std::string("\xC2\x00\x00\x00\x00\x00\x06\x04\x00\x00\x00\xC8", 12));
  scan(rtmpCommandMessage(withControl));
  EXPECT_EQ(SniffedRtmpRequest.rtmpPlayPath, "stream42");
}

TEST_F(SniffedRtmp, PlaySignaturesWithAContinuationByteInside) {
  for (const std::string& name : {std::string("p\xC3lay"), std::string("pl\xC3" "ay"), std::string("pla\xC3y")}) {
    SetUp();
    std::string body = playBody("s1");
    body.replace(3, 4, name);
    scan(rtmpCommandMessage(body));
    EXPECT_EQ(SniffedRtmpRequest.rtmpPlayPath, "s1") << "signature " << name;
  }
}

TEST_F(SniffedRtmp, NameEndsAtAnUnexpectedByte) {
  std::string body = playBody("abc");
  body += std::string("\x01xyz", 4);
  scan(rtmpCommandMessage(body));
  EXPECT_EQ(SniffedRtmpRequest.rtmpPlayPath, "abc");
}

TEST_F(SniffedRtmp, AnRtmpMentionWithoutKeysClearsTheConnectHalf) {
  scanConnect("rtmp://x.org/vod");
  scan("<a href=\"rtmp://elsewhere\">watch the stream on our site today</a>..................");
  scanPlay("s");
  EXPECT_EQ(DetectionCount, 0);
}

// The connect alone names the service host and the stream. This machine's own connect has the
// host looked up and the tcUrl rebuilt around its address; one heard from another host never makes
// this machine ask its resolver (a forger would choose the names and hold capture up while the
// resolver waits), so its tcUrl keeps the name for the download to resolve.
TEST_F(SniffedRtmp, HuluConnectIsCompleteOnItsOwn) {
  const struct {
    const char* sender;
    uint32_t source;
    const char* looked;
    const char* address;
  } cases[] = {{"this machine", 0x7F000001, "hulu-cdn.hulu.com", "10.1.2.3"},
               {"another host", 0x0A000005, "", "hulu-cdn.hulu.com"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    SetUp();
    std::string looked;
    setSniffedRtmpNameLookup([&looked](const std::string& name) -> std::optional<std::string> {
      looked = name;
      return "10.1.2.3";
    });
    const std::string connect = rtmpCommandMessage(connectBody(
        "ondemand", "http://x.org/player.swf", "http://x.org/watch",
        "rtmp://x?host=hulu-cdn.hulu.com/ondemand?slist=m/sports;.international=false"));
    scanFrame(ethernetFrame(ipPacket(connect, {.sourceAddress = c.source})));
    ASSERT_EQ(DetectionCount, 1);
    EXPECT_EQ(looked, c.looked);
    EXPECT_EQ(row(0).rtmpServiceHost, "hulu-cdn.hulu.com");
    EXPECT_EQ(row(0).rtmpTcUrl, std::string("rtmp://") + c.address + ":1935/ondemand");
    EXPECT_EQ(row(0).rtmpHost, c.address);
    EXPECT_EQ(row(0).rtmpPort, 1935);
    EXPECT_EQ(row(0).rtmpPlayPath, "m/sports");
  }
}

TEST_F(SniffedRtmp, HuluConnectThatDoesNotResolveIsDropped) {
  const std::string connect = rtmpCommandMessage(
      connectBody("vod", "http://x.org/player.swf", "http://x.org/watch", "rtmp://x?host=gone.hulu.com/ondemand?slist=m/a"));
  scanFrame(ethernetFrame(ipPacket(connect, {.sourceAddress = 0x7F000001})));
  EXPECT_EQ(DetectionCount, 0);
  EXPECT_TRUE(SniffedRtmpRequest.rtmpTcUrl.empty());
  EXPECT_TRUE(SniffedRtmpRequest.rtmpPlayPath.empty());
}

}  // namespace
}  // namespace quillix::test
