#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillix {

// The file an HTTP download writes, open for the whole run of its thread. Writes are gathered in
// a buffer and written out in order, so the file always holds an unbroken first part of the body:
// `storedBytes` of them, the ones known to have reached it.
class DownloadFile {
 public:
  DownloadFile() = default;
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  ~DownloadFile();

  // Opens the file, emptied.
  bool create(const std::string& path);
  // Appends `bytes`; false when the file refused bytes written out to make room for them.
  bool write(std::span<const uint8_t> bytes);
  // Writes out the gathered bytes; false when the file refused some of them, or when they would
  // leave less than the disk reserve free (then none of them is written).
  bool flush();
  // Keeps the first `length` bytes, drops whatever was not written out and writes on from there.
  // Opens the file again when a failed finish closed it.
  bool resumeAt(int64_t length);
  // Writes out the rest, has it reach the disk and closes the file; true only when every step
  // succeeded. After a failed sync or close no byte counts as stored any more.
  bool finish();

  int64_t storedBytes() const { return stored_; }
  // True once a flush stopped at the disk reserve.
  bool reserveReached() const { return reserveReached_; }
  // Why the last step that failed did: the file's error, or the disk's room at the reserve.
  const std::string& failure() const { return failure_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  size_t pending_ = 0;
  int64_t stored_ = 0;
  bool reserveReached_ = false;
  std::string failure_;

  bool fail(const char* what);
};

}  // namespace quillix
