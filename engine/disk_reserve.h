#pragma once

#include <cstdint>

namespace quillix {

// A download stops as failed when its disk would keep less than this free, so that an endless
// answer cannot fill the disk that other jobs and programs write to.
inline constexpr uint64_t DiskReserveBytes = uint64_t{1} << 30;

// Tests on a small disk set a smaller reserve, or 0 to let the disk fill up; the program keeps
// DiskReserveBytes.
void setDiskReserve(uint64_t bytes);

// Whether the file system that holds the open file `fd` still keeps the reserve free once
// `bytes` more are written to it. A file system that cannot be asked counts as having room.
bool keepsDiskReserve(int fd, uint64_t bytes);

}  // namespace quillix
