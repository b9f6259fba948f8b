#pragma once

#include <cstdint>
#include <deque>
#include <unordered_set>

#include "capture/frame_headers.h"
#include "tls/key_log.h"

namespace quillix {

struct QuicLimits {
  size_t maxConnections = 1024;  // beyond this, the connection remembered longest is forgotten
  int64_t rememberMs = 30'000;   // a connection's Initial packets all cross during its handshake
};

// True when a UDP payload, `length` bytes as sent, begins with a QUIC Initial packet of version 1
// or 2 whose long header and packet length fit in the datagram.
bool startsWithQuicInitial(Bytes payload, size_t length);

// HTTP/3 is not read: the QUIC connections that begin while a key log is in use are counted in
// tlsStatistics(), so that what was missed shows. A connection is named by its addresses and
// ports, not by its Destination Connection ID, which the client changes once the server answers
// or asks for a retry. It is counted once, at its client's first Initial (padded to 1200 bytes,
// as every client pads it); later Initials of either side are known by the same addresses and
// ports. Connections are remembered for a bounded time in a bounded number, so that a flood of
// made-up Initials costs neither memory nor a full scan. One object per capture thread, like the
// flow layer that owns it.
class QuicConnections {
 public:
  explicit QuicConnections(const tls::KeyLog& keys = tls::sharedKeyLog(), QuicLimits limits = {});

  void handleDatagram(const UdpDatagram& datagram);

  size_t remembered() const { return known_.size(); }

 private:
  struct Remembered {
    FlowKey flow;
    int64_t sinceMs = 0;
  };

  void forgetOld(int64_t nowMs);
  void remember(const FlowKey& flow, int64_t nowMs);

  const tls::KeyLog& keys_;
  QuicLimits limits_;
  std::deque<Remembered> order_;  // oldest first
  std::unordered_set<FlowKey, FlowKeyHash> known_;
};

}  // namespace quillix
