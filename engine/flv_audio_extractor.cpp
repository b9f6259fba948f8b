#include "engine/flv_audio_extractor.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "engine/folders.h"
#include "rtmp/flv_format.h"

namespace quillix {
namespace {

constexpr size_t CopyChunk = 64 * 1024;

uint32_t bigEndian(std::span<const uint8_t> bytes) {
  uint32_t value = 0;
  for (const uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

// Reads the source at absolute offsets; every read either fills its buffer from bytes the file
// holds or fails without side effects.
class FlvSource {
 public:
  explicit FlvSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    if (file_ != nullptr && fseeko(file_, 0, SEEK_END) == 0) {
      const off_t end = ftello(file_);
      length_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
  }
  ~FlvSource() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FlvSource(const FlvSource&) = delete;
  FlvSource& operator=(const FlvSource&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  uint64_t length() const { return length_; }
  bool holds(uint64_t offset, uint64_t count) const { return offset <= length_ && count <= length_ - offset; }

  bool read(uint64_t offset, std::span<uint8_t> into) {
    if (!holds(offset, into.size()) || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(into.data(), 1, into.size(), file_) == into.size();
  }

  // Copies `count` bytes from `offset` to `out` through a fixed buffer.
  bool copyTo(uint64_t offset, uint64_t count, std::FILE* out) {
    if (!holds(offset, count) || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    std::array<uint8_t, CopyChunk> buffer;
    while (count > 0) {
      const size_t chunk = count < buffer.size() ? static_cast<size_t>(count) : buffer.size();
      if (std::fread(buffer.data(), 1, chunk, file_) != chunk) return false;
      if (std::fwrite(buffer.data(), 1, chunk, out) != chunk) return false;
      count -= chunk;
    }
    return true;
  }

 private:
  std::FILE* file_;
  uint64_t length_ = 0;
};

// The extracted sound: open while copying is on, closed as soon as it stops.
class Mp3Output {
 public:
  explicit Mp3Output(std::string path) : path_(std::move(path)) {}
  ~Mp3Output() { stop(); }
  Mp3Output(const Mp3Output&) = delete;
  Mp3Output& operator=(const Mp3Output&) = delete;

  bool copying() const { return file_ != nullptr; }
  // Creates the file anew (an earlier, stopped extraction is discarded).
  bool start() {
    file_ = std::fopen(path_.c_str(), "wb");
    return file_ != nullptr;
  }
  // Closes the file; false when the last writes did not reach it.
  bool stop() {
    if (file_ == nullptr) return true;
    const bool flushed = std::fclose(file_) == 0;
    file_ = nullptr;
    return flushed;
  }
  std::FILE* file() const { return file_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

struct TagHeader {
  uint8_t type;
  uint32_t dataSize;
};

TagHeader parseTagHeader(std::span<const uint8_t, rtmp::FlvTagHeaderSize> bytes) {
  return {bytes[0], bigEndian(bytes.subspan(1, 3))};
}

// Offset of the first tag: the FLV header names its own size, and the first previous-tag size
// follows it. Empty when the file is too short to say.
std::optional<uint64_t> firstTagOffset(FlvSource& source) {
  std::array<uint8_t, rtmp::FlvHeaderSize> header;
  if (!source.read(0, header)) return std::nullopt;
  return uint64_t{bigEndian(std::span(header).subspan(rtmp::FlvHeaderSizeOffset, 4))} + rtmp::FlvPreviousTagSizeBytes;
}

}  // namespace

bool copyVp6Audio(const std::string& flvPath, const std::string& mp3Path) {
  FlvSource source(flvPath);
  if (!source.isOpen()) return false;
  const std::optional<uint64_t> start = firstTagOffset(source);
  if (!start) return false;
  Mp3Output mp3(mp3Path);
  std::array<uint8_t, rtmp::FlvTagHeaderSize> headerBytes;
  for (uint64_t position = *start; position < source.length();) {
    if (!source.read(position, headerBytes)) break;
    const TagHeader tag = parseTagHeader(headerBytes);
    const uint64_t dataOffset = position + rtmp::FlvTagHeaderSize;
    if (!source.holds(dataOffset, tag.dataSize)) break;
    if (tag.dataSize > 0) {
      std::array<uint8_t, 1> firstByte{};
      if (!source.read(dataOffset, firstByte)) break;
      if (tag.type == rtmp::FlvAudioTag && mp3.copying() &&
          !source.copyTo(dataOffset + 1, tag.dataSize - 1, mp3.file())) {
        mp3.stop();
        return false;
      }
      if (tag.type == rtmp::FlvVideoTag) {
        const uint8_t codec = firstByte[0] & rtmp::FlvVideoCodecMask;
        if (codec == rtmp::FlvSorensonH263) {
          mp3.stop();
        } else if ((codec == rtmp::FlvOn2Vp6 || codec == rtmp::FlvOn2Vp6Alpha) && !mp3.copying() && !mp3.start()) {
          return false;
        }
      }
    }
    position = dataOffset + tag.dataSize + rtmp::FlvPreviousTagSizeBytes;
  }
  return mp3.copying() && mp3.stop();
}

std::string ExtractedAudioPath() { return ProgramFolder + "video/_fenc09f.mp3"; }

MuteMode ExtractFlvAudio(const std::string& sourcePath) {
  return copyVp6Audio(sourcePath, ExtractedAudioPath()) ? Mute : KeepAudio;
}

}  // namespace quillix
