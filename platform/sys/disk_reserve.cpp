#include "platform/sys/disk_reserve.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "base/size_text.h"

namespace quillix::sys {
namespace {

std::atomic<uint64_t> atMostBytes{ProductDiskReserve.atMostBytes};
std::atomic<uint32_t> percentOfDisk{ProductDiskReserve.percentOfDisk};

}  // namespace

uint64_t reservedBytes(DiskReserve reserve, uint64_t diskBytes) {
  // Dividing first cannot overflow for any disk size; the bytes it rounds away do not matter.
  const uint64_t share = diskBytes / 100 * reserve.percentOfDisk + diskBytes % 100 * reserve.percentOfDisk / 100;
  return std::min(reserve.atMostBytes, share);
}

void setDiskReserve(DiskReserve reserve) {
  atMostBytes.store(reserve.atMostBytes, std::memory_order_relaxed);
  percentOfDisk.store(reserve.percentOfDisk, std::memory_order_relaxed);
}

std::optional<DiskRoom> diskRoom(int fd) {
  const DiskReserve reserve{atMostBytes.load(std::memory_order_relaxed), percentOfDisk.load(std::memory_order_relaxed)};
  struct statvfs space {};
  if (reserve.atMostBytes == 0 || fstatvfs(fd, &space) != 0) return std::nullopt;
  // Root may also write into the blocks kept back for it.
  const uint64_t blocks = geteuid() == 0 ? space.f_bfree : space.f_bavail;
  return DiskRoom{blocks * space.f_frsize, reservedBytes(reserve, uint64_t{space.f_blocks} * space.f_frsize)};
}

std::string diskFullText(int fd) {
  const std::optional<DiskRoom> room = diskRoom(fd);
  if (!room) return "disk full";
  return "disk full: " + sizeText(room->freeBytes) + " free, " + sizeText(room->keptBytes) + " must stay free";
}

bool keepsDiskReserve(int fd, uint64_t bytes) {
  const std::optional<DiskRoom> room = diskRoom(fd);
  return !room || (room->freeBytes >= bytes && room->freeBytes - bytes >= room->keptBytes);
}

}  // namespace quillix::sys
