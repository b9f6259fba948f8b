#include "engine/download_file.h"

#include <unistd.h>

namespace quillix {
namespace {

constexpr size_t WriteBufferSize = 64 * 1024;

}  // namespace

bool DownloadFile::create(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  std::setvbuf(file_, nullptr, _IOFBF, WriteBufferSize);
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
