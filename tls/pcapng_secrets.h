#pragma once

#include <optional>
#include <string>

namespace quillix::tls {

// The TLS key log text of every Decryption Secrets Block in a pcapng capture file, in file order;
// empty for a pcap file, a pcapng without such blocks, or what is not a regular file (a pipe is
// left unread for the capture reader). Nothing when the file cannot be read.
std::optional<std::string> captureFileSecrets(const std::string& fileName);

}  // namespace quillix::tls
