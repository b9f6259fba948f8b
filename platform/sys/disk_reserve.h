#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillix::sys {

// How much of a disk a download leaves free: a share of the file system's size, but never more
// than a fixed amount. The share lets a small disk be used at all, the cap keeps a large one from
// holding back many gigabytes.
struct DiskReserve {
  uint64_t atMostBytes;
  uint32_t percentOfDisk;
};

// A download stops as failed when its disk would keep less than this free, so that an endless
// answer cannot fill the disk that other jobs and programs write to.
inline constexpr DiskReserve ProductDiskReserve{uint64_t{1} << 30, 5};

// The bytes `reserve` keeps free on a file system of `diskBytes`.
uint64_t reservedBytes(DiskReserve reserve, uint64_t diskBytes);

// Tests on a small disk set a reserve of their own ({0, 0} lets the disk fill up); the program
// keeps ProductDiskReserve.
void setDiskReserve(DiskReserve reserve);

// The room on the file system that holds the open file `fd`: what is free to the caller and what
// the reserve keeps of it. Nothing when the file system cannot be asked or no reserve is kept.
struct DiskRoom {
  uint64_t freeBytes;
  uint64_t keptBytes;
};
std::optional<DiskRoom> diskRoom(int fd);

// "disk full: <free> free, <kept> must stay free" for the file system that holds `fd`, in words.
std::string diskFullText(int fd);

// Whether the file system that holds the open file `fd` still keeps the reserve free once
// `bytes` more are written to it. A file system that cannot be asked counts as having room.
bool keepsDiskReserve(int fd, uint64_t bytes);

}  // namespace quillix::sys
