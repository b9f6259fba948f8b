#include "platform/net/tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quillix::net {
namespace {

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(int descriptor) : descriptor_(descriptor) {}
  ~TcpStream() override { ::close(descriptor_); }
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  ptrdiff_t receive(std::span<uint8_t> into) override {
    for (;;) {
      const ssize_t got = ::recv(descriptor_, into.data(), into.size(), 0);
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }

  // A peer that has gone away must fail the send, not end the process with SIGPIPE.
  ptrdiff_t send(std::span<const uint8_t> bytes) override {
    for (;;) {
      const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent >= 0) return sent;
      if (errno != EINTR) return -1;
    }
  }

  bool setTimeoutMs(int milliseconds) override {
    timeval timeout{};
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
           setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
  }

 private:
  int descriptor_;
};

// A connection attempt to an address that never answers would otherwise wait as long as the
// kernel retries, minutes; the socket connects without blocking and the wait is bounded here.
bool connectWithin(int descriptor, const sockaddr_in& address, int timeoutMs) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd writable{descriptor, POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&writable, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    if (ready != 1 || getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  return fcntl(descriptor, F_SETFL, flags) == 0;
}

}  // namespace

bool isDottedQuad(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

std::unique_ptr<ByteStream> connectTcp(const std::string& ipv4, uint16_t port, int timeoutMs) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) return nullptr;
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return nullptr;
  if (!connectWithin(descriptor, address, timeoutMs)) {
    ::close(descriptor);
    return nullptr;
  }
  // Commands and their answers are small; sending them at once keeps the session quick.
  const int on = 1;
  setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto stream = std::make_unique<TcpStream>(descriptor);
  stream->setTimeoutMs(timeoutMs);
  return stream;
}

}  // namespace quillix::net
