#include "quic/versions.h"

namespace quillix::quic {
namespace {

using namespace std::string_view_literals;

// Version 2 numbers the long packet types anew, so that middleboxes that learnt version 1's
// numbering do not take its packets for what they are not.
constexpr VersionRules Rules1{
    .version = Version1,
    .initialSalt = "\x38\x76\x2c\xf7\xf5\x59\x34\xb3\x4d\x17\x9a\xe6\xa4\xc8\x0c\xad\xcc\xbb\x7f\x0a"sv,
    .keyLabel = "quic key",
    .ivLabel = "quic iv",
    .headerKeyLabel = "quic hp",
    .keyUpdateLabel = "quic ku",
    .typeBits = {0b00, 0b01, 0b10, 0b11},
};

constexpr VersionRules Rules2{
    .version = Version2,
    .initialSalt = "\x0d\xed\xe3\xde\xf7\x00\xa6\xdb\x81\x93\x81\xbe\x6e\x26\x9d\xcb\xf9\xbd\x2e\xd9"sv,
    .keyLabel = "quicv2 key",
    .ivLabel = "quicv2 iv",
    .headerKeyLabel = "quicv2 hp",
    .keyUpdateLabel = "quicv2 ku",
    .typeBits = {0b01, 0b10, 0b11, 0b00},
};

}  // namespace

LongType VersionRules::typeOf(uint8_t firstByte) const {
  const uint8_t bits = (firstByte >> 4) & 0x03;
  for (uint8_t type = 0; type < 4; ++type) {
    if (typeBits[type] == bits) return static_cast<LongType>(type);
  }
  return LongType::Initial;  // every two-bit value has its type above
}

std::optional<VersionRules> versionRules(uint32_t version) {
  if (version == Version1) return Rules1;
  if (version == Version2) return Rules2;
  return std::nullopt;
}

}  // namespace quillix::quic
