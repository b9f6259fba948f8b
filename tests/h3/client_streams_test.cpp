/*
 * Feeds h3::ClientStreams the raw bytes of a client's HTTP/3 streams and checks which request
 * header lists come out, by stream id. ClientSide encodes each request with a QPACK encoder into a
 * HEADERS plus DATA frame and builds up the encoder stream's instructions in order; Reader wraps
 * ClientStreams and records every decoded request through its callback. The tests change the
 * order, split points and interleaving of those bytes and check the reader's limits. A fault of
 * one request stream must drop only that stream, a fault of the encoder stream must break the
 * connection, and memoryBytes must stay bounded.
 */
#include "h3/client_streams.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/h3/http3_frames.h"

namespace quillix {
namespace {

using test::http3Frame;
using test::Http3HeaderList;
using test::http3StreamType;
using test::QpackEncoder;

// HTTP/3 frame types (DATA, HEADERS, SETTINGS) and unidirectional stream types (control, QPACK
// encoder, QPACK decoder), as RFC 9114 and RFC 9204 number them.
constexpr uint64_t DataFrame = 0x0, HeadersFrame = 0x1, SettingsFrame = 0x4;
constexpr uint64_t ControlStream = 0x0, EncoderStream = 0x2, DecoderStream = 0x3;
// Stream ids as a client opens them: requests 0, 4, 8...; its control, encoder and decoder
// streams 2, 6 and 10.
constexpr uint64_t ControlId = 2, EncoderId = 6, DecoderId = 10;
// A reserved frame and stream type (0x1f * N + 0x21), which a reader must step over.
constexpr uint64_t ReservedType = 0x1f * 3 + 0x21;

// Both cookie fields stay separate, and tests compare whole lists in order, so the reader must
// keep duplicate names and field order. withPath and withReferer rely on :path sitting at index 3
// and referer at index 5.
const Http3HeaderList VideoRequest = {
    {":method", "GET"},
    {":scheme", "https"},
    {":authority", "media.example:8443"},
    {":path", "/v/clip.mp4?t=1"},
    {"user-agent", "Player/1.0 (X11; Linux x86_64)"},
    {"referer", "https://page.example/watch?v=42"},
    {"cookie", "session=abc"},
    {"cookie", "pref=hd"},
};

// Swaps only the :path value, so two requests share every other field, and the encoder can refer
// the second block to the first one's dynamic table entries.
Http3HeaderList withPath(std::string path) {
  Http3HeaderList headers = VideoRequest;
  headers[3].second = std::move(path);
  return headers;
}

Http3HeaderList withReferer(std::string referer) {
  Http3HeaderList headers = VideoRequest;
  headers[5].second = std::move(referer);
  return headers;
}

// Hands a string's characters to addStreamBytes as unsigned bytes with the same size.
Bytes bytesOf(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

// What a reader gave, by stream.
struct Reader {
  // Keyed by stream id, so a second decode on one stream would overwrite; requestCount counts
  // every callback and would expose it.
  std::map<uint64_t, Http3HeaderList> requests;
  size_t requestCount = 0;
  // Its callback captures this, so a Reader must stay where it was built; the tests never copy or
  // move one.
  h3::ClientStreams streams;

  // Tests set single bounds through designated initializers; the rest keep the defaults of
  // ReaderLimits.
  explicit Reader(h3::ReaderLimits limits = {})
      : streams([this](const h3::RequestHeaders& request) { take(request); }, limits) {}

  void take(const h3::RequestHeaders& request) {
    Http3HeaderList pairs;
    for (const HeaderField& field : request.fields) pairs.emplace_back(field.name, field.value);
    requests[request.streamId] = pairs;
    ++requestCount;
  }

  // fin marks the end of the stream, which matters to the encoder stream (an end is a fault) and
  // to request streams (an end inside a block).
  void add(uint64_t streamId, const std::string& bytes, bool fin = false) {
    streams.addStreamBytes(streamId, bytesOf(bytes), fin);
  }
};

// A connection's client side as its streams carry it: the encoder stream and requests.
struct ClientSide {
  QpackEncoder encoder;
  // Starts with the stream type, so the whole string can be fed as the encoder stream from its
  // first byte.
  std::string encoderStream = http3StreamType(EncoderStream);
  std::map<uint64_t, std::string> requests;

  // A capacity of 0 leaves the encoder with static table references and literals only, which the
  // test at 575 relies on.
  explicit ClientSide(size_t tableCapacity = 4096) : encoder(tableCapacity) {}

  void request(uint64_t streamId, const Http3HeaderList& headers) {
    // The DATA frame after HEADERS makes the reader stop at the first header block. The
    // instructions made by this encode are appended to the encoder stream after those of earlier
    // requests.
    requests[streamId] = http3Frame(HeadersFrame, encoder.encode(streamId, headers)) + http3Frame(DataFrame, "body");
    encoderStream += encoder.instructions();
  }
};

TEST(Http3Reader, DecodesRequestsThatShareTheDynamicTable) {
  ClientSide client;
  client.request(0, VideoRequest);
  client.request(4, withPath("/v/clip.mp4?t=2"));
  // The encoder really inserts entries, and the second block refers to them.
  ASSERT_GT(client.encoderStream.size(), 40u);
  Reader reader;
  // Control and encoder streams come before the requests, so neither block has to wait for
  // instructions.
  reader.add(ControlId, http3StreamType(ControlStream) + http3Frame(SettingsFrame, ""));
  reader.add(EncoderId, client.encoderStream);
  reader.add(0, client.requests[0], true);
  reader.add(4, client.requests[4], true);
  EXPECT_FALSE(reader.streams.broken());
  ASSERT_EQ(reader.requestCount, 2u);
  EXPECT_EQ(reader.requests[0], VideoRequest);
  EXPECT_EQ(reader.requests[4], withPath("/v/clip.mp4?t=2"));
}

// Every stream split at every position, as packets may cut them.
TEST(Http3Reader, ReadsStreamsSplitAtEveryPosition) {
  ClientSide client;
  client.request(0, VideoRequest);
  const std::string& request = client.requests[0];
  // cut runs to size inclusive, so an empty first or last piece is fed too, as at 0 and at the
  // end.
  for (size_t cut = 0; cut <= request.size(); ++cut) {
    Reader reader;
    reader.add(EncoderId, client.encoderStream);
    reader.add(0, request.substr(0, cut));
    reader.add(0, request.substr(cut), true);
    EXPECT_EQ(reader.requests[0], VideoRequest) << "request cut at " << cut;
  }
  // The request arrives between the two halves of the encoder stream, so for most cuts it must
  // wait and be decoded once the rest comes.
  for (size_t cut = 0; cut <= client.encoderStream.size(); ++cut) {
    Reader reader;
    reader.add(EncoderId, client.encoderStream.substr(0, cut));
    reader.add(0, request, true);
    reader.add(EncoderId, client.encoderStream.substr(cut));
    EXPECT_EQ(reader.requests[0], VideoRequest) << "encoder stream cut at " << cut;
    EXPECT_FALSE(reader.streams.broken());
  }
}

TEST(Http3Reader, ReadsStreamsInterleavedByteByByte) {
  ClientSide client;
  for (uint64_t id : {0, 4, 8}) client.request(id, withReferer("https://page.example/" + std::to_string(id)));
  std::map<uint64_t, std::string> streams = client.requests;
  streams[EncoderId] = client.encoderStream;
  // A control stream whose SETTINGS frame has a payload, and a decoder stream with only its type,
  // are read and set aside without affecting the requests.
  streams[ControlId] = http3StreamType(ControlStream) + http3Frame(SettingsFrame, std::string("\x01\x00", 2));
  streams[DecoderId] = http3StreamType(DecoderStream);
  // 14 is another client unidirectional id (14 % 4 == 2); its reserved type makes the reader skip
  // whatever follows.
  streams[14] = http3StreamType(ReservedType) + "anything at all";
  // The encoder stream is the longest: each request's block is whole before the instructions it
  // needs, and waits for them.
  Reader reader;
  // Each round sends byte `at` of every remaining stream in id order, and drops a stream after its
  // last byte. For example, a 3-byte stream gets bytes at rounds 0, 1 and 2 and is erased in round
  // 2. Only request ids (divisible by 4) get fin, with their last byte; the control ids never do,
  // since an ended encoder stream breaks the connection.
  for (size_t at = 0; !streams.empty(); ++at) {
    for (auto it = streams.begin(); it != streams.end();) {
      const bool request = it->first % 4 == 0;
      reader.add(it->first, it->second.substr(at, 1), request && at + 1 == it->second.size());
      it = at + 1 >= it->second.size() ? streams.erase(it) : std::next(it);
    }
  }
  EXPECT_FALSE(reader.streams.broken());
  ASSERT_EQ(reader.requestCount, 3u);
  for (uint64_t id : {0, 4, 8}) {
    EXPECT_EQ(reader.requests[id], withReferer("https://page.example/" + std::to_string(id)));
  }
}

TEST(Http3Reader, RequestWaitsForTheEncoderInstructionsItNeeds) {
  ClientSide client;
  client.request(0, VideoRequest);
  Reader reader;
  reader.add(0, client.requests[0], true);
  // The block refers to inserts not yet seen, so nothing is decoded.
  EXPECT_EQ(reader.requestCount, 0u);
  // Instructions that stop short of the ones it needs leave it waiting.
  const size_t most = client.encoderStream.size() - 1;
  reader.add(EncoderId, client.encoderStream.substr(0, most));
  EXPECT_EQ(reader.requestCount, 0u);
  reader.add(EncoderId, client.encoderStream.substr(most));
  EXPECT_EQ(reader.requests[0], VideoRequest);

  // A later request that needs new inserts waits again, with the table already made.
  client.encoderStream.clear();
  client.request(4, withReferer("https://other.example/"));
  ASSERT_FALSE(client.encoderStream.empty());
  reader.add(4, client.requests[4], true);
  EXPECT_EQ(reader.requestCount, 1u);
  reader.add(EncoderId, client.encoderStream);
  EXPECT_EQ(reader.requests[4], withReferer("https://other.example/"));

  // One whose instructions never come is still waiting when the reader goes.
  client.request(8, withReferer("https://never.example/"));
  reader.add(8, client.requests[8], true);
  EXPECT_EQ(reader.requestCount, 2u);
}

TEST(Http3Reader, DecodesStaticOnlyBlocksBeforeTheEncoderStream) {
  ClientSide staticOnly(0);
  staticOnly.request(0, VideoRequest);
  // Byte 0 of the encoded block is checked directly to show the capacity-0 encoder never needs the
  // dynamic table.
  ASSERT_EQ(QpackEncoder(0).encode(0, VideoRequest)[0], '\0');  // the block's Required Insert Count is zero
  ClientSide dynamic;
  dynamic.request(4, withPath("/v/dynamic.mp4"));
  Reader reader;
  // The dynamic request arrives first and blocks, yet the later static-only request decodes at
  // once: one blocked stream does not hold up the others.
  reader.add(4, dynamic.requests[4], true);
  reader.add(0, staticOnly.requests[0], true);
  EXPECT_EQ(reader.requestCount, 1u);
  EXPECT_EQ(reader.requests[0], VideoRequest);
  reader.add(EncoderId, dynamic.encoderStream);
  EXPECT_EQ(reader.requests[4], withPath("/v/dynamic.mp4"));
}

TEST(Http3Reader, StepsOverReservedFramesAndReadsOnlyTheFirstHeaders) {
  ClientSide client;
  client.request(0, VideoRequest);
  const std::string block = QpackEncoder(0).encode(0, withPath("/trailers"));
  Reader reader;
  reader.add(EncoderId, client.encoderStream);
  // 0x21 is also a reserved type (N = 0). The HEADERS frame after the request's own block, in the
  // same finished stream, must not produce a second request.
  reader.add(0,
             http3Frame(ReservedType, std::string(300, 'r')) + http3Frame(0x21, "") + client.requests[0] +
                 http3Frame(HeadersFrame, block),
             true);
  // Bytes after the stream's fin, even a HEADERS frame, give no further request.
  reader.add(0, http3Frame(HeadersFrame, block));
  EXPECT_EQ(reader.requestCount, 1u);
  EXPECT_EQ(reader.requests[0], VideoRequest);
}

// Faults of one request stream: that stream gives nothing, and the connection goes on.
TEST(Http3Reader, DropsAFaultyRequestStreamAlone) {
  // Capacity-0 blocks need no encoder stream, so each case can run on a fresh reader with no
  // setup.
  const std::string staticBlock = QpackEncoder(0).encode(0, VideoRequest);
  // The 8000-byte path makes the block exceed maxHeaderBlockBytes of 4096 set at 621.
  const std::string oversize = QpackEncoder(0).encode(0, withPath("/" + std::string(8000, 'p')));
  struct Case {
    const char* name;
    std::string bytes;
    bool fin;
  };
  const Case cases[] = {
      {"DATA before HEADERS", http3Frame(DataFrame, "x") + http3Frame(HeadersFrame, staticBlock), false},
      {"SETTINGS on a request stream", http3Frame(SettingsFrame, "") + http3Frame(HeadersFrame, staticBlock), false},
      {"a block beyond the bound", http3Frame(HeadersFrame, oversize), false},
      {"a block that does not decode", http3Frame(HeadersFrame, std::string("\x00\x00\xff\xff\xff", 5)), false},
      {"a block that refers to a dynamic table before there is one",
       http3Frame(HeadersFrame, std::string("\x00\x00\x80", 3)), false},
      {"a block cut by the stream's end", http3Frame(HeadersFrame, staticBlock).substr(0, 20), true},
  };
  for (const Case& fault : cases) {
    Reader reader({.maxHeaderBlockBytes = 4096});
    reader.add(0, fault.bytes, fault.fin);
    // More HEADERS on the faulty stream must still give nothing, while stream 4 next to it decodes
    // normally.
    reader.add(0, http3Frame(HeadersFrame, staticBlock));
    reader.add(4, http3Frame(HeadersFrame, staticBlock));
    EXPECT_FALSE(reader.streams.broken()) << fault.name;
    EXPECT_EQ(reader.requests.count(0), 0u) << fault.name;
    EXPECT_EQ(reader.requests[4], VideoRequest) << fault.name;
  }
}

TEST(Http3Reader, DropsAHeaderListBeyondItsBound) {
  ClientSide client;
  // The 3000-byte path passes the 2048-byte header list bound, while VideoRequest stays under it,
  // so only stream 4 decodes.
  client.request(0, withPath("/" + std::string(3000, 'p')));
  client.request(4, VideoRequest);
  Reader reader({.maxHeaderListBytes = 2048});
  reader.add(EncoderId, client.encoderStream);
  reader.add(0, client.requests[0], true);
  reader.add(4, client.requests[4], true);
  EXPECT_EQ(reader.requestCount, 1u);
  EXPECT_EQ(reader.requests[4], VideoRequest);
}

// Faults of the encoder stream break the whole connection.
TEST(Http3Reader, BreaksOnAFaultOfTheEncoderStream) {
  ClientSide client;
  client.request(0, VideoRequest);
  const std::string encoderType = http3StreamType(EncoderStream);
  struct Case {
    const char* name;
    std::function<void(Reader&)> feed;
  };
  const Case cases[] = {
      {"a second encoder stream",
       [&](Reader& reader) {
         reader.add(EncoderId, client.encoderStream);
         // 18 is a client unidirectional id (18 % 4 == 2), so giving it the encoder type opens a
         // second encoder stream.
         reader.add(18, encoderType);
       }},
      // A capacity of 4096, then a duplicate of an entry in a table that has none.
      {"an instruction that does not apply",
       [&](Reader& reader) { reader.add(EncoderId, encoderType + std::string("\x3f\xe1\x1f\x00", 4)); }},
      {"an insert into a table of no capacity",
       [&](Reader& reader) {
         reader.add(EncoderId, encoderType + std::string("\x44"
                                                         "abcd"
                                                         "\x01"
                                                         "x",
                                                         7));
       }},
      {"a capacity beyond the bound",
       [&](Reader& reader) { reader.add(EncoderId, encoderType + std::string("\x3f\xe1\xff\x04", 4)); }},
      {"a block that does not decode against the table",
       [&](Reader& reader) {
         reader.add(EncoderId, client.encoderStream);
         reader.add(4, http3Frame(HeadersFrame, std::string("\x02\x00\xff\xff\xff", 5)));
       }},
      {"a capacity that never ends",
       [&](Reader& reader) { reader.add(EncoderId, encoderType + "\x3f" + std::string(12, '\xff')); }},
      {"the encoder stream ended", [&](Reader& reader) { reader.add(EncoderId, client.encoderStream, true); }},
      {"the encoder stream abandoned",
       [&](Reader& reader) {
         reader.add(EncoderId, client.encoderStream);
         // Abandoning the encoder stream counts as a fault of that stream, the same as ending it.
         reader.streams.abandonStream(EncoderId);
       }},
  };
  for (const Case& fault : cases) {
    Reader reader;
    fault.feed(reader);
    // After each fault a valid request must not decode, which shows the connection stays broken.
    reader.add(0, client.requests[0], true);
    EXPECT_TRUE(reader.streams.broken()) << fault.name;
    EXPECT_EQ(reader.requestCount, 0u) << fault.name;
  }
}

TEST(Http3Reader, FollowsAtMostTheBoundOfStreamsAndDropsTheLeastRecent) {
  ClientSide client;
  for (uint64_t id = 0; id < 24; id += 4) client.request(id, withPath("/v/" + std::to_string(id)));
  // Cutting each request after 5 bytes starts all six streams before any finishes. With a bound of
  // 4, starting streams 16 and 20 drops 0 and 4; their later bytes do not bring them back. 6 begun
  // minus 2 dropped leaves 4 decoded.
  Reader reader({.maxStreams = 4});
  reader.add(EncoderId, client.encoderStream);
  // Six requests begun, the first two the least recently used when the fifth and sixth come.
  for (uint64_t id = 0; id < 24; id += 4) reader.add(id, client.requests[id].substr(0, 5));
  for (uint64_t id = 0; id < 24; id += 4) reader.add(id, client.requests[id].substr(5), true);
  EXPECT_FALSE(reader.streams.broken());
  EXPECT_EQ(reader.requestCount, 4u);
  EXPECT_EQ(reader.requests.count(0), 0u);
  EXPECT_EQ(reader.requests.count(4), 0u);
  for (uint64_t id = 8; id < 24; id += 4) EXPECT_EQ(reader.requests[id], withPath("/v/" + std::to_string(id)));
}

TEST(Http3Reader, HoldsAtMostTheBoundOfWaitingRequests) {
  ClientSide client;
  for (uint64_t id = 0; id < 16; id += 4) client.request(id, withPath("/v/" + std::to_string(id)));
  // No encoder instructions come until 716, so all four requests block. The bound of 2 keeps 0 and
  // 4 only, and abandoning 4 leaves 0 as the single decode.
  Reader reader({.maxBlockedStreams = 2});
  for (uint64_t id = 0; id < 16; id += 4) reader.add(id, client.requests[id], true);
  // A request given up on while it waits is not decoded either.
  reader.streams.abandonStream(4);
  reader.add(EncoderId, client.encoderStream);
  EXPECT_FALSE(reader.streams.broken());
  EXPECT_EQ(reader.requestCount, 1u);
  EXPECT_EQ(reader.requests[0], withPath("/v/0"));
}

// Frames may announce large header blocks on many streams at once; what they gather together
// stays within one bound, the least recently used stream giving way, and a later request is read.
TEST(Http3Reader, HoldsTheHeaderBlocksOfAllStreamsWithinOneBound) {
  // Forty streams (ids 0 to 156) each get 20,000 bytes of a frame announcing 60,000. The check
  // allows 64 KiB held in total plus 512 bytes of bookkeeping per stream.
  Reader reader({.maxHeldBytes = 64 * 1024});
  const size_t atStart = reader.streams.memoryBytes();
  const std::string announced = http3Frame(HeadersFrame, std::string(60'000, 'h')).substr(0, 20'000);
  for (uint64_t id = 0; id < 160; id += 4) reader.add(id, announced);
  EXPECT_LT(reader.streams.memoryBytes(), atStart + 64 * 1024 + 40 * 512);
  ClientSide client;
  client.request(400, VideoRequest);
  reader.add(EncoderId, client.encoderStream);
  // Stream 400 is new after the flood, and it must still be accepted and decoded.
  reader.add(400, client.requests[400], true);
  EXPECT_EQ(reader.requestCount, 1u);
  EXPECT_EQ(reader.requests[400], VideoRequest);
}

TEST(Http3Reader, KeepsNoBytesOfStreamsItSteppedOverOrFinished) {
  ClientSide client;
  client.request(0, VideoRequest);
  Reader reader;
  reader.add(EncoderId, client.encoderStream);
  const size_t atStart = reader.streams.memoryBytes();
  // The 1000-byte SETTINGS payload, the 100,000-byte DATA frame after the request's headers, and
  // the later control bytes must all be read past without being held; 1024 bytes is the growth
  // allowed.
  reader.add(ControlId, http3StreamType(ControlStream) + http3Frame(SettingsFrame, std::string(1000, 's')));
  reader.add(0, client.requests[0]);
  reader.add(0, http3Frame(DataFrame, std::string(100'000, 'd')));
  reader.add(ControlId, std::string(100'000, 'c'));
  EXPECT_EQ(reader.requestCount, 1u);
  EXPECT_LT(reader.streams.memoryBytes(), atStart + 1024);
}

}  // namespace
}  // namespace quillix
