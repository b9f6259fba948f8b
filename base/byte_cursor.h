#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillix::base {

// Reads big-endian values out of untrusted bytes. Every read checks what remains first; a read
// that does not fit returns nothing and leaves the cursor where it was.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t offset() const { return offset_; }
  size_t remaining() const { return bytes_.size() - offset_; }
  std::span<const uint8_t> rest() const { return bytes_.subspan(offset_); }

  bool skip(size_t count) {
    if (count > remaining()) return false;
    offset_ += count;
    return true;
  }

  std::optional<std::span<const uint8_t>> readBytes(size_t count) {
    if (count > remaining()) return std::nullopt;
    const auto taken = bytes_.subspan(offset_, count);
    offset_ += count;
    return taken;
  }

  std::optional<uint8_t> readByte() { return readBigEndian<uint8_t>(1); }
  std::optional<uint16_t> readInt16() { return readBigEndian<uint16_t>(2); }
  std::optional<uint32_t> readInt24() { return readBigEndian<uint32_t>(3); }
  std::optional<uint32_t> readInt32() { return readBigEndian<uint32_t>(4); }

  // An 8-byte IEEE-754 double, most significant byte first.
  std::optional<double> readNumber() {
    const auto bits = readBigEndian<uint64_t>(8);
    if (!bits) return std::nullopt;
    double value;
    std::memcpy(&value, &*bits, sizeof value);
    return value;
  }

  // One line of text without its LF or CRLF ending; the last line may end without one. A line longer
  // than `maxLength` is not read, so that a text of one endless line is refused after `maxLength`
  // bytes rather than after all of it.
  enum class Line : uint8_t { Read, End, TooLong };
  Line readLine(size_t maxLength, std::string_view& line) {
    if (remaining() == 0) return Line::End;
    const size_t window = std::min(remaining(), maxLength + 2);
    const auto* start = reinterpret_cast<const char*>(bytes_.data() + offset_);
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', window));
    if (!newline && window < remaining()) return Line::TooLong;
    const size_t taken = newline ? static_cast<size_t>(newline - start) + 1 : window;
    size_t length = newline ? taken - 1 : taken;
    if (length > 0 && start[length - 1] == '\r') --length;
    if (length > maxLength) return Line::TooLong;
    offset_ += taken;
    line = std::string_view(start, length);
    return Line::Read;
  }

  // A 16-bit length followed by that many bytes.
  std::optional<std::string> readString() {
    const size_t start = offset_;
    const auto length = readInt16();
    if (!length) return std::nullopt;
    const auto text = readBytes(*length);
    if (!text) {
      offset_ = start;
      return std::nullopt;
    }
    return std::string(text->begin(), text->end());
  }

 private:
  template <typename T>
  std::optional<T> readBigEndian(size_t width) {
    if (width > remaining()) return std::nullopt;
    T value = 0;
    for (size_t i = 0; i < width; ++i) value = static_cast<T>((value << 8) | bytes_[offset_ + i]);
    offset_ += width;
    return value;
  }

  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
};

}  // namespace quillix::base
