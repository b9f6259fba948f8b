#include "platform/sys/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>

namespace quillix::sys {
namespace {

constexpr uint32_t FileChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                 IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string folderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

FileWatch::FileWatch(const std::string& path) : name_(std::filesystem::path(path).filename().string()) {
  queue_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (queue_ < 0) return;
  folderWatch_ = inotify_add_watch(queue_, folderOf(path).c_str(), FileChanges);
}

FileWatch::~FileWatch() {
  if (queue_ >= 0) close(queue_);
}

bool FileWatch::waitForChange(int timeoutMs) {
  if (!watching()) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left < 0) return false;
      wait = static_cast<int>(left);
    }
    pollfd readable{queue_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, wait);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && readEvents()) return true;
  }
}

bool FileWatch::readEvents() {
  alignas(inotify_event) std::array<char, 4096> buffer{};
  bool changed = false;
  ssize_t got = 0;
  while ((got = read(queue_, buffer.data(), buffer.size())) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        folderWatch_ = -1;  // the folder went away: nothing more will come from this watch
        changed = true;
      } else if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && name_ == event->name)) {
        changed = true;
      }
    }
  }
  return changed;
}

}  // namespace quillix::sys
