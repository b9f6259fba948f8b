#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quic/packet_opener.h"
#include "quic/packets.h"

namespace quillix::quic {

// The client's 1-RTT keys across key updates. Each update derives the next secret from the
// current one and flips the key phase bit of the short header; the header key stays that of the
// first phase. A packet of the other phase is tried with the next keys (an update), then with
// the previous ones (a packet of the old phase that came late).
class KeyPhases {
 public:
  KeyPhases(uint32_t version, const tls::CipherSuite& suite, tls::Secret secret, PacketKeys firstKeys);

  // The opener whose header key removes the protection of every 1-RTT packet.
  const PacketOpener& headerOpener() const { return *current_; }

  // Opens an unprotected packet's payload, moving to the next phase when the packet shows that
  // the client did.
  bool open(const UnprotectedPacket& packet, std::vector<uint8_t>& plaintext);

 private:
  const PacketOpener* nextOpener();

  uint32_t version_;
  tls::CipherSuite suite_;
  tls::Secret secret_;  // of the current phase
  bool phaseBit_ = false;
  std::unique_ptr<PacketOpener> current_;
  std::unique_ptr<PacketOpener> previous_;
  std::unique_ptr<PacketOpener> next_;
  tls::Secret nextSecret_;  // of next_
};

}  // namespace quillix::quic
