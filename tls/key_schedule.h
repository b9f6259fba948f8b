#pragma once

#include <optional>
#include <span>
#include <string_view>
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

// TLS 1.3's HKDF-Expand-Label(secret, label, "", length) with the suite's hash: "tls13 " goes before
// the label, the context is empty. QUIC derives its packet keys with its own labels through it.
std::optional<std::vector<uint8_t>> hkdfExpandLabel(const CipherSuite& suite, const Secret& secret,
                                                    std::string_view label, size_t length);

// HKDF-Extract(salt, key) with the suite's hash: a pseudorandom key as long as the hash.
std::optional<Secret> hkdfExtract(const CipherSuite& suite, std::span<const uint8_t> salt,
                                  std::span<const uint8_t> key);

// TLS 1.3 key update: HKDF-Expand-Label(secret, "traffic upd", "", hash length).
std::optional<Secret> tls13NextTrafficSecret(const CipherSuite& suite, const Secret& trafficSecret);

}  // namespace quillix::tls
