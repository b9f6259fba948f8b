/*
 * Writes gathered download bytes into a file at a given offset after checking the disk reserve for
 * all of them at once. It also keeps a process-wide list of the open download files, so that a
 * quit can write each one out. Each OpenFileEntry adds itself under the list's lock when built and
 * removes itself when destroyed. writeOutOpenFiles calls every entry's write-out while holding
 * that lock, so an entry cannot leave the list in the middle of a call.
 */
#include "engine/file_write_out.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/sys/disk_reserve.h"

namespace quillix {
namespace {

// Every download file open in the process; never destroyed, as workers may run while it ends.
struct OpenFiles {
  std::mutex lock;
  std::vector<OpenFileEntry*> entries;
};

OpenFiles& openFiles() {
  static auto* files = new OpenFiles();
  return *files;
}

}  // namespace

WriteOut writeOut(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
  WriteOut out;
  if (bytes.empty()) return out;
  if (!sys::keepsDiskReserve(fd, bytes.size())) {
    out.reserveReached = true;
    return out;
  }
  while (out.written < bytes.size()) {
    const ssize_t put = ::pwrite(fd, bytes.data() + out.written, bytes.size() - out.written,
                                 static_cast<off_t>(offset + out.written));
    if (put < 0 && errno == EINTR) continue;
    // A write that takes no bytes and reports no error counts as EIO, so the loop cannot spin
    // forever.
    if (put <= 0) {
      out.error = put < 0 ? errno : EIO;
      break;
    }
    out.written += static_cast<size_t>(put);
  }
  return out;
}

OpenFileEntry::OpenFileEntry(std::function<void()> writeOutFile) : writeOutFile_(std::move(writeOutFile)) {
  std::lock_guard guard(openFiles().lock);
  openFiles().entries.push_back(this);
}

OpenFileEntry::~OpenFileEntry() {
  std::lock_guard guard(openFiles().lock);
  std::erase(openFiles().entries, this);
}

void writeOutOpenFiles() {
  std::lock_guard guard(openFiles().lock);
  for (OpenFileEntry* entry : openFiles().entries) entry->writeOutFile_();
}

}  // namespace quillix
