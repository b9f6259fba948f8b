#include "engine/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sys/disk_reserve.h"

namespace quillix {
namespace {

constexpr size_t WriteBufferSize = size_t{256} * 1024;

}  // namespace

// Records the system's reason for the step that just failed.
bool DownloadFile::fail(const char* what, int error) {
  failure_ = std::string(what) + " " + path_ + ": " + std::strerror(error);
  return false;
}

// A quit's write-out may still reach the file until its entry goes, after this: it finds it closed.
DownloadFile::~DownloadFile() {
  std::lock_guard guard(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool DownloadFile::create(const std::string& path) {
  std::lock_guard guard(lock_);
  // A file opened to resume whose kept bytes do not fit is opened again, emptied.
  if (fd_ >= 0) ::close(fd_);
  pending_ = 0;
  stored_ = 0;
  path_ = path;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  buffer_.resize(WriteBufferSize);
  return fd_ >= 0 || fail("cannot create");
}

std::optional<int64_t> DownloadFile::openToResume(const std::string& path) {
  std::lock_guard guard(lock_);
  path_ = path;
  fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  buffer_.resize(WriteBufferSize);
  const off_t end = fd_ < 0 ? -1 : lseek(fd_, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  stored_ = end;
  return stored_;
}

int64_t DownloadFile::storedBytes() const {
  std::lock_guard guard(lock_);
  return stored_;
}

bool DownloadFile::reserveReached() const {
  std::lock_guard guard(lock_);
  return reserveReached_;
}

std::string DownloadFile::failure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

bool DownloadFile::write(std::span<const uint8_t> bytes) {
  std::lock_guard guard(lock_);
  while (!bytes.empty()) {
    if (pending_ == buffer_.size() && !flushLocked()) return false;
    const size_t count = std::min(bytes.size(), buffer_.size() - pending_);
    std::memcpy(buffer_.data() + pending_, bytes.data(), count);
    pending_ += count;
    bytes = bytes.subspan(count);
  }
  return true;
}

bool DownloadFile::flush() {
  std::lock_guard guard(lock_);
  return flushLocked();
}

bool DownloadFile::flushLocked() {
  if (fd_ < 0) return pending_ == 0;
  const WriteOut out = writeOut(fd_, {buffer_.data(), pending_}, static_cast<uint64_t>(stored_));
  if (out.reserveReached) {
    reserveReached_ = true;
    failure_ = sys::diskFullText(fd_);
  }
  if (out.error != 0) fail("cannot write", out.error);
  stored_ += static_cast<int64_t>(out.written);
  // What did reach the file leaves the buffer, so that a later flush goes on right after it.
  std::memmove(buffer_.data(), buffer_.data() + out.written, pending_ - out.written);
  pending_ -= out.written;
  return pending_ == 0;
}

bool DownloadFile::resumeAt(int64_t length) {
  std::lock_guard guard(lock_);
  pending_ = 0;
  if (fd_ < 0) fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0 || ftruncate(fd_, length) != 0 || lseek(fd_, length, SEEK_SET) != length) return fail("cannot reopen");
  stored_ = length;
  return true;
}

bool DownloadFile::extendTo(int64_t length) {
  std::lock_guard guard(lock_);
  if (!flushLocked()) return false;
  return ftruncate(fd_, length) == 0 || fail("cannot extend");
}

bool DownloadFile::finish() {
  std::lock_guard guard(lock_);
  if (fd_ < 0) return false;
  const bool flushed = flushLocked();
  const bool synced = flushed && (fsync(fd_) == 0 || fail("cannot save"));
  const bool closed = ::close(fd_) == 0 || fail("cannot close");
  fd_ = -1;
  // A failed sync or close means the system may have lost bytes it had already taken.
  if (!closed || (flushed && !synced)) stored_ = 0;
  return synced && closed;
}

}  // namespace quillix
