#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillix::quic {

inline constexpr uint32_t Version1 = 0x00000001;  // RFC 9000
inline constexpr uint32_t Version2 = 0x6b3343cf;  // RFC 9369

enum class LongType : uint8_t { Initial, ZeroRtt, Handshake, Retry };

// What differs between the versions that are read: the numbering of long packet types, the salt
// of the Initial secrets and the labels of the key schedule ("quic key" against "quicv2 key"...).
struct VersionRules {
  uint32_t version = 0;
  std::string_view initialSalt;  // 20 bytes
  std::string_view keyLabel;
  std::string_view ivLabel;
  std::string_view headerKeyLabel;
  std::string_view keyUpdateLabel;
  uint8_t typeBits[4] = {};  // the two type bits of the first byte, by LongType

  LongType typeOf(uint8_t firstByte) const;
};

// The rules of version 1 or 2; nothing for any other version.
std::optional<VersionRules> versionRules(uint32_t version);

}  // namespace quillix::quic
