#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quillix {

// What one write-out of gathered bytes did.
struct WriteOut {
  // The bytes that reached the file, from the first on.
  size_t written = 0;
  // Set when none was written because the disk would then keep less than its reserve free.
  bool reserveReached = false;
  // The system's error of the write that failed; 0 when none did.
  int error = 0;
};

// Writes `bytes` at `offset` of the open file `fd` as far as the file takes them: a write the
// system cuts short goes on after the bytes it took, and an interrupted one is made again. None is
// written when they would leave the disk less than its reserve free.
WriteOut writeOut(int fd, std::span<const uint8_t> bytes, uint64_t offset);

// Keeps an open download file, from its construction to its destruction, among those a quit
// writes out (writeOutOpenFiles) with `writeOutFile`, which takes the file's own lock. Declared as
// the file's last member, it leaves the list before the rest of the file goes.
class OpenFileEntry {
 public:
  explicit OpenFileEntry(std::function<void()> writeOutFile);
  OpenFileEntry(const OpenFileEntry&) = delete;
  OpenFileEntry& operator=(const OpenFileEntry&) = delete;
  ~OpenFileEntry();

 private:
  friend void writeOutOpenFiles();
  std::function<void()> writeOutFile_;
};

// Writes out what every open download file gathered, for a quit.
void writeOutOpenFiles();

}  // namespace quillix
