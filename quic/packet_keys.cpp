/*
 * Derives QUIC packet protection material with HKDF, using the salt and labels that versionRules
 * gives for each version. initialKeys extracts an initial secret from the Destination Connection
 * ID, expands it into one sender's secret and passes that to packetKeys. packetKeys expands any
 * secret into the AEAD key, the IV and the header key. nextPhaseSecret expands the secret that
 * KeyPhases feeds back into packetKeys on a key update. An unknown version, or any step that
 * fails, yields nothing.
 */
#include "quic/packet_keys.h"

#include <string_view>

#include "quic/versions.h"
#include "tls/key_schedule.h"

namespace quillix::quic {
namespace {

constexpr uint16_t Aes128GcmSha256 = 0x1301;
// The length of a SHA-256 output, the hash of the fixed Initial suite.
constexpr size_t InitialSecretLength = 32;
constexpr size_t IvLength = 12;

Bytes bytesOf(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

}  // namespace

std::optional<PacketKeys> initialKeys(uint32_t version, Bytes destinationId, Sender sender) {
  const std::optional<VersionRules> rules = versionRules(version);
  const std::optional<tls::CipherSuite> suite = tls::cipherSuite(Aes128GcmSha256);
  if (!rules || !suite) return std::nullopt;
  const std::optional<tls::Secret> initialSecret = tls::hkdfExtract(*suite, bytesOf(rules->initialSalt), destinationId);
  if (!initialSecret) return std::nullopt;
  // This label alone makes the client's secret differ from the server's, though both come from the
  // same initial secret.
  const std::string_view label = sender == Sender::Client ? "client in" : "server in";
  const std::optional<tls::Secret> secret = tls::hkdfExpandLabel(*suite, *initialSecret, label, InitialSecretLength);
  if (!secret) return std::nullopt;
  return packetKeys(version, *suite, *secret);
}

std::optional<PacketKeys> packetKeys(uint32_t version, const tls::CipherSuite& suite, const tls::Secret& secret) {
  const std::optional<VersionRules> rules = versionRules(version);
  // Unknown versions, suites that are not TLS 1.3 and empty secrets give nothing before any
  // expansion is tried.
  if (!rules || !suite.tls13 || secret.empty()) return std::nullopt;
  std::optional<std::vector<uint8_t>> key = tls::hkdfExpandLabel(suite, secret, rules->keyLabel, suite.keyLength);
  std::optional<std::vector<uint8_t>> iv = tls::hkdfExpandLabel(suite, secret, rules->ivLabel, IvLength);
  std::optional<std::vector<uint8_t>> headerKey =
      tls::hkdfExpandLabel(suite, secret, rules->headerKeyLabel, suite.keyLength);
  if (!key || !iv || !headerKey) return std::nullopt;
  return PacketKeys{suite, std::move(*key), std::move(*iv), std::move(*headerKey)};
}

std::optional<tls::Secret> nextPhaseSecret(uint32_t version, const tls::CipherSuite& suite, const tls::Secret& secret) {
  const std::optional<VersionRules> rules = versionRules(version);
  if (!rules || !suite.tls13 || secret.empty()) return std::nullopt;
  return tls::hkdfExpandLabel(suite, secret, rules->keyUpdateLabel, suite.hashLength());
}

}  // namespace quillix::quic
