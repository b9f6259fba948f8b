#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quillix::net {

// A connected, bidirectional byte stream. The TCP implementation is below; tests and fuzz
// targets supply their own.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Bytes received (at least 1), 0 when the peer has closed, -1 on an error or when the
  // receive time-out has passed.
  virtual ptrdiff_t receive(std::span<uint8_t> into) = 0;
  // Bytes sent, or -1 on an error.
  virtual ptrdiff_t send(std::span<const uint8_t> bytes) = 0;
  // From now on a receive or a send that waits longer than this fails.
  virtual bool setTimeoutMs(int milliseconds) = 0;
};

// True when `host` is an IPv4 address in dotted-quad form.
bool isDottedQuad(const std::string& host);

// Opens a TCP connection to an IPv4 address in dotted-quad form; nothing when that fails or
// takes longer than `timeoutMs`. Receives and sends then wait up to `timeoutMs` too, until
// another time-out is set.
std::unique_ptr<ByteStream> connectTcp(const std::string& ipv4, uint16_t port, int timeoutMs);

}  // namespace quillix::net
