/*
 * Opens 1-RTT payloads across key updates with up to three openers: current, previous and next.
 * The next opener is derived from the current secret only when it is first needed. A packet that
 * opens with the next keys rotates all three and flips the expected phase bit; nothing else
 * changes the phase.
 */
#include "quic/key_phases.h"

namespace quillix::quic {

KeyPhases::KeyPhases(uint32_t version, const tls::CipherSuite& suite, tls::Secret secret, PacketKeys firstKeys)
    : version_(version),
      suite_(suite),
      secret_(std::move(secret)),
      current_(std::make_unique<PacketOpener>(std::move(firstKeys))) {}

bool KeyPhases::open(const UnprotectedPacket& packet, std::vector<uint8_t>& plaintext) {
  if (packet.keyPhase == phaseBit_)
    return current_->open(packet.packetNumber, packet.header, packet.payload, plaintext);
  if (const PacketOpener* next = nextOpener();
      next != nullptr && next->open(packet.packetNumber, packet.header, packet.payload, plaintext)) {
    // The next secret becomes current so that a later update derives from it, and moving next_
    // leaves it empty so that nextOpener derives afresh.
    secret_ = std::move(nextSecret_);
    previous_ = std::move(current_);
    current_ = std::move(next_);
    phaseBit_ = !phaseBit_;
    return true;
  }
  return previous_ != nullptr && previous_->open(packet.packetNumber, packet.header, packet.payload, plaintext);
}

// The keys of the next phase, derived once they are first needed.
const PacketOpener* KeyPhases::nextOpener() {
  if (next_) return next_.get();
  std::optional<tls::Secret> nextSecret = nextPhaseSecret(version_, suite_, secret_);
  if (!nextSecret) return nullptr;
  std::optional<PacketKeys> keys = packetKeys(version_, suite_, *nextSecret);
  if (!keys) return nullptr;
  // Copied from the current keys, so every phase keeps the first phase's header key.
  keys->headerKey = current_->keys().headerKey;
  nextSecret_ = std::move(*nextSecret);
  next_ = std::make_unique<PacketOpener>(std::move(*keys));
  return next_.get();
}

}  // namespace quillix::quic
