#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "capture/decrypted_requests.h"
#include "capture/frame_headers.h"
#include "h3/client_streams.h"
#include "quic/client_connection.h"
#include "tls/key_log.h"

namespace quillix {

struct QuicLimits {
  size_t maxConnections = 256;  // beyond this, the connection left alone longest is dropped
  int64_t idleMs = 300'000;     // browsers keep connections open and quiet for minutes
  quic::ConnectionLimits connection{};
  h3::ReaderLimits http3{};
  size_t maxRemembered = 1024;  // connections of another version, counted once each
  int64_t rememberMs = 30'000;
};

// True when a UDP payload, `length` bytes as sent, begins with a QUIC Initial packet of version 1
// or 2 whose long header and packet length fit in the datagram.
bool startsWithQuicInitial(Bytes payload, size_t length);

// The flow layer's part for HTTP/3: follows every QUIC connection whose client's first Initial
// (padded to 1200 bytes, as every client pads it) is heard while a key log is in use, opens the
// client's packets with the key log and reads the requests of its streams. A connection is named
// by its client's addresses and ports, not by its connection IDs, which change once the server
// answers or asks for a retry. Connections of another version are counted, not read, and
// remembered for a bounded time in a bounded number, so that a flood of made-up Initials costs
// neither memory nor a full scan. One object per capture thread, like the flow layer that owns it.
class QuicConnections {
 public:
  explicit QuicConnections(tls::KeyLog& keys = tls::sharedKeyLog(), ParsedRequestSink sink = classifyDecryptedRequest,
                           QuicLimits limits = {});
  ~QuicConnections();
  QuicConnections(const QuicConnections&) = delete;
  QuicConnections& operator=(const QuicConnections&) = delete;

  void handleDatagram(const UdpDatagram& datagram);

  size_t connections() const { return connections_.size(); }
  size_t memoryBytes() const;

 private:
  struct Connection;
  using ConnectionMap = std::unordered_map<FlowKey, std::unique_ptr<Connection>, FlowKeyHash>;
  struct Remembered {
    FlowKey flow;
    int64_t sinceMs = 0;
  };

  void open(const UdpDatagram& datagram, int64_t nowMs);
  void countOtherVersion(const UdpDatagram& datagram, int64_t nowMs);
  bool stillFollowed(const Connection& connection) const;
  void sweep(int64_t nowMs);
  ConnectionMap::iterator drop(ConnectionMap::iterator connection);

  tls::KeyLog& keys_;
  ParsedRequestSink sink_;
  QuicLimits limits_;
  ConnectionMap connections_;
  uint64_t generationSeen_ = 0;
  int64_t lastSweepMs_ = 0;
  uint64_t useCounter_ = 0;
  std::deque<Remembered> otherOrder_;  // oldest first
  std::unordered_set<FlowKey, FlowKeyHash> otherVersions_;
};

}  // namespace quillix
