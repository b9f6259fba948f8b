/*
 * Answers whether an address belongs to one of this machine's network devices. The device
 * addresses are read with getifaddrs into one process-wide cache behind a mutex, and read again
 * only after RereadAfterMs. An IPv4-mapped IPv6 address is first turned into its IPv4 form, so it
 * compares equal to the IPv4 entry read from the device. addressText writes either version in its
 * usual form.
 */
#include "platform/net/own_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sys/time_service.h"

namespace quillix::net {
namespace {

constexpr int64_t RereadAfterMs = 1000;
// The first twelve bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
constexpr std::array<uint8_t, 12> MappedIpv4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

IpAddress withoutIpv4Mapping(const IpAddress& address) {
  if (address.version != 6 || !std::equal(MappedIpv4Prefix.begin(), MappedIpv4Prefix.end(), address.bytes.begin())) {
    return address;
  }
  IpAddress ipv4{{}, 4};
  // The last four bytes become the IPv4 address. Bytes 4 to 15 stay zero, as in
  // readDeviceAddresses, so the defaulted == matches the device entry.
  std::copy_n(address.bytes.begin() + MappedIpv4Prefix.size(), 4, ipv4.bytes.begin());
  return ipv4;
}

std::vector<IpAddress> readDeviceAddresses() {
  std::vector<IpAddress> found;
  ifaddrs* devices = nullptr;
  // If getifaddrs fails, the list is empty and no address counts as own until the next reading.
  if (getifaddrs(&devices) != 0) return found;
  for (const ifaddrs* device = devices; device != nullptr; device = device->ifa_next) {
    const sockaddr* address = device->ifa_addr;
    if (address == nullptr) continue;
    IpAddress own;
    if (address->sa_family == AF_INET) {
      own.version = 4;
      std::memcpy(own.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
      own.version = 6;
      std::memcpy(own.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    } else {
      // Devices whose address is neither IPv4 nor IPv6 (link-layer entries, for example) are
      // skipped.
      continue;
    }
    found.push_back(own);
  }
  freeifaddrs(devices);
  return found;
}

// The addresses last read, shared by every capture thread; never destroyed, as threads may still
// ask while the process exits.
struct OwnAddresses {
  std::mutex lock;
  std::vector<IpAddress> addresses;
  int64_t readAtMs = 0;
  bool read = false;
};

OwnAddresses& ownAddresses() {
  static auto* shared = new OwnAddresses();
  return *shared;
}

bool holds(const std::vector<IpAddress>& addresses, const IpAddress& address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace

std::string addressText(const IpAddress& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  const int family = address.version == 4 ? AF_INET : AF_INET6;
  // An unknown version, or a failed conversion, gives empty text.
  if (address.version == 0 || inet_ntop(family, address.bytes.data(), text.data(), text.size()) == nullptr) return {};
  return text.data();
}

bool isOwnAddress(const IpAddress& address) {
  const IpAddress wanted = withoutIpv4Mapping(address);
  if (wanted.version == 0) return false;
  OwnAddresses& own = ownAddresses();
  const std::lock_guard guard(own.lock);
  const int64_t now = sys::tickMs();
  // The first call always reads. After that the cache is used until 1000 ms have passed: read at
  // 5000, asked at 5999 uses the cache, asked at 6000 reads again. Reading under the lock makes
  // concurrent callers wait for that single reading.
  if (!own.read || now - own.readAtMs >= RereadAfterMs) {
    own.addresses = readDeviceAddresses();
    own.readAtMs = now;
    own.read = true;
  }
  return holds(own.addresses, wanted);
}

}  // namespace quillix::net
