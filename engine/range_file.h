#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/byte_ranges.h"
#include "engine/file_write_out.h"

namespace quillix {

// The file a download in ranges writes, open for the whole run of its thread: one descriptor, the
// file at its full length from the start (its holes take no room on the disk), each range written
// at its place through a writer of its own that gathers 128 KiB before writing out. `ranges()`
// names the bytes known to have reached the file and never more, as each write-out adds only what
// it wrote. The writers belong to the download thread; every open file can also be written out
// from another thread when the program quits (writeOutOpenFiles).
class RangeFile {
  // What one writer gathered, and where the first of it goes.
  struct Gathered {
    uint64_t next;
    std::vector<uint8_t> buffer;
    size_t pending = 0;
  };

 public:
  // Called with the whole ranges' text (ByteRanges::text) each time they change, under the
  // file's lock, so that calls come in order.
  using Publish = std::function<void(std::string wholeRanges)>;

  explicit RangeFile(Publish publish = {});
  RangeFile(const RangeFile&) = delete;
  RangeFile& operator=(const RangeFile&) = delete;
  ~RangeFile();

  // Opens the file emptied and sized to `total` bytes, none of them whole.
  bool create(const std::string& path, uint64_t total);
  // Opens the file an earlier run left, whose `whole` ranges of [0, total) hold its bytes, and
  // writes on into its holes. False when it cannot be opened or is not `total` bytes long: then
  // the download starts over with create.
  bool openToResume(const std::string& path, uint64_t total, ByteRanges whole);
  // Whether the disk still keeps its reserve free once every hole is written; when not,
  // reserveReached is set and failure says so.
  bool keepsDiskReserve();

  // Takes one range's bytes, one after the other from the offset it was made for. It writes out
  // what it gathered when it goes, and must go before its file does.
  class Writer {
   public:
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&&) = delete;
    ~Writer();

    // Takes `bytes` as the next of its range; false when they would reach beyond the file's
    // length, or when the file refused bytes written out to make room for them or the disk would
    // have kept less than its reserve free (then the bytes not written out stay gathered).
    bool write(std::span<const uint8_t> bytes);
    // Writes out the gathered bytes; false as for write.
    bool flush();
    // Where the next byte taken goes: the offset it was made for and every byte taken since.
    uint64_t end() const;

   private:
    friend class RangeFile;
    Writer(RangeFile& file, Gathered& gathered) : file_(&file), gathered_(&gathered) {}
    RangeFile* file_;
    Gathered* gathered_;
  };
  // A writer for the bytes from `offset` on.
  Writer writer(uint64_t offset);

  // Writes out every writer's bytes, has the file reach the disk and closes it; true only when
  // every byte of [0, total) is whole, the file is `total` bytes long and every step succeeded.
  // After a failed sync or close no range counts as whole any more.
  bool finish();

  ByteRanges ranges() const;
  uint64_t wholeBytes() const;
  // True once a write-out stopped at the disk reserve.
  bool reserveReached() const;
  // Why the last step that failed did: the file's error, or the disk's room at the reserve.
  std::string failure() const;

 private:
  bool writeOutLocked(Gathered& gathered);
  bool writeOutAllLocked();
  void setRangesLocked(ByteRanges ranges);
  // Every byte of [0, total) is whole and the file is as long.
  bool completeLocked();
  bool hasLengthLocked();
  bool fail(const char* what, int error = errno);

  mutable std::mutex lock_;
  Publish publish_;
  std::string path_;
  int fd_ = -1;
  uint64_t total_ = 0;
  ByteRanges ranges_;
  std::list<Gathered> gathered_;
  bool reserveReached_ = false;
  std::string failure_;
  OpenFileEntry openEntry_{[this] {
    std::lock_guard guard(lock_);
    writeOutAllLocked();
  }};
};

}  // namespace quillix
