#include <gtest/gtest.h>

#include "capture/decrypted_requests.h"
#include "h2/client_frames.h"
#include "tests/tls/http2_frames.h"

namespace quillix {
namespace {

using test::HeaderEncoder;
using test::HeaderList;
using test::http2ConnectionStart;
using test::http2Frame;
using test::http2Headers;

constexpr uint8_t Data = 0x0, Headers = 0x1, WindowUpdate = 0x8, Continuation = 0x9;
constexpr uint8_t EndStream = 0x1, EndHeaders = 0x4, Padded = 0x8, Priority = 0x20;

Bytes bytesOf(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

const HeaderList VideoRequest = {
    {":method", "GET"},           {":scheme", "https"},         {":authority", "media.example:8443"},
    {":path", "/v/clip.mp4?t=1"}, {"user-agent", "Player/1.0"}, {"referer", "https://page.example/watch"},
    {"cookie", "session=abc"},    {"cookie", "pref=hd"}};

struct ReadOutcome {
  std::vector<h2::RequestHeaders> requests;
  bool broken = false;
};

// Feeds the client's bytes in pieces of `pieceSize` bytes (0: all at once).
ReadOutcome readClientStream(const std::string& stream, size_t pieceSize = 0, h2::ReaderLimits limits = {}) {
  ReadOutcome outcome;
  h2::ClientFrameReader reader([&](const h2::RequestHeaders& request) { outcome.requests.push_back(request); }, limits);
  const size_t step = pieceSize == 0 ? stream.size() : pieceSize;
  for (size_t at = 0; at < stream.size(); at += step)
    reader.addBytes(bytesOf(stream).subspan(at, std::min(step, stream.size() - at)));
  outcome.broken = reader.broken();
  return outcome;
}

std::vector<h2::HeaderPair> fieldsOf(const HeaderList& pairs) {
  std::vector<h2::HeaderPair> fields;
  for (const auto& [name, value] : pairs) fields.push_back({name, value});
  return fields;
}

HeaderList pairsOf(const h2::RequestHeaders& request) {
  HeaderList pairs;
  for (const h2::HeaderPair& field : request.fields) pairs.emplace_back(field.name, field.value);
  return pairs;
}

TEST(Http2Reader, DecodesRequestsThatShareTheDynamicTableInAnyPieces) {
  HeaderEncoder encoder;
  HeaderList second = VideoRequest;
  second[3].second = "/v/clip.mp4?t=2";
  // Blocks are encoded one statement at a time: the table depends on their order.
  std::string stream = http2ConnectionStart() + http2Headers(1, encoder.encode(VideoRequest));
  stream += http2Frame(WindowUpdate, 0, 0, std::string("\x00\x01\x00\x00", 4)) +
            http2Frame(Data, EndStream, 1, std::string(70'000, 'd'));
  stream += http2Headers(3, encoder.encode(second));
  for (size_t pieceSize : {0, 1, 7, 1000}) {
    const ReadOutcome outcome = readClientStream(stream, pieceSize);
    EXPECT_FALSE(outcome.broken) << pieceSize;
    ASSERT_EQ(outcome.requests.size(), 2u) << pieceSize;
    EXPECT_EQ(outcome.requests[0].streamId, 1u);
    EXPECT_EQ(pairsOf(outcome.requests[0]), VideoRequest);
    EXPECT_EQ(outcome.requests[1].streamId, 3u);
    EXPECT_EQ(pairsOf(outcome.requests[1]), second);
  }
}

TEST(Http2Reader, JoinsAHeaderBlockSplitOverContinuationFrames) {
  HeaderEncoder encoder;
  const std::string block = encoder.encode(VideoRequest);
  const size_t third = block.size() / 3;
  // PADDED and PRIORITY on the HEADERS frame: a pad length, five bytes of priority, two of padding.
  const std::string headers = std::string("\x02", 1) + std::string(5, '\0') + block.substr(0, third) + "pp";
  const std::string stream = http2ConnectionStart() + http2Frame(Headers, Padded | Priority | EndStream, 5, headers) +
                             http2Frame(Continuation, 0, 5, block.substr(third, third)) +
                             http2Frame(Continuation, EndHeaders, 5, block.substr(2 * third));
  const ReadOutcome outcome = readClientStream(stream);
  EXPECT_FALSE(outcome.broken);
  ASSERT_EQ(outcome.requests.size(), 1u);
  EXPECT_EQ(pairsOf(outcome.requests[0]), VideoRequest);
}

TEST(Http2Reader, FollowsDynamicTableSizeUpdatesWithinItsBound) {
  HeaderEncoder encoder(1 << 20);
  std::string stream = http2ConnectionStart() + http2Headers(1, encoder.encode(VideoRequest));
  encoder.changeTableSize(0);  // empties the table
  stream += http2Headers(3, encoder.encode(VideoRequest));
  encoder.changeTableSize(16384);
  stream += http2Headers(5, encoder.encode(VideoRequest));
  stream += http2Headers(7, encoder.encode(VideoRequest));
  const ReadOutcome outcome = readClientStream(stream);
  EXPECT_FALSE(outcome.broken);
  ASSERT_EQ(outcome.requests.size(), 4u);
  for (const h2::RequestHeaders& request : outcome.requests) EXPECT_EQ(pairsOf(request), VideoRequest);

  encoder.changeTableSize(h2::ReaderLimits().maxTableBytes * 2);
  const ReadOutcome tooLarge = readClientStream(stream + http2Headers(9, encoder.encode(VideoRequest)));
  EXPECT_TRUE(tooLarge.broken);
  EXPECT_EQ(tooLarge.requests.size(), 4u);
}

TEST(Http2Reader, StopsForGoodOnWhatTheProtocolForbids) {
  HeaderEncoder encoder;
  const std::string block = encoder.encode(VideoRequest);
  const std::string start = http2ConnectionStart();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"another preface", "PRI * HTTP/3.0\r\n\r\nSM\r\n\r\n"},
      {"a frame inside a header block", start + http2Frame(Headers, 0, 1, block.substr(0, 4)) +
                                            http2Frame(Data, 0, 1, "x") +
                                            http2Frame(Continuation, EndHeaders, 1, block.substr(4))},
      {"a continuation of nothing", start + http2Frame(Continuation, EndHeaders, 1, block)},
      {"a continuation of another stream", start + http2Frame(Headers, 0, 1, block.substr(0, 4)) +
                                               http2Frame(Continuation, EndHeaders, 3, block.substr(4))},
      {"headers on stream 0", start + http2Headers(0, block)},
      {"padding beyond the frame", start + http2Frame(Headers, Padded | EndHeaders, 1, "\x40" + block)},
      {"a header block beyond the bound", start + http2Headers(1, std::string(70'000, '\x3f'))},
      {"not HPACK", start + http2Headers(1, "\xff\xff\xff\xff\xff\xff")},
  };
  for (const auto& [name, stream] : cases) {
    const ReadOutcome outcome = readClientStream(stream + http2Headers(3, HeaderEncoder().encode(VideoRequest)));
    EXPECT_TRUE(outcome.broken) << name;
    EXPECT_TRUE(outcome.requests.empty()) << name;
  }
}

TEST(Http2Request, TakesTheHostFromTheRequestAndJoinsCookieCrumbs) {
  const std::optional<ParsedRequest> parsed = requestFromHttp2({1, fieldsOf(VideoRequest)});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->host, "media.example:8443");
  EXPECT_EQ(parsed->path, "/v/clip.mp4?t=1");
  ASSERT_EQ(parsed->headers.size(), 3u);
  EXPECT_EQ(parsed->headers[2].name, "cookie");
  EXPECT_EQ(parsed->headers[2].value, "session=abc; pref=hd");

  // Crumbs far apart, with enough fields between them for the list to grow and move.
  std::vector<h2::HeaderPair> spread = {
      {":method", "GET"}, {":path", "/a.mp4"}, {":authority", "a.example"}, {"cookie", "first=1"}};
  for (int field = 0; field < 20; ++field) spread.push_back({"x-field-" + std::to_string(field), "v"});
  spread.push_back({"cookie", "last=2"});
  const std::optional<ParsedRequest> joined = requestFromHttp2({1, spread});
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->headers.size(), 21u);
  EXPECT_EQ(joined->headers[0].value, "first=1; last=2");

  std::vector<h2::HeaderPair> withHost = {{":method", "GET"}, {":path", "/a.mp4"}, {"host", "other.example"}};
  EXPECT_EQ(requestFromHttp2({1, withHost})->host, "other.example");
  std::vector<h2::HeaderPair> post = {{":method", "POST"}, {":path", "/a.mp4"}, {":authority", "a.example"}};
  EXPECT_FALSE(requestFromHttp2({1, post}));
}

std::vector<ParsedRequest>& recorded() {
  static std::vector<ParsedRequest> requests;
  return requests;
}
void record(const ParsedRequest& request) { recorded().push_back(request); }

TEST(Http1Heads, EveryGetHeadIsReadAndBodiesAreSteppedOver) {
  const std::string stream =
      "GET /a.mp4 HTTP/1.1\r\nHost: media.example\r\nReferer: https://page.example/\r\nCookie: k=v\r\n\r\n"
      "POST /log HTTP/1.1\r\nHost: media.example\r\nContent-Length: 30\r\n\r\n"
      "GET /fake.mp4 HTTP/1.1\r\n\r\n..."  // the body, 30 bytes that look like a head
      "HEAD /b.mp4 HTTP/1.1\r\nHost: media.example\r\n\r\n"
      "GET /c.m3u8 HTTP/1.1\r\nhost: cdn.example\r\n\r\n";
  for (size_t pieceSize : {stream.size(), size_t{1}, size_t{13}}) {
    recorded().clear();
    DecryptedRequests reader(record, RequestClient::ofThisMachine());
    for (size_t at = 0; at < stream.size(); at += pieceSize) {
      reader.addBytes(bytesOf(stream).subspan(at, std::min(pieceSize, stream.size() - at)));
    }
    EXPECT_FALSE(reader.broken());
    ASSERT_EQ(recorded().size(), 2u) << pieceSize;
    EXPECT_EQ(recorded()[0].host, "media.example");
    EXPECT_EQ(recorded()[0].path, "/a.mp4");
    EXPECT_EQ(recorded()[0].scheme, "https");
    EXPECT_TRUE(recorded()[0].client.thisMachine) << "the connection's client";
    ASSERT_EQ(recorded()[0].headers.size(), 3u);
    EXPECT_EQ(recorded()[0].headers[1].value, "https://page.example/");
    EXPECT_EQ(recorded()[1].host, "cdn.example");
    EXPECT_EQ(recorded()[1].path, "/c.m3u8");
  }
}

TEST(Http1Heads, StopOnBodiesThatCannotBeSteppedOverAndEndlessHeads) {
  for (const std::string& stream :
       {std::string("POST /up HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
        std::string("POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: many\r\n\r\n"),
        "GET /a.mp4 HTTP/1.1\r\nHost: a\r\nX: " + std::string(20'000, 'x')}) {
    recorded().clear();
    DecryptedRequests reader(record, RequestClient::ofThisMachine());
    reader.addBytes(bytesOf(stream));
    reader.addBytes(bytesOf("GET /b.mp4 HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_TRUE(reader.broken());
    EXPECT_TRUE(recorded().empty());
  }
}

TEST(DecryptedRequests, HttpTwoIsRecognisedByItsPreface) {
  recorded().clear();
  DecryptedRequests reader(record, RequestClient::ofThisMachine());
  const std::string stream = http2ConnectionStart() + http2Headers(1, HeaderEncoder().encode(VideoRequest));
  reader.addBytes(bytesOf(stream.substr(0, 2)));
  reader.addBytes(bytesOf(stream.substr(2)));
  ASSERT_EQ(recorded().size(), 1u);
  EXPECT_EQ(recorded()[0].host, "media.example:8443");
}

}  // namespace
}  // namespace quillix
