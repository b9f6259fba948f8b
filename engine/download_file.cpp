#include "engine/download_file.h"

#include <unistd.h>

namespace quillix {
namespace {

constexpr size_t WriteBufferSize = size_t{256} * 1024;

}  // namespace

bool DownloadFile::create(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  // The C library would pick a small buffer of its own; downloads write in larger pieces.
  buffer_.resize(WriteBufferSize);
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  return true;
}

bool DownloadFile::write(std::span<const uint8_t> bytes) {
  return file_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

bool DownloadFile::truncateTo(int64_t length) {
  return file_ != nullptr && std::fflush(file_) == 0 && ftruncate(fileno(file_), length) == 0 &&
         fseeko(file_, length, SEEK_SET) == 0;
}

void DownloadFile::close() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace quillix
