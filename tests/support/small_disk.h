#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"

namespace quillix::test {

// A memory file system of a few bytes mounted on a fresh folder, to see what a full disk does.
// Mounting needs root; elsewhere `mounted()` is false and the test skips.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    const std::string options = "size=" + size;
    mounted_ = geteuid() == 0 && mount("quillix-i9f-small-disk", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                       options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  std::string operator/(const std::string& name) const { return folder_ / name; }

 private:
  TempFolder folder_;  // removed after the file system is unmounted
  bool mounted_ = false;
};

}  // namespace quillix::test
