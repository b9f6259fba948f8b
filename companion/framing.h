#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillix::companion {

// The browser takes at most 1 MiB from a host; messages the other way are held to the same bound,
// which is far above any request a page makes, so that a broken or hostile sender cannot make the
// host or the program allocate gigabytes.
inline constexpr size_t MaxMessageBytes = size_t{1} << 20;

// Where the bytes of a framed stream come from: a descriptor, or memory in tests and fuzzing.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills part of `buffer` and returns the count, 0 at the end of the stream or on an error.
  virtual size_t read(std::span<uint8_t> buffer) = 0;
};

class DescriptorSource : public ByteSource {
 public:
  explicit DescriptorSource(int descriptor) : descriptor_(descriptor) {}
  size_t read(std::span<uint8_t> buffer) override;

 private:
  int descriptor_;
};

// Reads from a descriptor until a deadline, whatever each read waits: a peer that trickles its
// bytes cannot stretch one message past it. Reads after the deadline end the stream.
class DeadlineSource : public ByteSource {
 public:
  DeadlineSource(int descriptor, std::chrono::milliseconds limit)
      : descriptor_(descriptor), deadline_(std::chrono::steady_clock::now() + limit) {}
  size_t read(std::span<uint8_t> buffer) override;

 private:
  int descriptor_;
  std::chrono::steady_clock::time_point deadline_;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t read(std::span<uint8_t> buffer) override;

 private:
  std::span<const uint8_t> bytes_;
};

enum class FrameResult {
  Message,    // a whole message is in `message`
  End,        // the stream ended cleanly between two messages
  Truncated,  // the stream ended inside a length or a message
  TooLarge,   // the length was above MaxMessageBytes; its bytes were read and dropped
};

// Reads one message: a 32-bit length in the machine's byte order, then that many bytes.
FrameResult readFrame(ByteSource& source, std::string& message);

// The length and the bytes, ready to write; empty when the message is above MaxMessageBytes.
std::string frame(std::string_view message);

// Writes all of `bytes` to the descriptor; false when it cannot.
bool writeAll(int descriptor, std::string_view bytes);

}  // namespace quillix::companion
