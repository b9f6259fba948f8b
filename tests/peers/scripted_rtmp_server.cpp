/*
 * A one-connection RTMP server for tests whose side of the exchange a test writes as a script run
 * on its own thread. ScriptedRtmpServer listens on a loopback port the kernel picks, waits up to
 * ten seconds for one client and hands the script an RtmpPeerSession. The session does the server
 * side of the handshake, cuts ServerMessages into chunks, with Bytes writing big-endian and AMF0
 * fields, and puts client chunks back together into ClientMessages, keeping the last header of
 * each channel so shorter headers take their missing fields from it. The free functions build AMF0
 * bodies of common replies. Failed reads and writes give false or nullopt instead of throwing.
 */
#include "tests/peers/scripted_rtmp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>

namespace quillix::peers {
namespace {

// C1, C2, S1 and S2 are each 1536 bytes; C0 and S0 are a single version byte in front.
constexpr size_t HandshakeSize = 1536;
// Client message bodies are read in pieces of 128 bytes, each piece after the first preceded by a
// one-byte continuation header.
constexpr uint32_t ClientChunkSize = 128;
// A client silent for this long makes recv fail, so reads return false instead of blocking the
// script.
constexpr int ReadTimeoutSeconds = 5;
constexpr int AcceptTimeoutMs = 10000;

// Writes big-endian integers and AMF0 values: a string is marker 0x02 and a 16-bit length, a
// number is 0x00 and an 8-byte double, key writes an object property name without marker, and
// objectEnd writes the empty name followed by 0x09.
class Bytes {
 public:
  Bytes& u8(uint8_t value) {
    out.push_back(value);
    return *this;
  }
  // e.g. 0x1234 becomes the bytes 12 34.
  Bytes& u16(uint16_t value) { return u8(static_cast<uint8_t>(value >> 8)).u8(static_cast<uint8_t>(value)); }
  // The top byte is dropped: 0x01020304 becomes 02 03 04.
  Bytes& u24(uint32_t value) { return u8(static_cast<uint8_t>(value >> 16)).u16(static_cast<uint16_t>(value)); }
  Bytes& u32(uint32_t value) { return u16(static_cast<uint16_t>(value >> 16)).u16(static_cast<uint16_t>(value)); }
  Bytes& text(const std::string& value) {
    out.insert(out.end(), value.begin(), value.end());
    return *this;
  }
  Bytes& string(const std::string& value) { return u8(0x02).u16(static_cast<uint16_t>(value.size())).text(value); }
  Bytes& key(const std::string& name) { return u16(static_cast<uint16_t>(name.size())).text(name); }
  // e.g. 1.0 becomes 00 3F F0 00 00 00 00 00 00.
  Bytes& number(double value) {
    u8(0x00);
    const auto bits = std::bit_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) u8(static_cast<uint8_t>(bits >> shift));
    return *this;
  }
  Bytes& objectEnd() { return u8(0).u8(0).u8(9); }
  std::vector<uint8_t> out;
};

// Meant for at most four bytes; e.g. {0x01, 0x00} gives 256.
uint32_t readBigEndian(std::span<const uint8_t> bytes) {
  uint32_t value = 0;
  for (const uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

// Channels below 64 fit in one byte; up to 319 a zero low field plus channel-64; beyond that low
// field 1 plus channel-64 in two little-endian bytes, e.g. channel 400 gives form|1, 0x50, 0x01.
void appendBasicHeader(std::vector<uint8_t>& out, uint8_t headerType, uint32_t channel) {
  const auto form = static_cast<uint8_t>(headerType << 6);
  if (channel < 64) {
    out.push_back(static_cast<uint8_t>(form | channel));
  } else if (channel < 320) {
    out.push_back(form);
    out.push_back(static_cast<uint8_t>(channel - 64));
  } else {
    out.push_back(form | 1);
    out.push_back(static_cast<uint8_t>((channel - 64) & 0xFF));
    out.push_back(static_cast<uint8_t>((channel - 64) >> 8));
  }
}

}  // namespace

// A type 20 body opens with the command name as an AMF0 string, e.g. 02 00 07 "connect" gives
// "connect"; other types, another first value or a too short body give an empty string.
std::string ClientMessage::commandName() const {
  if (type != 20 || body.size() < 3 || body[0] != 0x02) return {};
  const size_t length = readBigEndian({body.data() + 1, 2});
  if (body.size() < 3 + length) return {};
  return std::string(body.begin() + 3, body.begin() + 3 + static_cast<ptrdiff_t>(length));
}

// receive read the four little-endian stream id bytes as big-endian, so they are swapped back:
// wire bytes 01 00 00 00 are stored as 0x01000000 and give 1.
uint32_t ClientMessage::messageStreamId() const {
  return (streamId >> 24) | ((streamId >> 8) & 0xFF00) | ((streamId << 8) & 0xFF0000) | (streamId << 24);
}

// 0xFFFF stands for a message that is not a user control message or is too short.
uint16_t ClientMessage::userControlEvent() const {
  return type == 4 && body.size() >= 2 ? static_cast<uint16_t>(readBigEndian({body.data(), 2})) : 0xFFFF;
}

// The values follow the 2-byte event type: index 0 reads bytes 2 to 5, index 1 bytes 6 to 9; a
// body too short gives 0.
uint32_t ClientMessage::userControlValue(size_t index) const {
  const size_t at = 2 + 4 * index;
  return body.size() >= at + 4 ? readBigEndian({body.data() + at, 4}) : 0;
}

// The return value of setsockopt is not checked; without the timeout, reads would wait as long as
// the client stays silent.
RtmpPeerSession::RtmpPeerSession(int descriptor) : descriptor_(descriptor) {
  timeval timeout{ReadTimeoutSeconds, 0};
  setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

RtmpPeerSession::~RtmpPeerSession() { close(); }

// Closing with unread bytes would reset the connection and could destroy data the client has
// not read yet, so the server stops sending and reads until the client closes.
void RtmpPeerSession::close() {
  // A second call, e.g. from the destructor after a script closed, does nothing.
  if (descriptor_ < 0) return;
  ::shutdown(descriptor_, SHUT_WR);
  std::array<uint8_t, 4096> discard{};
  // Ends when the client closes, on an error, or after 5 s of silence through the receive timeout.
  while (::recv(descriptor_, discard.data(), discard.size(), 0) > 0) {
  }
  ::close(descriptor_);
  descriptor_ = -1;
}

// Loops over short reads; an interrupted recv is retried, while end of stream, an error or the
// timeout give false with the buffer partly filled.
bool RtmpPeerSession::readExact(std::span<uint8_t> into) {
  size_t got = 0;
  while (got < into.size()) {
    if (descriptor_ < 0) return false;
    const ssize_t n = ::recv(descriptor_, into.data() + got, into.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that would
// end the test process.
bool RtmpPeerSession::sendRaw(std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (descriptor_ < 0) return false;
    const ssize_t n = ::send(descriptor_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool RtmpPeerSession::handshake() {
  // C0 and C1 are read together.
  std::vector<uint8_t> hello(1 + HandshakeSize);
  if (!readExact(hello)) return false;
  // S0 is version 3, S1 is filled with 0x5A, and S2, starting at 1 + 1536, is a copy of C1.
  std::vector<uint8_t> answer(1 + 2 * HandshakeSize, 0x5A);
  answer[0] = 3;
  std::copy(hello.begin() + 1, hello.end(), answer.begin() + 1 + HandshakeSize);
  if (!sendRaw(answer)) return false;
  std::vector<uint8_t> echo(HandshakeSize);
  if (!readExact(echo)) return false;
  // A wrong C2 is recorded as a test failure but still returns true, so the script goes on.
  EXPECT_TRUE(std::equal(echo.begin(), echo.end(), answer.begin() + 1)) << "C2 must repeat S1";
  return true;
}

void RtmpPeerSession::closeDuringHandshake() {
  std::vector<uint8_t> hello(1 + HandshakeSize);
  // Whether C0 and C1 arrive or not, the connection is closed without an answer.
  readExact(hello);
  close();
}

bool RtmpPeerSession::send(const ServerMessage& message) { return sendRaw(chunks(message)); }

std::vector<uint8_t> RtmpPeerSession::chunks(const ServerMessage& message) const {
  std::vector<uint8_t> out;
  // declaredSize lets the header claim a length other than the body's, while only the real body
  // bytes are sent.
  const uint32_t size = message.declaredSize.value_or(static_cast<uint32_t>(message.body.size()));
  // At or above 0xFFFFFF the 3-byte field holds 0xFFFFFF and the real timestamp follows as 4
  // bytes; a type 3 header has no timestamp field and never uses it.
  const bool extended = message.timestamp >= 0xFFFFFF && message.headerType < 3;
  appendBasicHeader(out, message.headerType, message.channel);
  Bytes header;
  if (message.headerType < 3) header.u24(extended ? 0xFFFFFF : message.timestamp);
  if (message.headerType < 2) header.u24(size).u8(message.type);
  if (message.headerType == 0) {
    // The message stream id is written little-endian, the opposite of every other header field.
    for (int shift = 0; shift < 32; shift += 8) header.u8(static_cast<uint8_t>(message.streamId >> shift));
  }
  if (extended) header.u32(message.timestamp);
  out.insert(out.end(), header.out.begin(), header.out.end());
  // e.g. a 300-byte body at chunk size 128 is sent as 128, 128 and 44 bytes with two one-byte type
  // 3 headers in between; an empty body sends the header alone.
  for (size_t sent = 0; sent < message.body.size();) {
    if (sent > 0) {
      appendBasicHeader(out, 3, message.channel);
      if (extended) {
        Bytes repeat;
        repeat.u32(message.timestamp);
        out.insert(out.end(), repeat.out.begin(), repeat.out.end());
      }
    }
    // A chunkSize on the message overrides the session's size for that message only.
    const size_t piece = std::min<size_t>(message.chunkSize.value_or(chunkSize_), message.body.size() - sent);
    out.insert(out.end(), message.body.begin() + static_cast<ptrdiff_t>(sent),
               message.body.begin() + static_cast<ptrdiff_t>(sent + piece));
    sent += piece;
  }
  return out;
}

bool RtmpPeerSession::sendInvoke(const std::vector<uint8_t>& amfBody, uint32_t channel, uint32_t streamId) {
  // Type 20 is an AMF0 command message.
  return send({.channel = channel, .type = 20, .streamId = streamId, .body = amfBody});
}

bool RtmpPeerSession::sendChunkSize(uint32_t size) {
  // The 4-byte body fits any chunk size, so it goes out under the old size; chunkSize_ changes
  // afterwards so only later messages use the new one, even when the send failed.
  const bool sent = send({.channel = 2, .type = 1, .body = Bytes().u32(size).out});
  chunkSize_ = size;
  return sent;
}

// Stream 1 is the stream id acceptPlay hands out in its createStream answer.
bool RtmpPeerSession::sendOnStatus(const std::string& code) { return sendInvoke(onStatusBody(code), 5, 1); }

bool RtmpPeerSession::sendMedia(uint8_t type, uint32_t timestamp, size_t size, uint8_t fill) {
  // Type 8 (audio) goes on channel 6, every other type on 7, with a body of `size` copies of
  // `fill`.
  return send({.channel = type == 8 ? 6u : 7u,
               .type = type,
               .timestamp = timestamp,
               .streamId = 1,
               .body = std::vector<uint8_t>(size, fill)});
}

std::optional<ClientMessage> RtmpPeerSession::receive() {
  uint8_t first = 0;
  if (!readExact({&first, 1})) return std::nullopt;
  ClientMessage message;
  message.firstByte = first;
  // The top two bits give the header type, the low six the channel.
  message.headerType = first >> 6;
  message.channel = first & 0x3F;
  // A shorter header leaves fields as the previous message on that channel had them: type 1 renews
  // timestamp, size and type but keeps the stream id; type 3 renews nothing.
  LastHeader& last = last_[message.channel];
  // Message header sizes in bytes for header types 0 to 3.
  const std::array<size_t, 4> headerSizes = {11, 7, 3, 0};
  std::array<uint8_t, 11> header{};
  const size_t headerSize = headerSizes[message.headerType];
  if (!readExact({header.data(), headerSize})) return std::nullopt;
  if (headerSize >= 3) last.timestamp = readBigEndian({header.data(), 3});
  if (headerSize >= 7) {
    last.size = readBigEndian({header.data() + 3, 3});
    last.type = header[6];
  }
  if (headerSize == 11) last.streamId = readBigEndian({header.data() + 7, 4});
  message.timestamp = last.timestamp;
  message.type = last.type;
  message.streamId = last.streamId;
  message.body.resize(last.size);
  for (size_t got = 0; got < last.size;) {
    if (got > 0) {
      uint8_t continuation = 0;
      if (!readExact({&continuation, 1})) return std::nullopt;
      // A mismatch is recorded as a test failure, but the byte is still treated as a header and
      // reading goes on.
      EXPECT_EQ(continuation, 0xC0 | message.channel) << "a continuation chunk of the same message";
    }
    const size_t piece = std::min<size_t>(ClientChunkSize, last.size - got);
    if (!readExact({message.body.data() + got, piece})) return std::nullopt;
    got += piece;
  }
  // Every complete message is kept in received_, including those the callers skip.
  received_.push_back(message);
  return message;
}

std::optional<ClientMessage> RtmpPeerSession::receiveCommand(const std::string& name) {
  // Messages with other names are dropped until the wanted one arrives or reading fails.
  while (auto message = receive()) {
    if (message->commandName() == name) return message;
  }
  return std::nullopt;
}

std::vector<ClientMessage> RtmpPeerSession::receiveUntilClosed() {
  std::vector<ClientMessage> messages;
  while (auto message = receive()) messages.push_back(*message);
  return messages;
}

bool RtmpPeerSession::clientClosesWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<uint8_t, 4096> discard{};
  while (descriptor_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{descriptor_, POLLIN, 0};
    // The remaining time is recomputed each round; a timeout or a poll error gives false.
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) return false;
    // A recv of 0 or less counts as the client closing; data that arrives is discarded and the
    // wait goes on.
    if (::recv(descriptor_, discard.data(), discard.size(), 0) <= 0) return true;
  }
  return false;
}

// The order is connect, an optional chunk size, a _result for transaction 1, createStream, a
// _result with transaction 2 and stream 1, then play; any failure stops with false.
bool RtmpPeerSession::acceptPlay(std::optional<uint32_t> chunkSize) {
  if (!handshake() || !receiveCommand("connect")) return false;
  if (chunkSize && !sendChunkSize(*chunkSize)) return false;
  if (!sendInvoke(resultBody(1.0))) return false;
  if (!receiveCommand("createStream")) return false;
  if (!sendInvoke(streamCreatedBody(2.0, 1.0))) return false;
  return receiveCommand("play").has_value();
}

ScriptedRtmpServer::ScriptedRtmpServer(Script script) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so bind lets the kernel choose one, which getsockname then reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // On failure port_ stays 0 and no thread starts, so running the script never happens.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "the scripted RTMP server cannot listen";
    return;
  }
  port_ = ntohs(address.sin_port);
  // The script is moved into the thread, which serves at most one connection.
  thread_ = std::thread([this, script = std::move(script)] {
    pollfd waiting{listener_, POLLIN, 0};
    // Returns without running the script when no client comes within 10 s or the destructor shut
    // the listener down.
    if (::poll(&waiting, 1, AcceptTimeoutMs) != 1) return;
    const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor < 0) return;
    // The session closes the connection in its destructor when the script returns.
    RtmpPeerSession session(descriptor);
    script(session);
  });
}

// A script still waiting for its connection stops waiting; a running one is waited for.
ScriptedRtmpServer::~ScriptedRtmpServer() {
  // Shutting down the listener wakes a thread still waiting in poll, so destruction does not wait
  // out the 10 s.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  join();
  // Closed only after join, so the thread never touches a closed descriptor.
  if (listener_ >= 0) ::close(listener_);
}

void ScriptedRtmpServer::join() {
  if (thread_.joinable()) thread_.join();
}

std::vector<uint8_t> resultBody(double transaction) {
  Bytes body;
  body.string("_result").number(transaction);
  // Marker 0x03 opens an AMF0 object, closed by objectEnd.
  body.u8(0x03).key("fmsVer").string("scripted/1,0,0,0").key("capabilities").number(31).objectEnd();
  body.u8(0x03).key("level").string("status").key("code").string("NetConnection.Connect.Success").objectEnd();
  return body.out;
}

std::vector<uint8_t> streamCreatedBody(double transaction, double streamId) {
  Bytes body;
  // 0x05 is the AMF0 null standing for the command object, followed by the new stream id.
  body.string("_result").number(transaction).u8(0x05).number(streamId);
  return body.out;
}

std::vector<uint8_t> errorBody(double transaction) {
  Bytes body;
  body.string("_error").number(transaction).u8(0x05);
  body.u8(0x03).key("level").string("error").key("code").string("NetConnection.Call.Failed").objectEnd();
  return body.out;
}

std::vector<uint8_t> playStatusBody(const std::string& code) {
  Bytes body;
  // Unlike the other replies, this carries no transaction number.
  body.string("onPlayStatus").u8(0x03).key("level").string("status").key("code").string(code).objectEnd();
  return body.out;
}

std::vector<uint8_t> onStatusBody(const std::string& code) {
  Bytes body;
  // Transaction 0 and a null command object come before the info object.
  body.string("onStatus").number(0).u8(0x05);
  body.u8(0x03).key("level").string("status").key("code").string(code).key("description").string("scripted");
  body.objectEnd();
  return body.out;
}

std::vector<uint8_t> commandBody(const std::string& name, double transaction) {
  Bytes body;
  body.string(name).number(transaction).u8(0x05);
  return body.out;
}

std::vector<uint8_t> metadataBody(double duration) {
  Bytes body;
  // Marker 0x08 is an AMF0 ECMA array whose count, 2, matches the two properties written.
  body.string("onMetaData").u8(0x08).u32(2).key("duration").number(duration).key("width").number(320).objectEnd();
  return body.out;
}

}  // namespace quillix::peers
