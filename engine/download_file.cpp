#include "engine/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/sys/disk_reserve.h"

namespace quillix {
namespace {

constexpr size_t WriteBufferSize = size_t{256} * 1024;

// Every download file open in the process; never destroyed, as workers may run while it ends.
struct OpenFiles {
  std::mutex lock;
  std::vector<DownloadFile*> files;
};

OpenFiles& openFiles() {
  static auto* files = new OpenFiles();
  return *files;
}

}  // namespace

// Records the system's reason for the step that just failed.
bool DownloadFile::fail(const char* what) {
  failure_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
  return false;
}

DownloadFile::DownloadFile() {
  std::lock_guard guard(openFiles().lock);
  openFiles().files.push_back(this);
}

DownloadFile::~DownloadFile() {
  {
    std::lock_guard guard(openFiles().lock);
    std::erase(openFiles().files, this);
  }
  if (fd_ >= 0) ::close(fd_);
}

void DownloadFile::writeOutAll() {
  std::lock_guard guard(openFiles().lock);
  for (DownloadFile* file : openFiles().files) file->flush();
}

bool DownloadFile::create(const std::string& path) {
  std::lock_guard guard(lock_);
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
  if (pending_ > 0 && !sys::keepsDiskReserve(fd_, pending_)) {
    reserveReached_ = true;
    failure_ = sys::diskFullText(fd_);
    return false;
  }
  size_t written = 0;
  while (written < pending_) {
    const ssize_t put = ::write(fd_, buffer_.data() + written, pending_ - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      fail("cannot write");
      break;
    }
    written += static_cast<size_t>(put);
    stored_ += put;
  }
  // What did reach the file leaves the buffer, so that a later flush goes on right after it.
  std::memmove(buffer_.data(), buffer_.data() + written, pending_ - written);
  pending_ -= written;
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
