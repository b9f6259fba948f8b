#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quillix::peers {

// One whole message as the client sent it.
struct ClientMessage {
  // The first byte of its first chunk (header type and chunk stream id).
  uint8_t firstByte = 0;
  uint8_t headerType = 0;
  uint32_t channel = 0;
  // The timestamp field of its first chunk, or the one inherited when the chunk had none.
  uint32_t timestamp = 0;
  uint8_t type = 0;
  // The four stream id bytes read most significant first.
  uint32_t streamId = 0;
  std::vector<uint8_t> body;

  // The message stream id as the format reads those bytes, least significant first.
  uint32_t messageStreamId() const;

  // The command name of an invoke: its leading AMF0 string; empty for other messages.
  std::string commandName() const;
  // A user control message's event and first value.
  uint16_t userControlEvent() const;
  uint32_t userControlValue(size_t index) const;
};

// A message the server sends; the body is split into chunks of `chunkSize`, or of the chunk size
// the session last announced.
struct ServerMessage {
  uint32_t channel = 3;
  uint8_t headerType = 0;
  uint8_t type = 20;
  uint32_t timestamp = 0;
  uint32_t streamId = 0;
  std::vector<uint8_t> body{};
  std::optional<uint32_t> chunkSize{};
  // Announce this body size instead of the real one (for oversized or short messages).
  std::optional<uint32_t> declaredSize{};
};

// The server's side of one accepted connection, driven by a test's script. Reads wait at most a
// few seconds, so a script never hangs a test.
class RtmpPeerSession {
 public:
  explicit RtmpPeerSession(int descriptor);
  ~RtmpPeerSession();
  RtmpPeerSession(const RtmpPeerSession&) = delete;
  RtmpPeerSession& operator=(const RtmpPeerSession&) = delete;

  // Reads C0 and C1, answers S0, S1 and S2, reads C2.
  bool handshake();
  // Reads C0 and C1, then closes without answering.
  void closeDuringHandshake();

  bool sendRaw(std::span<const uint8_t> bytes);
  bool send(const ServerMessage& message);
  // The bytes `send` puts on the wire for the message.
  std::vector<uint8_t> chunks(const ServerMessage& message) const;
  bool sendInvoke(const std::vector<uint8_t>& amfBody, uint32_t channel = 3, uint32_t streamId = 0);
  // Announces the chunk size the following messages are sent with.
  bool sendChunkSize(uint32_t size);
  bool sendOnStatus(const std::string& code);
  bool sendMedia(uint8_t type, uint32_t timestamp, size_t size, uint8_t fill = 0x11);

  // The next whole message from the client; nothing when the client closed or went quiet.
  std::optional<ClientMessage> receive();
  // Skips messages until one with this command name (or user control event) arrives.
  std::optional<ClientMessage> receiveCommand(const std::string& name);
  // Every message until the client closes the connection.
  std::vector<ClientMessage> receiveUntilClosed();
  // Reads and drops what the client sends; true once it has closed the connection, false when
  // it is still open after `limit`.
  bool clientClosesWithin(std::chrono::milliseconds limit);

  // Handshake, then answers connect and createStream as a server does and waits for play.
  // The chunk size, when given, is announced before the answer to connect.
  bool acceptPlay(std::optional<uint32_t> chunkSize = std::nullopt);

  void close();

  // Everything received so far, in order.
  const std::vector<ClientMessage>& received() const { return received_; }

 private:
  bool readExact(std::span<uint8_t> into);

  struct LastHeader {
    uint32_t timestamp = 0;
    uint32_t size = 0;
    uint8_t type = 0;
    uint32_t streamId = 0;
  };
  int descriptor_;
  uint32_t chunkSize_ = 128;
  std::map<uint32_t, LastHeader> last_;
  std::vector<ClientMessage> received_;
};

// Listens on a free loopback port and runs the script for the first connection on its own
// thread. The destructor waits for a running script to end.
class ScriptedRtmpServer {
 public:
  using Script = std::function<void(RtmpPeerSession&)>;
  explicit ScriptedRtmpServer(Script script);
  ~ScriptedRtmpServer();
  ScriptedRtmpServer(const ScriptedRtmpServer&) = delete;
  ScriptedRtmpServer& operator=(const ScriptedRtmpServer&) = delete;

  uint16_t port() const { return port_; }
  // Waits for the script to end.
  void join();

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// AMF0 bodies a server sends, built byte by byte.
std::vector<uint8_t> resultBody(double transaction);
// The answer to createStream naming the stream created.
std::vector<uint8_t> streamCreatedBody(double transaction, double streamId);
// A refusal of the call with this transaction id.
std::vector<uint8_t> errorBody(double transaction);
std::vector<uint8_t> onStatusBody(const std::string& code);
// The data message (type 18) a server may end a recorded stream with.
std::vector<uint8_t> playStatusBody(const std::string& code);
std::vector<uint8_t> commandBody(const std::string& name, double transaction);
std::vector<uint8_t> metadataBody(double duration);

}  // namespace quillix::peers
