#pragma once

#include <string>

namespace quillix::sys {

// Sleeps until a file may have changed, instead of looking at it at a fixed period: written,
// truncated, its mode changed, created, replaced by a rename or removed. It watches the file's
// folder (inotify), so that a file made or replaced after the watch began counts too; changes of
// the folder's other entries wake the waiting thread but do not end the wait.
class FileWatch {
 public:
  explicit FileWatch(const std::string& path);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // False when the folder cannot be watched (no such folder, the system's watches used up) or
  // no longer is (removed): the caller then looks at the file at its own pace.
  bool watching() const { return folderWatch_ >= 0; }

  // True once the file has changed since the watch began or the last call, false after
  // `timeoutMs` (never, when negative) without a change. A lost watch counts as a change.
  bool waitForChange(int timeoutMs);

 private:
  // Reads the queued events; true when one concerns the file or the watch ended.
  bool readEvents();

  int queue_ = -1;
  int folderWatch_ = -1;
  std::string name_;
};

}  // namespace quillix::sys
