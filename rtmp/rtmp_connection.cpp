#include "rtmp/rtmp_connection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "base/byte_cursor.h"
#include "base/job_types.h"
#include "platform/net/name_lookup.h"
#include "platform/sys/time_service.h"

namespace quillix::rtmp {

using base::ByteCursor;

namespace {

constexpr size_t HandshakeSize = 1536;
constexpr uint8_t RtmpVersion = 3;
constexpr uint32_t ServerBandwidth = 1250000;
constexpr uint16_t StreamEofEvent = 1;

uint32_t clockMs() { return static_cast<uint32_t>(sys::tickMs()); }

bool carriesMedia(uint8_t messageType) {
  return messageType == AudioMessage || messageType == VideoMessage || messageType == DataMessage ||
         messageType == AggregateMessage;
}

// Sockets wait in real time; tests that run the time service faster shorten the waits alike.
int realWaitMs(int64_t milliseconds) {
  const double real = static_cast<double>(milliseconds) / sys::timeSpeedUp();
  return static_cast<int>(std::clamp(std::ceil(real), 1.0, static_cast<double>(ReplyWaitMs)));
}

void putInt32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

RtmpPacket controlPacket(uint8_t headerType, uint8_t messageType, uint32_t timestamp, size_t bodySize) {
  RtmpPacket packet;
  packet.channel = 2;
  packet.headerType = headerType;
  packet.messageType = messageType;
  packet.timestamp = timestamp;
  packet.alloc(static_cast<uint32_t>(bodySize));
  return packet;
}

}  // namespace

bool RtmpClient::connect(const RtmpConnectParams& params, const StreamWrapper& wrap) {
  params_ = params;
  if (params_.port == 0) params_.port = DefaultRtmpPort;
  close();
  const auto address = net::isDottedQuad(params_.host) ? params_.host : net::resolveFirstIpv4(params_.host);
  if (!address || params_.port < 0 || params_.port > 0xFFFF) return false;
  auto stream = net::connectTcp(*address, static_cast<uint16_t>(params_.port), realWaitMs(ReplyWaitMs));
  if (!stream) {
    close();
    return false;
  }
  return connectOver(wrap ? wrap(std::move(stream)) : std::move(stream));
}

bool RtmpClient::connectOver(std::unique_ptr<net::ByteStream> stream) {
  stream_ = std::move(stream);
  replyDeadline_ = sys::tickMs() + ReplyWaitMs;
  if (!handShake() || !sendConnect()) {
    close();
    return false;
  }
  return true;
}

void RtmpClient::close() {
  stream_.reset();
  inboxRead_ = 0;
  inboxFilled_ = 0;
  reader_.reset();
  writer_.reset();
  bwCheckCounter_ = 0;
  bytesIn_ = 0;
  bytesInAcked_ = 0;
  acknowledgementWindow_ = AcknowledgementWindow;
  playing_ = false;
  pendingCalls_.clear();
  lastTransaction_ = 0;
  playStreamId_ = 1;
}

bool RtmpClient::handShake() {
  std::vector<uint8_t> hello(1 + HandshakeSize);
  hello[0] = RtmpVersion;
  putInt32(&hello[1], clockMs());
  std::minstd_rand noise(std::random_device{}());
  std::generate(hello.begin() + 9, hello.end(), [&noise] { return static_cast<uint8_t>(noise()); });
  if (!writeN(hello)) return false;

  // The server's version, S1 and S2 are not examined; S1 goes back unchanged as C2.
  std::vector<uint8_t> version(1);
  std::vector<uint8_t> serverHello(HandshakeSize);
  std::vector<uint8_t> serverEcho(HandshakeSize);
  if (readN(version) != version.size() || readN(serverHello) != HandshakeSize || readN(serverEcho) != HandshakeSize) {
    return false;
  }
  return writeN(serverHello);
}

bool RtmpClient::readExact(std::span<uint8_t> into) { return readN(into) == into.size(); }

// Reads are served from blocks taken from the socket as they come, so that a server sending
// fast is drained with few system calls. A receive error, the time-out included, closes the
// connection and the read returns 0; the peer closing returns what had arrived.
size_t RtmpClient::readN(std::span<uint8_t> into) {
  std::fill(into.begin(), into.end(), uint8_t{0});
  size_t received = 0;
  while (received < into.size()) {
    if (inboxRead_ == inboxFilled_) {
      const ptrdiff_t got = receiveBlock();
      if (got < 0) return 0;
      if (got == 0) return received;
    }
    const size_t count = std::min(into.size() - received, inboxFilled_ - inboxRead_);
    std::copy_n(inbox_.begin() + static_cast<ptrdiff_t>(inboxRead_), count,
                into.begin() + static_cast<ptrdiff_t>(received));
    inboxRead_ += count;
    received += count;
  }
  return received;
}

ptrdiff_t RtmpClient::receiveBlock() {
  if (!isConnected()) return -1;
  if (!limitReceiveWait()) {
    close();
    return -1;
  }
  const ptrdiff_t got = stream_->receive(inbox_);
  if (got <= 0) {
    close();
    return got;
  }
  inboxRead_ = 0;
  inboxFilled_ = static_cast<size_t>(got);
  if (playing_) {
    bytesIn_ += static_cast<uint64_t>(got);
    if (bytesIn_ > bytesInAcked_ + acknowledgementWindow_) sendBytesReceived();
  }
  return got;
}

// Before media flows every receive gets what is left of the wait for the awaited answer, so
// that a server that sends other messages without ever answering still ends the session.
bool RtmpClient::limitReceiveWait() {
  if (playing_) return true;
  const int64_t left = replyDeadline_ - sys::tickMs();
  return left > 0 && stream_->setTimeoutMs(realWaitMs(left));
}

void RtmpClient::startPlaying() {
  if (playing_) return;
  playing_ = true;
  stream_->setTimeoutMs(realWaitMs(MediaWaitMs));
}

bool RtmpClient::writeN(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (!isConnected()) return false;
    const ptrdiff_t sent = stream_->send(bytes);
    if (sent < 0) {
      close();
      return false;
    }
    if (sent == 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(sent));
  }
  return true;
}

bool RtmpClient::readPacket(RtmpPacket*& message) {
  if (reader_.readChunk(*this, message) == ChunkReader::Result::Broken) {
    close();
    return false;
  }
  // Media flows from its first chunk on: a first key frame that takes longer to arrive than an
  // answer may take is not cut off.
  if (carriesMedia(reader_.lastChunkType())) startPlaying();
  return true;
}

bool RtmpClient::sendPacket(RtmpPacket& packet) {
  const auto chunks = writer_.frame(packet);
  return chunks && writeN(*chunks);
}

bool RtmpClient::getNextMediaPacket(RtmpPacket& packet) {
  RtmpPacket* message = pumpUntilMedia();
  if (message == nullptr) return false;
  packet.takeMessageFrom(*message);
  return true;
}

const RtmpPacket* RtmpClient::nextMediaMessage() { return pumpUntilMedia(); }

RtmpPacket* RtmpClient::pumpUntilMedia() {
  while (isConnected()) {
    RtmpPacket* message = nullptr;
    if (!readPacket(message)) return nullptr;
    // An incomplete message simply waits for its next chunk: reads block already.
    if (message == nullptr) continue;
    if (dispatch(*message) && isConnected()) {
      startPlaying();
      return message;
    }
  }
  return nullptr;
}

bool RtmpClient::dispatch(const RtmpPacket& message) {
  switch (message.messageType) {
    case SetChunkSizeMessage:
      handleChunkSize(message);
      return false;
    case UserControlMessage:
      handleUserControl(message);
      return false;
    case WindowAckSizeMessage:
      handleWindowAckSize(message);
      return false;
    case AudioMessage:
    case VideoMessage:
      return true;
    case DataMessage:
      handleMetadata(message.payload());
      handlePlayStatus(message.payload());
      return true;
    case InvokeMessage:
      handleInvoke(message);
      return false;
    case AggregateMessage:
      handleAggregate(message);
      return true;
    default:
      return false;
  }
}

void RtmpClient::handleChunkSize(const RtmpPacket& message) {
  ByteCursor body(message.payload());
  const auto size = body.readInt32();
  if (!size) return;
  if (!reader_.setChunkSize(static_cast<int32_t>(*size))) close();
}

// The end of the stream being played ends the session at once; a ping request is answered.
void RtmpClient::handleUserControl(const RtmpPacket& message) {
  ByteCursor body(message.payload());
  const auto event = body.readInt16();
  if (event == StreamEofEvent) {
    close();
    return;
  }
  if (event != PingRequestEvent) return;
  const auto value = body.readInt32();
  if (value) sendPing(PingResponseEvent, *value, 0);
}

// A server that wants acknowledgements more often than our window gets them at its pace.
void RtmpClient::handleWindowAckSize(const RtmpPacket& message) {
  ByteCursor body(message.payload());
  const auto window = body.readInt32();
  if (window && *window > 0) acknowledgementWindow_ = std::min<uint64_t>(*window, AcknowledgementWindow);
}

// An aggregate that starts with a data tag carries the stream's metadata after that tag's
// 11-byte header.
void RtmpClient::handleAggregate(const RtmpPacket& message) {
  const auto body = message.payload();
  constexpr size_t TagHeaderSize = 11;
  if (body.size() > TagHeaderSize && body[0] == DataMessage) handleMetadata(body.subspan(TagHeaderSize));
}

bool RtmpClient::sendPing(uint16_t event, uint32_t first, uint32_t second) {
  const bool withSecond = event == SetBufferLengthEvent;
  RtmpPacket packet = controlPacket(SameStreamHeader, UserControlMessage, clockMs(), withSecond ? 10 : 6);
  packet.body[0] = static_cast<uint8_t>(event >> 8);
  packet.body[1] = static_cast<uint8_t>(event);
  putInt32(&packet.body[2], first);
  if (withSecond) putInt32(&packet.body[6], second);
  return sendPacket(packet);
}

bool RtmpClient::sendBufferLength() { return sendPing(SetBufferLengthEvent, playStreamId_, bufferMs_); }

bool RtmpClient::sendServerBw() {
  RtmpPacket packet = controlPacket(FullHeader, WindowAckSizeMessage, 0, 4);
  putInt32(packet.body.data(), ServerBandwidth);
  return sendPacket(packet);
}

// The sequence number is 32 bits on the wire and wraps on very long downloads.
bool RtmpClient::sendBytesReceived() {
  RtmpPacket packet = controlPacket(SameStreamHeader, AcknowledgementMessage, 0, 4);
  putInt32(packet.body.data(), static_cast<uint32_t>(bytesIn_));
  bytesInAcked_ = bytesIn_;
  return sendPacket(packet);
}

}  // namespace quillix::rtmp
