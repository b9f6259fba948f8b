/*
 * Reads part files up to a bound, and writes, names and removes the WebVTT files a job keeps
 * beside its download. readBoundedFile asks readFilePrefix for one byte more than its limit, so
 * that a longer file can be told from one of exactly the limit. A subtitle file's name is first
 * claimed as an empty file; replaceFileContent then fills it by writing a freshly claimed sibling
 * and renaming that over it. addSubtitleFile and dropSubtitleFiles keep job.subtitleFiles and the
 * recorded details in step with the disk.
 */
#include "engine/subtitle_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "engine/file_write_out.h"
#include "engine/folders.h"
#include "engine/job_naming.h"
#include "platform/sys/files.h"
#include "subtitles/webvtt.h"

namespace quillix {
namespace {

// A rewrite is written under the file's name with this added, then renamed over it.
constexpr std::string_view WritingSuffix = ".writing";
constexpr size_t ReadChunkBytes = size_t{64} * 1024;

bool writeWhole(int fd, std::string_view text) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // A partial write counts as failure: only all bytes written gives true.
  const WriteOut out = writeOut(fd, bytes, 0);
  return out.written == bytes.size();
}

}  // namespace

std::optional<std::string> readFilePrefix(const std::string& path, size_t limit) {
  // With O_NOFOLLOW, a symbolic link at the path fails the open and gives nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::vector<char> buffer(ReadChunkBytes);
  bool ok = true;
  while (text.size() < limit) {
    const ssize_t count = ::read(fd, buffer.data(), std::min(buffer.size(), limit - text.size()));
    // An interrupted read is retried; a count of 0 is the end of the file, so a shorter file gives
    // what it has, and any other error gives nothing.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ok = count == 0;
      break;
    }
    text.append(buffer.data(), static_cast<size_t>(count));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return text;
}

std::optional<std::string> readBoundedFile(const std::string& path, size_t limit) {
  // With a limit of 10, up to 11 bytes are read; 11 coming back means the file is longer, so it
  // gives nothing.
  std::optional<std::string> text = readFilePrefix(path, limit + 1);
  if (!text || text->size() > limit) return std::nullopt;
  return text;
}

std::string pathWithoutExtension(const std::string& downloadPath) {
  const size_t dot = downloadPath.rfind('.');
  const size_t slash = downloadPath.rfind('/');
  // A dot before the last slash belongs to a folder: "a.b/c" has its dot at 1 and its slash at 3,
  // so it comes back unchanged.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return downloadPath;
  return downloadPath.substr(0, dot);
}

std::optional<std::string> claimSubtitlePath(const std::string& stem, size_t number) {
  return sys::createUnderFreeName(stem + "." + std::to_string(number) + ".vtt");
}

bool replaceFileContent(const std::string& path, std::string_view text) {
  // The rewrite takes a name no file had, so that a file that happens to be called so stays.
  const std::optional<std::string> claimed = sys::createUnderFreeName(path + std::string(WritingSuffix));
  if (!claimed) return false;
  const std::string& writing = *claimed;
  // The claimed file already exists, so there is no O_CREAT here; O_TRUNC empties it.
  const int fd = ::open(writing.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    sys::deleteFile(writing);
    return false;
  }
  const bool written = writeWhole(fd, text);
  const bool closed = ::close(fd) == 0;
  // Renames only after a good close; on any failure the sibling is removed and `path` keeps its
  // old content.
  if (written && closed && ::rename(writing.c_str(), path.c_str()) == 0) return true;
  sys::deleteFile(writing);
  return false;
}

bool addSubtitleFile(DownloadJob& job, const std::string& stem, SubtitleFile language,
                     const std::vector<subtitles::Cue>& cues) {
  if (cues.empty() || job.subtitleFiles.size() >= MaxSubtitleFiles) return false;
  // The number is the current count, so files come out as stem.0.vtt, stem.1.vtt and so on.
  std::optional<std::string> claimed = claimSubtitlePath(stem, job.subtitleFiles.size());
  if (!claimed) return false;
  language.path = std::move(*claimed);
  if (!replaceFileContent(language.path, subtitles::writeWebVtt(cues))) {
    sys::deleteFile(language.path);
    return false;
  }
  job.subtitleFiles.push_back(std::move(language));
  job.recordDetails();
  return true;
}

bool isOwnSubtitleFile(const std::string& path) {
  return path.ends_with(".vtt") && isOwnDownloadFile(path, VideoFolder) && !sys::isSymbolicLink(path);
}

void dropSubtitleFiles(DownloadJob& job) {
  if (job.subtitleFiles.empty()) return;
  for (const SubtitleFile& file : job.subtitleFiles) {
    // Only names passing isOwnSubtitleFile are deleted, yet the list is cleared in full.
    if (isOwnSubtitleFile(file.path)) sys::deleteFile(file.path);
  }
  job.subtitleFiles.clear();
  job.recordDetails();
}

}  // namespace quillix
