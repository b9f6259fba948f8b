#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quic/packet_keys.h"
#include "quic/versions.h"
#include "tls/key_log.h"

struct nghttp3_qpack_encoder;

// Writes QUIC datagrams as a client and a server put them on the wire, so that tests can make any
// connection on demand: packets sealed with the keys of their level and header protection on,
// the TLS hellos in CRYPTO frames, HTTP/3 requests in STREAM frames, and the key log that opens
// the client's side. Byte strings are std::string, as they cross the wire.
namespace quillix::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// ---- Frames: the plaintext of a packet's payload.

std::string quicVarint(uint64_t value);
std::string cryptoFrame(uint64_t offset, std::string_view data);
// A STREAM frame with its offset and length fields, FIN as asked.
std::string streamFrame(uint64_t streamId, uint64_t offset, std::string_view data, bool fin = false);
std::string paddingFrames(size_t count);
std::string pingFrame();
// An ACK of every packet from 0 to `largest`.
std::string ackFrame(uint64_t largest);

// ---- Packets, sealed with AES-GCM or ChaCha20-Poly1305 and header protection through OpenSSL.

struct LongHeaderFields {
  uint32_t version = quic::Version1;
  quic::LongType type = quic::LongType::Initial;
  std::string destinationId{};
  std::string sourceId{};
  std::string token{};  // Initial packets only
};

// One long-header packet: the header with its Length field in two bytes (four past 16383), the
// packet number in `numberLength` bytes (1 to 4), the payload sealed and the header protected.
std::string sealLongPacket(const LongHeaderFields& header, uint64_t packetNumber, size_t numberLength,
                           std::string_view payload, const quic::PacketKeys& keys);

// One 1-RTT packet with a short header.
std::string sealShortPacket(std::string_view destinationId, bool keyPhase, uint64_t packetNumber, size_t numberLength,
                            std::string_view payload, const quic::PacketKeys& keys);

// A Retry packet with its integrity tag over the client's original Destination Connection ID.
std::string retryPacket(uint32_t version, std::string_view originalDestinationId, std::string_view destinationId,
                        std::string_view sourceId, std::string_view token);

// ---- TLS 1.3 messages as QUIC carries them in CRYPTO frames (no record layer).

struct ClientHelloShape {
  tls::ClientRandom random{};
  std::string serverName = "media.example";
  std::string sourceId{};       // the initial_source_connection_id transport parameter
  bool offerEarlyData = false;  // early_data with a made-up pre-shared key, last as TLS wants it
  size_t keyShareBytes = 32;    // an X25519 share; post-quantum shares run past a thousand bytes
};

std::string clientHello(const ClientHelloShape& shape);
std::string serverHello(uint16_t cipherSuite, const tls::ClientRandom& serverRandom, bool acceptsPsk);

// ---- One connection, both sides.

enum class Level : uint8_t { Initial, ZeroRtt, Handshake, OneRtt };

struct Packet {
  Level level = Level::OneRtt;
  std::string frames;
};

struct ConnectionShape {
  uint32_t version = quic::Version1;
  uint16_t cipherSuite = 0x1301;
  uint8_t seed = 1;  // makes the client random and the made-up secrets of the connection
  std::string originalDestinationId = std::string("\x83\x94\xc8\xf0\x3e\x51\x57\x08", 8);
  std::string clientId = std::string("\xc1\x1e\x00\x01", 4);
  std::string serverId = std::string("\x5e\x4e\x00\x00\x00\x00\x00\x01", 8);  // the DCID of short headers
  bool offerEarlyData = false;
  size_t keyShareBytes = 32;
  size_t numberLength = 2;  // bytes of each packet number on the wire
};

class ConnectionWriter {
 public:
  explicit ConnectionWriter(ConnectionShape shape);
  ~ConnectionWriter();
  ConnectionWriter(const ConnectionWriter&) = delete;
  ConnectionWriter& operator=(const ConnectionWriter&) = delete;

  // The packets of one datagram, sealed in order, each with the next number of its packet number
  // space. A client datagram holding an Initial is padded to 1200 bytes by PADDING frames in that
  // Initial, as clients must; a packet too short to be sampled gets PADDING frames too.
  std::string clientDatagram(const std::vector<Packet>& packets);
  std::string serverDatagram(const std::vector<Packet>& packets);

  // The ClientHello in CRYPTO frames of `parts` Initials, one per datagram. `scrambled` cuts each
  // part into pieces sent last piece first, with PING and PADDING frames between, as some browsers
  // send their hello.
  std::vector<Packet> clientHelloPackets(size_t parts = 1, bool scrambled = false) const;
  std::vector<std::string> clientInitials(size_t parts = 1, bool scrambled = false);

  // The server's answer to the hello: an Initial with an ACK and the ServerHello, coalesced with a
  // Handshake packet that stands for EncryptedExtensions onwards (sealed with a server secret that
  // no key log holds).
  std::string serverHelloDatagram();
  // The client's Finished with an ACK, in a Handshake packet.
  Packet clientFinished() const;

  // A Retry to `newId`: the client's later Initials carry `token`, go to `newId` and are sealed
  // with the Initial keys of that ID, as are the server's.
  std::string retry(const std::string& newId, const std::string& token);

  // The client's 1-RTT packets from now on are sealed with the next key phase's keys.
  void updateClientKeys();
  bool clientKeyPhase() const;

  // Moves a number space on, as packets that were sent and never captured would.
  void skipClientPacketNumbers(Level level, uint64_t count);

  // Key log lines of the connection's made-up secrets, one per label.
  std::string keyLogLine(tls::SecretLabel label) const;
  // The handshake and application secrets, with the early one when early data is offered.
  std::string keyLog() const;
  tls::Secret secret(tls::SecretLabel label) const;

  const ConnectionShape& shape() const { return shape_; }
  const tls::ClientRandom& clientRandom() const { return clientRandom_; }
  // The client's Initial Destination Connection ID: the original one, or the Retry's.
  const std::string& initialDestinationId() const { return initialDestinationId_; }

 private:
  struct Side;
  std::string datagram(Side& side, bool fromClient, const std::vector<Packet>& packets);
  std::string seal(Side& side, bool fromClient, const Packet& packet, size_t extraPadding);
  quic::PacketKeys keysFor(bool fromClient, Level level) const;

  ConnectionShape shape_;
  tls::ClientRandom clientRandom_{};
  std::string initialDestinationId_;
  std::string token_;
  bool serverAnswered_ = false;  // the client's long headers go to the server's ID from then on
  std::unique_ptr<Side> client_;
  std::unique_ptr<Side> server_;
};

// ---- HTTP/3 as a client writes it.

inline constexpr uint64_t ControlStreamId = 2;
inline constexpr uint64_t EncoderStreamId = 6;

// One HTTP/3 frame: type and length as variable-length integers, then the payload.
std::string http3Frame(uint64_t type, std::string_view payload);

// A GET's header list: pseudo-header fields first, then the given fields.
HeaderList getHeaders(std::string_view authority, std::string_view path, const HeaderList& fields = {});

// A client's HTTP/3 streams: the control stream with its SETTINGS, a QPACK encoder (nghttp3's)
// that fills a dynamic table of `tableBytes` and lets requests refer to entries not yet
// acknowledged, and one request per GET on the next client-initiated bidirectional stream.
class Http3Client {
 public:
  explicit Http3Client(size_t tableBytes = 4096);
  ~Http3Client();
  Http3Client(const Http3Client&) = delete;
  Http3Client& operator=(const Http3Client&) = delete;

  // The STREAM frame that opens the control stream: its type and SETTINGS.
  std::string controlStream() const;

  struct Request {
    uint64_t streamId = 0;
    std::string streamFrame;          // HEADERS on the request stream, with FIN
    std::string encoderFrame;         // the encoder stream's next bytes this request needs; empty when none
    std::string headerBlock;          // the QPACK bytes in the HEADERS frame
    std::string encoderInstructions;  // the instructions in encoderFrame, without the stream's type
  };
  Request get(const HeaderList& headers);

 private:
  nghttp3_qpack_encoder* encoder_ = nullptr;
  size_t tableBytes_;
  uint64_t nextStreamId_ = 0;
  uint64_t encoderOffset_ = 0;
};

}  // namespace quillix::test
