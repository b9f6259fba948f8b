#include "companion/framing.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace quillix::companion {
namespace {

constexpr size_t LengthBytes = sizeof(uint32_t);
constexpr size_t DiscardChunk = 64 * 1024;

// Reads exactly `buffer.size()` bytes; false when the stream ends first.
bool readExactly(ByteSource& source, std::span<uint8_t> buffer) {
  while (!buffer.empty()) {
    const size_t count = source.read(buffer);
    if (count == 0) return false;
    buffer = buffer.subspan(count);
  }
  return true;
}

// An oversized message is read through without keeping it, so that the next one can be read.
bool discard(ByteSource& source, uint64_t length) {
  std::array<uint8_t, DiscardChunk> scratch{};
  while (length > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, scratch.size()));
    if (!readExactly(source, std::span(scratch).first(piece))) return false;
    length -= piece;
  }
  return true;
}

}  // namespace

size_t DescriptorSource::read(std::span<uint8_t> buffer) {
  for (;;) {
    const ssize_t count = ::read(descriptor_, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) return 0;
  }
}

size_t DeadlineSource::read(std::span<uint8_t> buffer) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd readable{descriptor_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    const ssize_t count = ::read(descriptor_, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) return 0;
  }
}

size_t MemorySource::read(std::span<uint8_t> buffer) {
  const size_t count = std::min(buffer.size(), bytes_.size());
  std::copy_n(bytes_.begin(), count, buffer.begin());
  bytes_ = bytes_.subspan(count);
  return count;
}

FrameResult readFrame(ByteSource& source, std::string& message) {
  std::array<uint8_t, LengthBytes> lengthBytes{};
  const size_t first = source.read(lengthBytes);
  if (first == 0) return FrameResult::End;
  if (!readExactly(source, std::span(lengthBytes).subspan(first))) return FrameResult::Truncated;
  uint32_t length = 0;
  std::memcpy(&length, lengthBytes.data(), LengthBytes);
  if (length > MaxMessageBytes) return discard(source, length) ? FrameResult::TooLarge : FrameResult::Truncated;
  message.assign(length, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(message.data());
  return readExactly(source, std::span(bytes, length)) ? FrameResult::Message : FrameResult::Truncated;
}

std::string frame(std::string_view message) {
  if (message.size() > MaxMessageBytes) return {};
  const auto length = static_cast<uint32_t>(message.size());
  std::string framed(LengthBytes, '\0');
  std::memcpy(framed.data(), &length, LengthBytes);
  framed.append(message);
  return framed;
}

bool writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    // A peer that has gone must not end the process with SIGPIPE; a pipe (standard output) is
    // written to as a file.
    ssize_t count = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == ENOTSOCK) count = ::write(descriptor, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

}  // namespace quillix::companion
