#include "capture/client_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/capture/frame_builder.h"

namespace quillix::test {
namespace {

Bytes bytesOfText(const std::string& text) { return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// A command message of `bodyLength` bytes whose body starts with `name`, behind the given header.
std::string command(const std::string& header, const std::string& name, size_t bodyLength) {
  std::string body = amfString(name);
  body.resize(bodyLength, 'x');
  return header + body;
}

std::string lengthBytes(size_t length) {
  return {static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length)};
}

TEST(ClientRequest, FirstBytesTellWhichRequestBeginsAndHowLongAnRtmpCommandIs) {
  const std::string streamId(4, '\0');
  struct Case {
    const char* name;
    std::string payload;
    ClientRequest::Kind kind;
    size_t wireLength = 0;
  };
  const std::vector<Case> cases = {
      {"GET head", "GET /a.flv HTTP/1.1\r\n", ClientRequest::Kind::HttpHead},
      {"GET cut short", "GE", ClientRequest::Kind::HttpHead},
      {"other method", "POST /a.flv HTTP/1.1\r\n", ClientRequest::Kind::None},
      {"GET without a path", "GET http://x/ HTTP/1.1\r\n", ClientRequest::Kind::None},
      // 283 body bytes need two continuation headers, as rtmpdump's connect does.
      {"connect, full header", command("\x03" + lengthBytes(0) + lengthBytes(283) + "\x14" + streamId, "connect", 283),
       ClientRequest::Kind::RtmpCommand, 12 + 283 + 2},
      {"play, same-stream header", command("\x48" + lengthBytes(0) + lengthBytes(128) + "\x14", "play", 128),
       ClientRequest::Kind::RtmpCommand, 8 + 128},
      {"extended timestamp",
       command("\x03\xff\xff\xff" + lengthBytes(129) + "\x14" + streamId + std::string("\0\0\0\1", 4), "play", 129),
       ClientRequest::Kind::RtmpCommand, 16 + 129 + 1},
      {"other command", command("\x03" + lengthBytes(0) + lengthBytes(40) + "\x14" + streamId, "createStream", 40),
       ClientRequest::Kind::None},
      {"data message", command("\x03" + lengthBytes(0) + lengthBytes(40) + "\x12" + streamId, "connect", 40),
       ClientRequest::Kind::None},
      {"continuation header", command("\xc3", "connect", 40), ClientRequest::Kind::None},
      {"two-byte chunk stream id",
       command("\x00\x40" + lengthBytes(0) + lengthBytes(40) + "\x14" + streamId, "connect", 40),
       ClientRequest::Kind::None},
      {"header cut short", std::string("\x03\x00\x00", 3), ClientRequest::Kind::None},
  };
  for (const Case& test : cases) {
    const ClientRequest request = requestStartingWith(bytesOfText(test.payload));
    EXPECT_EQ(request.kind, test.kind) << test.name;
    if (test.kind == ClientRequest::Kind::RtmpCommand) {
      EXPECT_EQ(request.rtmpWireLength, test.wireLength) << test.name;
    }
  }
}

TEST(ClientRequest, AnHttpHeadEndsAfterItsEmptyLine) {
  const ClientRequest head{ClientRequest::Kind::HttpHead};
  EXPECT_FALSE(requestLength(head, bytesOfText("GET / HTTP/1.1\r\nHost: x\r\n")));
  EXPECT_EQ(requestLength(head, bytesOfText("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /b")), 27u);
  // A search goes on three bytes before where the previous one ended, where an empty line may begin.
  EXPECT_EQ(requestLength(head, bytesOfText("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), 23), 27u);
  const ClientRequest command{ClientRequest::Kind::RtmpCommand, 297};
  EXPECT_FALSE(requestLength(command, bytesOfText(std::string(296, 'x'))));
  EXPECT_EQ(requestLength(command, bytesOfText(std::string(300, 'x'))), 297u);
}

}  // namespace
}  // namespace quillix::test
