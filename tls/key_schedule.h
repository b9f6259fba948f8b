#pragma once

#include <optional>
#include <vector>

#include "tls/cipher_suites.h"
#include "tls/key_log.h"

namespace quillix::tls {

// The key and the fixed nonce part that protect one direction's records.
struct TrafficKeys {
  std::vector<uint8_t> key;
  std::vector<uint8_t> iv;
};

// TLS 1.2: the client's write key and IV from the key block, PRF(master secret, "key expansion",
// server random + client random). Nothing when the secret is unusable.
std::optional<TrafficKeys> tls12ClientKeys(const CipherSuite& suite, const Secret& masterSecret,
                                           const ClientRandom& clientRandom, const ClientRandom& serverRandom);

// TLS 1.3: HKDF-Expand-Label(secret, "key" / "iv", "", length).
std::optional<TrafficKeys> tls13TrafficKeys(const CipherSuite& suite, const Secret& trafficSecret);

// TLS 1.3 key update: HKDF-Expand-Label(secret, "traffic upd", "", hash length).
std::optional<Secret> tls13NextTrafficSecret(const CipherSuite& suite, const Secret& trafficSecret);

}  // namespace quillix::tls
