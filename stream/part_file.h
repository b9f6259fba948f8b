#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillix::stream {

// One piece of a stream on its way to the disk. It is written under a temporary name and takes
// its own name only once every byte has been written and the file closed, so a part file that
// exists is always whole and a restart can keep it.
class PartFile {
 public:
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  // Opens the temporary file for `path`, emptied.
  bool open(const std::string& path);
  // Appends `bytes`; false when the file refused them, or when they would leave less than the
  // disk reserve free (then none of them is written).
  bool append(std::span<const uint8_t> bytes);
  // Closes the file and renames it to its own name; false when either failed.
  bool commit();
  // Removes the temporary file of a piece that failed.
  void discard();

  // True once an append of this piece stopped at the disk reserve.
  bool reserveReached() const { return reserveReached_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool reserveReached_ = false;
};

}  // namespace quillix::stream
