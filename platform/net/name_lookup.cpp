/*
 * Resolves a host name with getaddrinfo, limited to IPv4, and writes the first result's address in
 * dotted form.
 */
#include "platform/net/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>

namespace quillix::net {

std::optional<std::string> resolveFirstIpv4(const std::string& hostName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) return std::nullopt;
  std::array<char, INET_ADDRSTRLEN> dotted{};
  const auto* address = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
  const bool converted = inet_ntop(AF_INET, &address->sin_addr, dotted.data(), dotted.size()) != nullptr;
  // Freed only after inet_ntop, because address points into the list, and before the check, so
  // both outcomes free it.
  freeaddrinfo(results);
  if (!converted) return std::nullopt;
  return std::string(dotted.data());
}

}  // namespace quillix::net
