/*
 * Writes an FLV file through a stdio stream opened at construction, counts the bytes that reached
 * it, and in finish sets the header's type flags before closing.
 */
#include "rtmp/flv_file_writer.h"

#include "rtmp/flv_format.h"

namespace quillix::rtmp {

FlvFileWriter::FlvFileWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}

FlvFileWriter::~FlvFileWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool FlvFileWriter::write(std::span<const uint8_t> bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return false;
  written_ += bytes.size();
  return true;
}

bool FlvFileWriter::finish(uint8_t typeFlags) {
  if (file_ == nullptr) return true;
  // When the seek fails, the flags stay as written, but the file is still closed.
  if (written_ > 0 && std::fseek(file_, FlvTypeFlagsOffset, SEEK_SET) == 0) std::fputc(typeFlags, file_);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return closed;
}

}  // namespace quillix::rtmp
