#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/net/tcp_stream.h"
#include "rtmp/amf0.h"
#include "rtmp/rtmp_packet.h"

namespace quillix::rtmp {

// Until media flows, the connection, the handshake and each answer the session waits for must
// come within this; a server that accepts and stays silent ends the session failed.
inline constexpr int64_t ReplyWaitMs = 10000;
// Once media flows, a read that finds nothing for this long ends the session.
inline constexpr int64_t MediaWaitMs = 10000;
// While playing, an acknowledgement goes out each time this many more bytes have arrived, or
// the server's window when it announces a smaller one.
inline constexpr uint64_t AcknowledgementWindow = 614400;
inline constexpr uint32_t DefaultBufferMs = 300;
// Received bytes are taken from the socket in blocks of up to this size.
inline constexpr size_t ReceiveBlockSize = 65536;

// What a connection replays. Absent strings leave their key out of the connect command.
struct RtmpConnectParams {
  std::optional<std::string> tcUrl;
  std::optional<std::string> swfUrl;
  std::optional<std::string> pageUrl;
  std::optional<std::string> app;
  std::optional<std::string> auth;
  std::optional<std::string> flashVer;
  std::string host;
  // 0 means DefaultRtmpPort.
  int port = 0;
  std::string playPath;
};

// The client side of one RTMP connection: handshake, chunk stream, the control messages it
// answers by itself and the session commands that lead from connect to play. It belongs to the
// one thread that created it.
class RtmpClient : private ChunkSource {
 public:
  // Puts a stream of the owner's own around the TCP connection, so that it can bound every wait.
  using StreamWrapper = std::function<std::unique_ptr<net::ByteStream>(std::unique_ptr<net::ByteStream>)>;

  // Looks the host up, opens the TCP connection (wrapped by `wrap` when one is given) and
  // continues as connectOver does.
  bool connect(const RtmpConnectParams& params, const StreamWrapper& wrap = {});
  // Shakes hands over an open stream, sends the connect command and sets the receive time-out.
  bool connectOver(std::unique_ptr<net::ByteStream> stream);
  void close();
  bool isConnected() const { return stream_ != nullptr; }

  // Pumps the connection, answering control and command messages, until a whole audio, video,
  // data or aggregate message has arrived; false once the connection is gone.
  bool getNextMediaPacket(RtmpPacket& packet);
  // The same, without a copy: the message stays where it was read and is valid until the next
  // call or `close`; null once the connection is gone.
  const RtmpPacket* nextMediaMessage();

  double getDuration() const { return duration_; }
  void setBufferMs(uint32_t milliseconds) { bufferMs_ = milliseconds; }
  // Announces the buffer length for the stream being played.
  bool sendBufferLength();

 private:
  // The connection: bytes, chunks and control messages (rtmp_connection.cpp).
  bool readExact(std::span<uint8_t> into) override;
  size_t readN(std::span<uint8_t> into);
  // Takes the next block from the socket; its size, 0 when the peer closed, -1 on an error or
  // when the wait ran out.
  ptrdiff_t receiveBlock();
  // Bounds the next receive: by what is left of the wait for an answer until media flows, by
  // MediaWaitMs after. False when the wait for an answer has run out.
  bool limitReceiveWait();
  void startPlaying();
  bool writeN(std::span<const uint8_t> bytes);
  bool handShake();
  bool readPacket(RtmpPacket*& message);
  bool sendPacket(RtmpPacket& packet);
  bool sendPing(uint16_t event, uint32_t first, uint32_t second);
  bool sendBytesReceived();
  bool sendServerBw();

  RtmpPacket* pumpUntilMedia();
  // The single dispatch point for complete incoming messages; true for the ones handed on.
  bool dispatch(const RtmpPacket& message);
  void handleChunkSize(const RtmpPacket& message);
  void handleUserControl(const RtmpPacket& message);
  void handleWindowAckSize(const RtmpPacket& message);
  void handleAggregate(const RtmpPacket& message);

  // The session: one builder per command sent, one handler per command received
  // (rtmp_session.cpp).
  bool sendConnect();
  bool sendCreateStream();
  bool sendPlay(const std::string& playPath);
  bool sendCheckBw();
  bool sendCheckBwResult();
  // Sends a command whose answer leads on towards media (connect, createStream, play); its body
  // carries the transaction id last taken, and the call is remembered until the answer with
  // that id arrives.
  bool sendCall(RtmpPacket& packet, AmfWriter& body, const std::string& method);
  // The call answered by `command`, taken off the calls waiting; empty when none matches.
  std::string takeAnsweredCall(const AmfObject& command);
  void handleInvoke(const RtmpPacket& message);
  void onResult(const AmfObject& command);
  void onError(const AmfObject& command);
  void onStatus(const AmfObject& command);
  void handleMetadata(std::span<const uint8_t> data);
  void handlePlayStatus(std::span<const uint8_t> data);

  std::unique_ptr<net::ByteStream> stream_;
  // Bytes received but not read yet: inbox_[inboxRead_, inboxFilled_).
  std::vector<uint8_t> inbox_ = std::vector<uint8_t>(ReceiveBlockSize);
  size_t inboxRead_ = 0;
  size_t inboxFilled_ = 0;
  ChunkReader reader_;
  ChunkWriter writer_;
  RtmpConnectParams params_;
  uint32_t bwCheckCounter_ = 0;
  uint64_t bytesIn_ = 0;
  uint64_t bytesInAcked_ = 0;
  uint64_t acknowledgementWindow_ = AcknowledgementWindow;
  bool playing_ = false;
  // On the time service's clock: when the answer the session waits for is overdue.
  int64_t replyDeadline_ = 0;
  uint32_t bufferMs_ = DefaultBufferMs;
  double duration_ = 0.0;
  struct PendingCall {
    double transaction;
    std::string method;
  };
  std::vector<PendingCall> pendingCalls_;
  double lastTransaction_ = 0;
  // The message stream createStream returned, which play and its buffer length go to.
  uint32_t playStreamId_ = 1;
};

}  // namespace quillix::rtmp
