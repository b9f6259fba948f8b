#pragma once

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/file_write_out.h"

namespace quillix {

// The file an HTTP download writes, open for the whole run of its thread. Writes are gathered in
// a buffer and written out in order, so the file always holds an unbroken first part of the body:
// `storedBytes` of them, the ones known to have reached it. Every open file can be written out
// from another thread when the program quits (writeOutOpenFiles).
class DownloadFile {
 public:
  DownloadFile() = default;
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  ~DownloadFile();

  // Opens the file, emptied; one opened before is closed first.
  bool create(const std::string& path);
  // Opens the file with what an earlier run stored in it and writes on after its end; its size,
  // or nothing when it cannot be opened.
  std::optional<int64_t> openToResume(const std::string& path);
  // Appends `bytes`; false when the file refused bytes written out to make room for them.
  bool write(std::span<const uint8_t> bytes);
  // Writes out the gathered bytes; false when the file refused some of them, or when they would
  // leave less than the disk reserve free (then none of them is written).
  bool flush();
  // Keeps the first `length` bytes, drops whatever was not written out and writes on from there.
  // Opens the file again when a failed finish closed it.
  bool resumeAt(int64_t length);
  // Writes out what was gathered and makes the file `length` bytes long, the bytes after the ones
  // stored left as a hole, for the rest of the download to come in ranges.
  bool extendTo(int64_t length);
  // Writes out the rest, has it reach the disk and closes the file; true only when every step
  // succeeded. After a failed sync or close no byte counts as stored any more.
  bool finish();

  int64_t storedBytes() const;
  // True once a flush stopped at the disk reserve.
  bool reserveReached() const;
  // Why the last step that failed did: the file's error, or the disk's room at the reserve.
  std::string failure() const;

 private:
  bool flushLocked();

  mutable std::mutex lock_;
  std::string path_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  size_t pending_ = 0;
  int64_t stored_ = 0;
  bool reserveReached_ = false;
  std::string failure_;
  OpenFileEntry openEntry_{[this] { flush(); }};

  bool fail(const char* what, int error = errno);
};

}  // namespace quillix
