#include "stream/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/sys/disk_reserve.h"

namespace quillix::stream {
namespace {

std::string temporaryName(const std::string& path) { return path + ".tmp"; }

}  // namespace

PartFile::~PartFile() { discard(); }

bool PartFile::open(const std::string& path) {
  discard();
  path_ = path;
  reserveReached_ = false;
  fd_ = ::open(temporaryName(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool PartFile::append(std::span<const uint8_t> bytes) {
  if (fd_ >= 0 && !bytes.empty() && !sys::keepsDiskReserve(fd_, bytes.size())) {
    reserveReached_ = true;
    return false;
  }
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return true;
}

// A part only has to outlast a failed attempt of this run, never the machine, so it is not synced:
// a sync would hold every other transfer of the fetch for as long as the disk takes.
bool PartFile::commit() {
  if (fd_ < 0) return false;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!closed || std::rename(temporaryName(path_).c_str(), path_.c_str()) != 0) {
    ::unlink(temporaryName(path_).c_str());
    return false;
  }
  path_.clear();
  return true;
}

void PartFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(temporaryName(path_).c_str());
  path_.clear();
}

}  // namespace quillix::stream
