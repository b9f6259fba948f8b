#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace quillix {

// The file a download writes, open for the whole run of its thread. Writes are buffered; the
// bytes reach the disk in order, and all of them by the time the file is closed.
class DownloadFile {
 public:
  DownloadFile() = default;
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  ~DownloadFile() { close(); }

  // Creates the file or empties an existing one.
  bool create(const std::string& path);
  // Appends all of `bytes`; false when the disk refused them.
  bool write(std::span<const uint8_t> bytes);
  // Keeps only the first `length` bytes and writes on from there, so that the file holds exactly
  // the bytes a download has counted, whatever an interrupted write left behind.
  bool truncateTo(int64_t length);
  // Flushes and closes; errors are ignored because nothing can be done about them at this point.
  void close();

 private:
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
};

}  // namespace quillix
