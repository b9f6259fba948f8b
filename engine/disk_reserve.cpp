#include "engine/disk_reserve.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>

namespace quillix {
namespace {

std::atomic<uint64_t> reserve{DiskReserveBytes};

}  // namespace

void setDiskReserve(uint64_t bytes) { reserve.store(bytes, std::memory_order_relaxed); }

bool keepsDiskReserve(int fd, uint64_t bytes) {
  const uint64_t kept = reserve.load(std::memory_order_relaxed);
  struct statvfs space {};
  if (kept == 0 || fstatvfs(fd, &space) != 0) return true;
  // Root may also write into the blocks kept back for it.
  const uint64_t blocks = geteuid() == 0 ? space.f_bfree : space.f_bavail;
  const uint64_t free = blocks * space.f_frsize;
  return free >= bytes && free - bytes >= kept;
}

}  // namespace quillix
