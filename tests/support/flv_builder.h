#pragma once

#include <cstdint>
#include <string>

namespace quillix::test {

// Builds FLV files tag by tag: the header, then each tag followed by its previous-tag size.
class FlvBuilder {
 public:
  static constexpr uint8_t Mp3SoundHeader = 0x2F;  // MP3, 44 kHz, 16 bit, stereo

  explicit FlvBuilder(uint32_t headerSize = 9) {
    bytes_ = std::string("FLV\x01\x05", 5);
    appendBigEndian(headerSize, 4);
    bytes_.append(headerSize > 9 ? headerSize - 9 : 0, '\0');
    appendBigEndian(0, 4);
  }

  FlvBuilder& tag(uint8_t type, const std::string& data) {
    const size_t start = bytes_.size();
    bytes_ += static_cast<char>(type);
    appendBigEndian(static_cast<uint32_t>(data.size()), 3);
    appendBigEndian(timestamp_, 3);
    bytes_ += static_cast<char>(timestamp_ >> 24);
    appendBigEndian(0, 3);
    bytes_ += data;
    appendBigEndian(static_cast<uint32_t>(bytes_.size() - start), 4);
    timestamp_ += 26;
    return *this;
  }
  FlvBuilder& audio(const std::string& payload) { return tag(8, static_cast<char>(Mp3SoundHeader) + payload); }
  // A video tag of this codec: the frame type (key frame) in the high nibble, the codec below.
  FlvBuilder& video(uint8_t codec, const std::string& frame = std::string(40, '\x5A')) {
    return tag(9, static_cast<char>(0x10 | codec) + frame);
  }
  FlvBuilder& script(const std::string& data) { return tag(18, data); }

  const std::string& bytes() const { return bytes_; }

 private:
  void appendBigEndian(uint32_t value, int count) {
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8) bytes_ += static_cast<char>((value >> shift) & 0xFF);
  }

  std::string bytes_;
  uint32_t timestamp_ = 0;
};

}  // namespace quillix::test
