#include "capture/tcp_flow.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/detection_table.h"
#include "tests/capture/capture_fixture.h"

namespace quillix::test {
namespace {

std::vector<std::string>& handedFrames() {
  static std::vector<std::string> frames;
  return frames;
}

void recordFrame(Bytes frame, const net::IpAddress&) { handedFrames().emplace_back(frame.begin(), frame.end()); }

std::string textOf(const Frame& frame) { return std::string(frame.begin(), frame.end()); }

// A client's segment of the flow 10.0.0.1:50000 -> 10.0.0.2:80 starting at `sequence`.
Frame segmentFrame(std::string_view payload, uint32_t sequence, uint8_t flags = 0x18) {
  return ethernetFrame(ipPacket(payload, {.sequence = sequence, .flags = flags}));
}

// The frame of the piece of `stream` from `begin` to `end`, the stream starting at `firstSequence`.
Frame pieceFrame(const std::string& stream, size_t begin, size_t end, uint32_t firstSequence) {
  return segmentFrame(std::string_view(stream).substr(begin, end - begin),
                      firstSequence + static_cast<uint32_t>(begin));
}

// What the scanner gets for a request completed by `last`: its headers, then the whole request.
std::string wholeRequestBehind(const Frame& last, size_t lastPayloadSize, const std::string& request) {
  return textOf(last).substr(0, last.size() - lastPayloadSize) + request;
}

const std::string HttpHead =
    "GET /media/clip.flv HTTP/1.1\r\nHost: 10.0.0.2\r\nUser-Agent: pieces/1.0\r\n"
    "Referer: http://10.0.0.2/watch\r\nCookie: a=1\r\n\r\n";

// Long enough for the connect to need three chunks, as rtmpdump's does.
const std::string PageUrl = "http://10.0.0.2/watch?v=" + std::string(100, 'v');
const std::string RtmpConnect =
    rtmpCommandMessage(connectBody("archive", "http://10.0.0.2/p.swf", PageUrl, "rtmp://10.0.0.2:1935/archive"));

class FlowLayer : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    handedFrames().clear();
  }
};

TEST_F(FlowLayer, AFrameThatHoldsAWholeRequestOrNoneIsHandedOnAsItIs) {
  std::mt19937 random(7);
  std::string media(1400, '\0');
  for (char& c : media) c = static_cast<char>(random());
  std::string udp = ipPacket(HttpHead);
  udp[9] = 17;
  const std::vector<Frame> frames = {segmentFrame(HttpHead, 1), segmentFrame(RtmpConnect, 1), segmentFrame(media, 1),
                                     ethernetFrame(udp), segmentFrame("GET /", 1, 0x11)};
  for (const Frame& frame : frames) {
    TcpFlows flows(DLT_EN10MB, recordFrame);
    flows.handleFrame(bytesOf(frame));
    EXPECT_EQ(handedFrames(), std::vector<std::string>{textOf(frame)});
    EXPECT_EQ(flows.pendingRequests(), 0u);
    handedFrames().clear();
  }
}

// Each case sends pieces of a request, given as byte ranges of it, in the order listed.
struct PiecesCase {
  const char* name;
  const std::string* request;
  std::vector<std::pair<size_t, size_t>> pieces;
  uint32_t firstSequence = 1000;
};

TEST_F(FlowLayer, PiecesInSequenceOrAfterGapsGiveTheWholeRequestOnce) {
  const size_t h = HttpHead.size();
  const size_t r = RtmpConnect.size();
  const std::vector<PiecesCase> cases = {
      {"three pieces", &HttpHead, {{0, 20}, {20, 60}, {60, h}}},
      {"split inside \"GET /\"", &HttpHead, {{0, 2}, {2, h}}},
      {"later pieces swapped", &HttpHead, {{0, 20}, {60, h}, {20, 60}}},
      {"retransmitted and overlapping", &HttpHead, {{0, 20}, {0, 20}, {10, 60}, {20, 60}, {60, h}}},
      {"sequence numbers wrap", &HttpHead, {{0, 20}, {20, 60}, {60, h}}, 0xFFFFFFF0},
      {"RTMP chunk by chunk", &RtmpConnect, {{0, 140}, {140, 269}, {269, r}}},
      {"RTMP chunks swapped", &RtmpConnect, {{0, 140}, {269, r}, {140, 269}}, 0xFFFFFF00},
  };
  for (const PiecesCase& test : cases) {
    SCOPED_TRACE(test.name);
    handedFrames().clear();
    TcpFlows flows(DLT_EN10MB, recordFrame);
    std::vector<std::string> expected;
    for (const auto& [begin, end] : test.pieces) {
      const Frame frame = pieceFrame(*test.request, begin, end, test.firstSequence);
      flows.handleFrame(bytesOf(frame));
      expected.push_back(textOf(frame));
    }
    const Frame& last =
        pieceFrame(*test.request, test.pieces.back().first, test.pieces.back().second, test.firstSequence);
    expected.push_back(wholeRequestBehind(last, test.pieces.back().second - test.pieces.back().first, *test.request));
    EXPECT_EQ(handedFrames(), expected);
    EXPECT_EQ(flows.pendingRequests(), 0u);
  }
}

TEST_F(FlowLayer, RequestsOnInterleavedFlowsAreKeptApart) {
  TcpFlows flows(DLT_EN10MB, recordFrame);
  const std::string other = "GET /other.flv HTTP/1.1\r\nHost: y\r\n\r\n";
  const auto otherFrame = [&](size_t begin, size_t end) {
    return ethernetFrame(
        ipPacket(other.substr(begin, end - begin),
                 {.sequence = 5000 + static_cast<uint32_t>(begin), .sourcePort = 50001, .ipv6 = true}));
  };
  flows.handleFrame(bytesOf(pieceFrame(HttpHead, 0, 30, 1)));
  flows.handleFrame(bytesOf(otherFrame(0, 10)));
  EXPECT_EQ(flows.pendingRequests(), 2u);
  flows.handleFrame(bytesOf(otherFrame(10, other.size())));
  flows.handleFrame(bytesOf(pieceFrame(HttpHead, 30, HttpHead.size(), 1)));
  ASSERT_EQ(handedFrames().size(), 6u);
  EXPECT_TRUE(handedFrames()[3].ends_with(other));
  EXPECT_TRUE(handedFrames()[5].ends_with(HttpHead));
  EXPECT_EQ(flows.pendingRequests(), 0u);
}

TEST_F(FlowLayer, RequestsThatCannotCompleteAreForgotten) {
  const std::string endless = "GET /a.flv HTTP/1.1\r\nCookie: " + std::string(5000, 'c');
  const std::vector<std::pair<const char*, std::vector<Frame>>> cases = {
      {"outgrows the limit",
       {pieceFrame(endless, 0, 1400, 1), pieceFrame(endless, 1400, 2800, 1), pieceFrame(endless, 2800, 4200, 1),
        pieceFrame(endless, 4200, endless.size(), 1)}},
      {"client closes", {pieceFrame(HttpHead, 0, 20, 1), segmentFrame(HttpHead.substr(20, 20), 21, 0x19)}},
      {"connection reset", {pieceFrame(HttpHead, 0, 20, 1), segmentFrame("", 21, 0x04)}},
      {"ports reused by a new connection", {pieceFrame(HttpHead, 0, 20, 1), segmentFrame("", 9000, 0x02)}},
  };
  for (const auto& [name, frames] : cases) {
    SCOPED_TRACE(name);
    handedFrames().clear();
    TcpFlows flows(DLT_EN10MB, recordFrame);
    for (const Frame& frame : frames) flows.handleFrame(bytesOf(frame));
    EXPECT_EQ(flows.pendingRequests(), 0u);
    EXPECT_EQ(handedFrames().size(), frames.size());
  }
  // A command message larger than a flow may hold is never kept.
  TcpFlows flows(DLT_EN10MB, recordFrame);
  const std::string bigConnect = rtmpCommandMessage(connectBody("a", std::string(5000, 's'), "p", "rtmp://h/a"));
  flows.handleFrame(bytesOf(pieceFrame(bigConnect, 0, 140, 1)));
  EXPECT_EQ(flows.pendingRequests(), 0u);
}

TEST_F(FlowLayer, IdleRequestsAreForgotten) {
  TcpFlows flows(DLT_EN10MB, recordFrame, {.idleMs = 20});
  flows.handleFrame(bytesOf(pieceFrame(HttpHead, 0, 20, 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  flows.handleFrame(bytesOf(pieceFrame(HttpHead, 20, HttpHead.size(), 1)));
  EXPECT_EQ(handedFrames().size(), 2u);
  EXPECT_EQ(flows.pendingRequests(), 0u);
}

TEST_F(FlowLayer, HundredThousandRequestsThatNeverCompleteStayWithinTheBound) {
  TcpFlows flows(DLT_EN10MB, recordFrame);
  const FlowLimits limits;
  size_t sizeAtHalfway = 0;
  for (uint32_t i = 0; i < 100'000; ++i) {
    const Frame frame =
        ethernetFrame(ipPacket("GET /never-ending", {.sequence = i * 7919,
                                                     .sourceAddress = 0x0A000000 + i / 50'000,
                                                     .sourcePort = static_cast<uint16_t>(1024 + i % 50'000),
                                                     .destinationPort = 8080}));
    flows.handleFrame(bytesOf(frame));
    if (i == 50'000) sizeAtHalfway = flows.memoryBytes();
  }
  EXPECT_EQ(flows.pendingRequests(), limits.maxFlows);
  EXPECT_LE(flows.memoryBytes(), flows.memoryBound());
  EXPECT_EQ(flows.memoryBytes(), sizeAtHalfway);
  EXPECT_LT(flows.memoryBound(), 2u << 20) << "a few KiB for each of a few hundred flows";
  handedFrames().clear();

  // The newest request survives the flood and still completes.
  flows.handleFrame(bytesOf(pieceFrame(HttpHead, 0, 20, 1)));
  flows.handleFrame(bytesOf(pieceFrame(HttpHead, 20, HttpHead.size(), 1)));
  ASSERT_EQ(handedFrames().size(), 3u);
  EXPECT_TRUE(handedFrames()[2].ends_with(HttpHead));
}

// With the real scanner: what the parsers make of the whole request.
TEST_F(FlowLayer, HttpRequestInPiecesIsDetectedWithAllItsHeaders) {
  TcpFlows flows(DLT_EN10MB);
  for (const auto& [begin, end] : std::vector<std::pair<size_t, size_t>>{{0, 12}, {12, 50}, {50, HttpHead.size()}}) {
    flows.handleFrame(bytesOf(pieceFrame(HttpHead, begin, end, 1)));
  }
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(row(0).host, "http://10.0.0.2");
  EXPECT_EQ(row(0).path, "/media/clip.flv");
  EXPECT_EQ(row(0).userAgent, "pieces/1.0");
  EXPECT_EQ(row(0).referer, "http://10.0.0.2/watch");
  EXPECT_EQ(row(0).cookie, "a=1");
}

TEST_F(FlowLayer, ARequestAFrameHasDetectedByItselfGivesNoSecondDetection) {
  // The first frame holds the request line and a Host cut short: today's rules detect it there.
  TcpFlows flows(DLT_EN10MB);
  const std::string head = "GET /a.flv HTTP/1.1\r\nHost: x.o" + std::string("rg\r\nUser-Agent: z\r\n\r\n");
  flows.handleFrame(bytesOf(pieceFrame(head, 0, 30, 1)));
  flows.handleFrame(bytesOf(pieceFrame(head, 30, head.size(), 1)));
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(row(0).host, "http://x.o");
  EXPECT_EQ(flows.pendingRequests(), 0u);
}

TEST_F(FlowLayer, RtmpConnectInChunkSegmentsGivesTheWholeRequest) {
  TcpFlows flows(DLT_EN10MB);
  const size_t r = RtmpConnect.size();
  for (const auto& [begin, end] : std::vector<std::pair<size_t, size_t>>{{0, 140}, {140, 269}, {269, r}}) {
    flows.handleFrame(bytesOf(pieceFrame(RtmpConnect, begin, end, 1)));
  }
  const std::string play = rtmpCommandMessage(playBody("clip"));
  flows.handleFrame(bytesOf(segmentFrame(play, static_cast<uint32_t>(1 + r))));
  ASSERT_EQ(DetectionCount, 1);
  EXPECT_EQ(row(0).rtmpApp, "archive");
  EXPECT_EQ(row(0).rtmpSwfUrl, "http://10.0.0.2/p.swf");
  EXPECT_EQ(row(0).rtmpPageUrl, PageUrl);
  EXPECT_EQ(row(0).rtmpTcUrl, "rtmp://10.0.0.2:1935/archive");
  EXPECT_EQ(row(0).rtmpPort, 1935);
  EXPECT_EQ(row(0).rtmpPlayPath, "clip");
}

}  // namespace
}  // namespace quillix::test
