#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/job_types.h"
#include "subtitles/cue.h"

namespace quillix {

// The most subtitle languages one job joins; a stream or page that offers more gets the first
// ones chosen. Each language holds up to subtitles::MaxLanguageBytes of text while it is joined,
// so this bounds a recording's memory more tightly than the job store's bound does.
inline constexpr size_t MaxSubtitleFiles = 32;
static_assert(MaxSubtitleFiles <= MostSubtitleFiles);

// The first `limit` bytes of a file (all of a shorter one); nothing when it cannot be read.
std::optional<std::string> readFilePrefix(const std::string& path, size_t limit);

// A whole file of at most `limit` bytes; nothing when it cannot be read or holds more.
std::optional<std::string> readBoundedFile(const std::string& path, size_t limit);

// A path without the extension of its file name: "video/QX3.mp4" gives "video/QX3", the start of
// the names of the job's subtitle files.
std::string pathWithoutExtension(const std::string& downloadPath);

// The name of a subtitle file a job keeps in the video folder beside its download: `stem` (the
// download's path without its extensions, "video/QX3") with ".<number>.vtt", or the next free
// " (k)" name, created empty at once so that it stays the job's; nothing when no such name is
// free.
std::optional<std::string> claimSubtitlePath(const std::string& stem, size_t number);

// Replaces the content of `path` with `text` at once: it is written beside it and renamed over
// it, so that the file never shows half of a rewrite. False, with `path` as it was, when the
// writing fails or would leave less than the disk reserve free.
bool replaceFileContent(const std::string& path, std::string_view text);

// Joins `cues` into a new WebVTT file beside `stem` and adds it to the job's subtitle files with
// the facts of `language` (its path is filled in), recording the job's details. False when there
// is nothing to keep, the job keeps MaxSubtitleFiles already, or the file cannot be written.
bool addSubtitleFile(DownloadJob& job, const std::string& stem, SubtitleFile language,
                     const std::vector<subtitles::Cue>& cues);

// Whether `path` names a subtitle file the program writes for a job: one of its own names
// directly inside the video folder, ending in ".vtt", and no symbolic link. Paths read back from
// the job store are trusted only so far.
bool isOwnSubtitleFile(const std::string& path);

// Removes the job's subtitle files from the video folder (those of its own names only) and
// forgets them.
void dropSubtitleFiles(DownloadJob& job);

}  // namespace quillix
