#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "quic/hello_reader.h"
#include "quic/key_phases.h"
#include "quic/packet_opener.h"
#include "quic/packets.h"
#include "quic/stream_assembler.h"
#include "tls/key_log.h"

namespace quillix::quic {

struct ConnectionLimits {
  size_t maxWaitingBytes = 256 * 1024;     // packets held while the server's hello or a secret is missing
  int64_t maxWaitMs = 10'000;              // how long they may wait
  size_t maxHelloBytes = 64 * 1024;        // the CRYPTO bytes of each side's hello
  size_t maxStreamHeldBytes = 64 * 1024;   // bytes of one stream held beyond a gap
  size_t maxHeldStreamBytes = 256 * 1024;  // of all streams together; the least recently used give way
  size_t maxStreams = 256;                 // streams followed at once; the least recently used go first
  size_t maxEndedStreams = 4096;           // streams remembered as ended, so that late copies start nothing
  // How long a read connection's packets may stop opening before a new connection may take its
  // ports: browsers end a quiet connection after 30 s without a word.
  int64_t quietBeforeNewMs = 30'000;
};

// Why a connection is no longer followed.
enum class ConnectionFault : uint8_t {
  None,
  NotQuic,           // the client's Initial packets do not open, or hold no TLS 1.3 hello
  UnsupportedSuite,  // a suite whose packets cannot be opened
  WrongKey,          // the client's packets do not open with the keys of the key log
  WaitedTooLong,     // the secrets or the server's hello did not come in time, or what waits outgrew its room
};

// What a datagram of the client was to the connection.
enum class ClientDatagram : uint8_t { Taken, AnotherConnection };

// Follows the client's side of one QUIC connection (version 1 or 2): opens its Initial packets
// with keys of its first Destination Connection ID and reads the ClientHello from their CRYPTO
// frames, opens the server's Initial packets for its ServerHello (the suite) and the server's ID,
// finds the connection's secrets in the key log by client random (the key log lets them go once
// a packet opens with them), and opens the client's 0-RTT and 1-RTT packets (key updates
// included). The STREAM frames of the streams the client opened are put back in order and handed
// to the sink; Handshake packets carry nothing wanted and are stepped over, as is everything else
// the server sends. Packets that come before what they need wait, bounded in bytes and time.
class ClientConnection {
 public:
  using StreamSink = std::function<void(uint64_t streamId, Bytes bytes, bool fin)>;
  using StreamEnd = std::function<void(uint64_t streamId)>;
  ClientConnection(tls::KeyLog& keys, StreamSink sink, StreamEnd end, ConnectionLimits limits = {});
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // A UDP payload the client sent; AnotherConnection when it is the first Initial of a new
  // connection on the same addresses and ports, which this one does not take. While this
  // connection is read, the client has not closed it and it is not quiet, such an Initial is
  // someone else's and is stepped over.
  ClientDatagram addClientDatagram(Bytes payload, int64_t nowMs);
  void addServerDatagram(Bytes payload, int64_t nowMs);
  // Looks again for the secrets when the key log has grown, and gives up when waiting too long.
  void retry(int64_t nowMs);

  ConnectionFault fault() const { return fault_; }
  bool waiting() const { return !held_.empty(); }
  // Whether a client Initial has opened with the keys of its ID: the datagrams are QUIC.
  bool initialOpened() const { return largestInitial_ >= 0; }
  // Whether a 0-RTT or 1-RTT packet has opened: the connection is read.
  bool opened() const { return opened_; }
  size_t memoryBytes() const;

 private:
  enum class Step : uint8_t { Done, Wait, Fail };
  struct HeldPacket {
    std::vector<uint8_t> bytes;
    int64_t sinceMs = 0;
  };
  struct Stream {
    explicit Stream(size_t maxHeld) : assembler(maxHeld) {}
    StreamAssembler assembler;
    uint64_t lastUse = 0;
  };

  bool startsAnotherConnection(const PacketView& packet, int64_t nowMs);
  Step readClientPacket(const PacketView& packet, int64_t nowMs);
  Step readClientInitial(const PacketView& packet);
  Step readEarlyPacket(const PacketView& packet, int64_t nowMs);
  Step readShortPacket(const PacketView& packet, int64_t nowMs);
  bool openShortPacket(const PacketView& packet, int64_t nowMs);
  void readServerPacket(const PacketView& packet);
  void readServerInitial(const PacketView& packet);
  bool useInitialKeys(Bytes destinationId);
  Step takeSecrets();
  void readApplicationFrames(Bytes plaintext);
  void addStreamFrame(uint64_t streamId, uint64_t offset, Bytes data, bool fin);
  void endStream(uint64_t streamId);
  void forgetLeastRecentStream();
  void forgetStreamState(uint64_t streamId);
  void markOpened(int64_t nowMs);
  void countUnopened(ConnectionFault fault);
  void rememberEnded(uint64_t streamId);
  void hold(const PacketView& packet, int64_t nowMs);
  void readHeld(int64_t nowMs);
  void fail(ConnectionFault fault);

  tls::KeyLog& keys_;
  StreamSink sink_;
  StreamEnd end_;
  ConnectionLimits limits_;
  uint32_t version_ = 0;
  std::vector<uint8_t> initialId_;  // the Destination Connection ID the Initial keys come from
  std::vector<uint8_t> retryId_;    // the new one a Retry gave
  std::vector<uint8_t> serverId_;   // the one the server chose
  std::unique_ptr<PacketOpener> clientInitial_;
  std::unique_ptr<PacketOpener> serverInitial_;
  int64_t largestInitial_ = -1;
  int64_t largestServerInitial_ = -1;
  int64_t largestApplication_ = -1;  // 0-RTT and 1-RTT share their packet numbers
  size_t serverIdLength_ = 0;
  bool serverIdKnown_ = false;
  HelloReader hellos_;
  std::optional<tls::CipherSuite> suite_;
  bool secretsTaken_ = false;
  std::unique_ptr<PacketOpener> early_;
  std::unique_ptr<KeyPhases> oneRtt_;
  bool opened_ = false;
  int64_t lastOpenedMs_ = 0;
  bool closed_ = false;  // the client sent CONNECTION_CLOSE
  int unopenedPackets_ = 0;
  std::vector<HeldPacket> held_;
  size_t heldBytes_ = 0;
  std::vector<uint8_t> plaintext_;
  std::map<uint64_t, Stream> streams_;
  std::set<uint64_t> endedStreams_;
  uint64_t useCounter_ = 0;
  size_t heldStreamBytes_ = 0;  // what the streams' assemblers hold together
  ConnectionFault fault_ = ConnectionFault::None;
};

}  // namespace quillix::quic
