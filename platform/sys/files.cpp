#include "platform/sys/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace quillix::sys {
namespace {

// Owns a descriptor so that every exit path closes it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Closes now and reports whether the last buffered writes reached the file.
  bool closeChecked() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

bool copyContent(int from, int to) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = write(to, buffer.data() + written, static_cast<size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      written += put;
    }
  }
}

enum class Move { Done, TargetTaken, Failed };

// Copies `from` into a new file `to` (never over an existing one), then removes `from`.
Move moveAcrossFileSystems(const std::string& from, const std::string& to) {
  Descriptor source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (source.get() < 0 || fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Move::Failed;
  Descriptor target(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
  if (target.get() < 0) return errno == EEXIST ? Move::TargetTaken : Move::Failed;
  if (!copyContent(source.get(), target.get()) || !target.closeChecked()) {
    unlink(to.c_str());
    return Move::Failed;
  }
  return unlink(from.c_str()) == 0 ? Move::Done : Move::Failed;
}

// For file systems without an atomic no-replace rename: a hard link fails when the target exists.
Move moveByLink(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return Move::Done;
  }
  if (errno == EXDEV) return moveAcrossFileSystems(from, to);
  return errno == EEXIST ? Move::TargetTaken : Move::Failed;
}

Move moveNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Move::Done;
  if (errno == EXDEV) return moveAcrossFileSystems(from, to);
  if (errno == EINVAL || errno == ENOSYS) return moveByLink(from, to);
  return errno == EEXIST ? Move::TargetTaken : Move::Failed;
}

bool isSameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Candidates beyond this are not tried: a folder holding them all is not one to write into.
constexpr int LastNumber = 9999;

// The candidates in order: `path` itself, then the numbered names from 2 on.
std::string candidate(const std::string& path, int number) { return number == 1 ? path : numberedName(path, number); }

}  // namespace

std::string numberedName(const std::string& path, int number) {
  const size_t nameStart = path.rfind('/') + 1;  // 0 when there is no folder part
  const size_t dot = path.rfind('.');
  const size_t end = dot != std::string::npos && dot > nameStart ? dot : path.size();
  return path.substr(0, end) + " (" + std::to_string(number) + ")" + path.substr(end);
}

std::optional<std::string> createUnderFreeName(const std::string& path) {
  for (int number = 1; number <= LastNumber; ++number) {
    const std::string name = candidate(path, number);
    Descriptor created(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (created.get() >= 0) return name;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> createFolderUnderFreeName(const std::string& path) {
  for (int number = 1; number <= LastNumber; ++number) {
    const std::string name = candidate(path, number);
    if (mkdir(name.c_str(), 0755) == 0) return name;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void deleteFolderTree(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::optional<std::string> moveToFreeName(const std::string& from, const std::string& to) {
  for (int number = 1; number <= LastNumber; ++number) {
    const std::string name = candidate(to, number);
    if (isSameFile(from, name)) return name;
    const Move move = moveNoReplace(from, name);
    if (move == Move::Done) return name;
    if (move == Move::Failed) return std::nullopt;
  }
  return std::nullopt;
}

bool moveFileNoReplace(const std::string& from, const std::string& to) { return moveNoReplace(from, to) == Move::Done; }

bool deleteFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool fileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool isSymbolicLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool onNearlyFullFileSystem(const std::string& path) {
  constexpr uint64_t NearlyFull = uint64_t{1} << 20;
  struct statvfs space {};
  if (statvfs(path.c_str(), &space) != 0) return false;
  // Root may also write into the blocks kept back for it.
  const uint64_t blocks = geteuid() == 0 ? space.f_bfree : space.f_bavail;
  return blocks * space.f_frsize < NearlyFull;
}

std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

bool copyFile(const std::string& from, const std::string& to) {
  Descriptor source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return false;
  Descriptor target(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (target.get() < 0) return false;
  return copyContent(source.get(), target.get()) && target.closeChecked();
}

}  // namespace quillix::sys
