/*
 * Keeps one full-length file for a ranged download, a list of per-range buffers that write out at
 * their own offsets, and the ByteRanges the system accepted, published on each change. One mutex
 * guards all of it, so writers, the quit's write-out entry and queries may run on different
 * threads. create or openToResume comes first; finish then writes out every buffer, checks
 * coverage and length, syncs and closes.
 */
#include "engine/range_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/sys/disk_reserve.h"

namespace quillix {
namespace {

constexpr size_t WriterBufferSize = size_t{128} * 1024;

}  // namespace

RangeFile::RangeFile(Publish publish) : publish_(std::move(publish)) {}

// A quit's write-out may still reach the file until its entry goes, after this: it finds it closed.
RangeFile::~RangeFile() {
  std::lock_guard guard(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Records the system's reason for the step that just failed.
bool RangeFile::fail(const char* what, int error) {
  // For example fail("cannot open") on a missing folder records "cannot open video/QX3.mp4: No
  // such file or directory"; it always returns false so callers can return it directly.
  failure_ = std::string(what) + " " + path_ + ": " + std::strerror(error);
  return false;
}

void RangeFile::setRangesLocked(ByteRanges ranges) {
  ranges_ = std::move(ranges);
  if (publish_) publish_(ranges_.text());
}

bool RangeFile::create(const std::string& path, uint64_t total) {
  std::lock_guard guard(lock_);
  path_ = path;
  total_ = total;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return fail("cannot create");
  // The file is sized at once so writes at any offset land inside it and finish can compare its
  // length with total.
  if (ftruncate(fd_, static_cast<off_t>(total)) != 0) {
    fail("cannot size");
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  setRangesLocked({});
  return true;
}

bool RangeFile::openToResume(const std::string& path, uint64_t total, ByteRanges whole) {
  std::lock_guard guard(lock_);
  path_ = path;
  total_ = total;
  fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) return fail("cannot open");
  if (!hasLengthLocked()) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  setRangesLocked(std::move(whole));
  return true;
}

bool RangeFile::keepsDiskReserve() {
  std::lock_guard guard(lock_);
  if (fd_ < 0) return false;
  // The room still needed is the bytes not yet whole; min keeps the subtraction from wrapping if
  // the ranges ever count more than total.
  if (sys::keepsDiskReserve(fd_, total_ - std::min(total_, ranges_.wholeBytes()))) return true;
  reserveReached_ = true;
  failure_ = sys::diskFullText(fd_);
  return false;
}

RangeFile::Writer RangeFile::writer(uint64_t offset) {
  std::lock_guard guard(lock_);
  // Gathered lives in a std::list so the writer's pointer to it stays valid while other writers'
  // entries are added or removed.
  Gathered& gathered = gathered_.emplace_back(Gathered{offset, std::vector<uint8_t>(WriterBufferSize)});
  return Writer(*this, gathered);
}

RangeFile::Writer::Writer(Writer&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), gathered_(std::exchange(other.gathered_, nullptr)) {}

// The bytes a range took are the file's whatever becomes of the range afterwards.
RangeFile::Writer::~Writer() {
  if (file_ == nullptr) return;
  std::lock_guard guard(file_->lock_);
  file_->writeOutLocked(*gathered_);
  // The entry is removed by address whether or not the write-out above took every byte.
  file_->gathered_.remove_if([this](const Gathered& gathered) { return &gathered == gathered_; });
}

uint64_t RangeFile::Writer::end() const {
  std::lock_guard guard(file_->lock_);
  return gathered_->next + gathered_->pending;
}

bool RangeFile::Writer::write(std::span<const uint8_t> bytes) {
  std::lock_guard guard(file_->lock_);
  Gathered& gathered = *gathered_;
  // end > total_ is tested first so total_ - end cannot wrap; with total 1000, end 900 and 200
  // bytes, 200 > 100 refuses them all and none is taken.
  const uint64_t end = gathered.next + gathered.pending;
  if (end > file_->total_ || bytes.size() > file_->total_ - end) {
    file_->failure_ = "more bytes than " + file_->path_ + " is long";
    return false;
  }
  while (!bytes.empty()) {
    // A full buffer writes out before more is copied; if the file takes only part of it, the rest
    // stays gathered and this write fails.
    if (gathered.pending == gathered.buffer.size() && !file_->writeOutLocked(gathered)) return false;
    const size_t count = std::min(bytes.size(), gathered.buffer.size() - gathered.pending);
    std::memcpy(gathered.buffer.data() + gathered.pending, bytes.data(), count);
    gathered.pending += count;
    bytes = bytes.subspan(count);
  }
  return true;
}

bool RangeFile::Writer::flush() {
  std::lock_guard guard(file_->lock_);
  return file_->writeOutLocked(*gathered_);
}

// Only what reached the file joins the whole ranges; the rest stays gathered for a later try.
bool RangeFile::writeOutLocked(Gathered& gathered) {
  if (gathered.pending == 0) return true;
  if (fd_ < 0) return false;
  const WriteOut out = writeOut(fd_, {gathered.buffer.data(), gathered.pending}, gathered.next);
  if (out.reserveReached) {
    reserveReached_ = true;
    failure_ = sys::diskFullText(fd_);
  }
  if (out.error != 0) fail("cannot write", out.error);
  if (out.written > 0) {
    ranges_.add(gathered.next, gathered.next + out.written);
    gathered.next += out.written;
    // The unwritten tail moves to the buffer's front so next always names buffer[0]: 128 KiB
    // pending with 100 KiB written leaves 28 KiB at the front, next 100 KiB further on.
    std::memmove(gathered.buffer.data(), gathered.buffer.data() + out.written, gathered.pending - out.written);
    gathered.pending -= out.written;
    if (publish_) publish_(ranges_.text());
  }
  return gathered.pending == 0;
}

bool RangeFile::writeOutAllLocked() {
  bool all = true;
  // Every buffer is tried even after one fails; the call stays left of && so it is never skipped.
  for (Gathered& gathered : gathered_) all = writeOutLocked(gathered) && all;
  return all;
}

bool RangeFile::finish() {
  std::lock_guard guard(lock_);
  if (fd_ < 0) return false;
  const bool complete = writeOutAllLocked() && completeLocked();
  // Syncs only a complete file; fail returns false, so a failed sync leaves synced false with its
  // reason recorded.
  const bool synced = complete && (fsync(fd_) == 0 || fail("cannot save"));
  const bool closed = ::close(fd_) == 0 || fail("cannot close");
  fd_ = -1;
  // A failed sync or close means the system may have lost bytes it had already taken.
  if (!closed || (complete && !synced)) setRangesLocked({});
  return synced && closed;
}

bool RangeFile::completeLocked() {
  if (!ranges_.covers(total_)) {
    failure_ = "not every range of " + path_ + " is whole";
    return false;
  }
  return hasLengthLocked();
}

bool RangeFile::hasLengthLocked() {
  struct stat status {};
  if (fstat(fd_, &status) != 0) return fail("cannot check");
  if (static_cast<uint64_t>(status.st_size) == total_) return true;
  failure_ = path_ + " is not as long as the file it is part of";
  return false;
}

ByteRanges RangeFile::ranges() const {
  std::lock_guard guard(lock_);
  return ranges_;
}

uint64_t RangeFile::wholeBytes() const {
  std::lock_guard guard(lock_);
  return ranges_.wholeBytes();
}

bool RangeFile::reserveReached() const {
  std::lock_guard guard(lock_);
  return reserveReached_;
}

std::string RangeFile::failure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

}  // namespace quillix
