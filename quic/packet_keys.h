#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "tls/cipher_suites.h"
#include "tls/key_log.h"

namespace quillix::quic {

enum class Sender : uint8_t { Client, Server };

// What protects one sender's packets at one encryption level: the AEAD key and IV, and the key of
// header protection, which a key update keeps.
struct PacketKeys {
  tls::CipherSuite suite;
  std::vector<uint8_t> key;
  std::vector<uint8_t> iv;
  std::vector<uint8_t> headerKey;
};

// Initial keys: from the Destination Connection ID of the client's first Initial (or of its
// first Initial after a Retry) with the version's salt, AES-128-GCM and SHA-256; no key log needed.
// Nothing for an empty ID, which a client's Initial never carries.
std::optional<PacketKeys> initialKeys(uint32_t version, Bytes destinationId, Sender sender);

// Keys from a TLS 1.3 traffic secret of the key log (early, handshake or application) with the
// version's labels.
std::optional<PacketKeys> packetKeys(uint32_t version, const tls::CipherSuite& suite, const tls::Secret& secret);

// The secret of the next key phase: HKDF-Expand-Label(secret, "quic ku" or "quicv2 ku", "", hash
// length). Its packet keys keep the header key of the first phase.
std::optional<tls::Secret> nextPhaseSecret(uint32_t version, const tls::CipherSuite& suite, const tls::Secret& secret);

}  // namespace quillix::quic
