#pragma once

#include <optional>
#include <string>

namespace quillix::net {

// The first IPv4 address of a host name in dotted form ("10.0.0.7"); nothing when the name does
// not resolve.
std::optional<std::string> resolveFirstIpv4(const std::string& hostName);

}  // namespace quillix::net
