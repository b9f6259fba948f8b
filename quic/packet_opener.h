#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "quic/packet_keys.h"

namespace quillix::quic {

// Removes header protection and opens packet payloads with one set of packet keys (AES-GCM or
// ChaCha20-Poly1305 for the payload, AES-ECB or ChaCha20 for the header mask, through OpenSSL).
class PacketOpener {
 public:
  explicit PacketOpener(PacketKeys keys);
  ~PacketOpener();
  PacketOpener(const PacketOpener&) = delete;
  PacketOpener& operator=(const PacketOpener&) = delete;

  // The five mask bytes for a 16-byte sample of the protected payload; nothing for another size.
  std::optional<std::array<uint8_t, 5>> headerMask(Bytes sample) const;

  // Decrypts and authenticates a payload: `header` is the packet's header with its protection
  // removed (the associated data), the nonce the IV with the full packet number folded in. False
  // when it does not open with these keys.
  bool open(uint64_t packetNumber, Bytes header, Bytes payload, std::vector<uint8_t>& plaintext) const;

  const PacketKeys& keys() const { return keys_; }

 private:
  PacketKeys keys_;
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quillix::quic
