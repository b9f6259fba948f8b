#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillix::net {

// An IPv4 address in the first four bytes, or an IPv6 address.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};
  uint8_t version = 0;  // 4 or 6; 0 when the address is not known

  bool operator==(const IpAddress&) const = default;
};

// The address as it is written: "10.0.0.5", "fd00::5"; empty when it is not known.
std::string addressText(const IpAddress& address);

// Whether one of this machine's network devices has the address now (an IPv4 address written as
// an IPv4-mapped IPv6 address counts as itself). The devices' addresses are read again when they
// were read more than a second ago, so that an address a device gains or loses counts within a
// second, and a flood of questions costs one reading a second.
bool isOwnAddress(const IpAddress& address);

}  // namespace quillix::net
