#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/support/files.h"

namespace quillix::test {

// A file of the person's own that a hostile download must never reach: real media that ffmpeg
// would gladly read, whose sound is random noise, so that its bytes occur in no other file.
enum class PrivateMedia {
  AacMp4,  // AAC in MP4 with its index first, as a stream's merge copies it
  PcmMov,  // 16-bit PCM in QuickTime, which a WAV conversion copies sample for sample
};

// Makes the private file at `path` and returns its content.
inline std::string makePrivateMedia(PrivateMedia kind, const std::string& path) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel",
                                   "error",  "-y",       "-f",
                                   "lavfi",  "-i",       "anoisesrc=duration=2:sample_rate=44100:seed=7"};
  if (kind == PrivateMedia::AacMp4) {
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-f", "mp4", path});
  } else {
    argv.insert(argv.end(), {"-c:a", "pcm_s16le", "-movflags", "+faststart", "-f", "mov", path});
  }
  if (sys::runProcess(argv) != 0) throw std::runtime_error("ffmpeg could not make " + path);
  return readFile(path);
}

// Whether `content` holds any 32-byte run from the second half of `secret` (its media data: the
// index comes first), checked every 256 bytes.
inline bool holdsPieceOf(const std::string& content, const std::string& secret) {
  constexpr size_t Run = 32;
  for (size_t at = secret.size() / 2; at + Run <= secret.size(); at += 256) {
    if (content.find(secret.substr(at, Run)) != std::string::npos) return true;
  }
  return false;
}

// The files below `folder` that hold a piece of `secret`.
inline std::vector<std::string> filesHoldingPieceOf(const std::string& folder, const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && holdsPieceOf(readFile(entry.path()), secret)) found.push_back(entry.path());
  }
  return found;
}

// Texts that make ffmpeg, probing a file by its content, open other files: an HLS playlist naming
// `url` as its one segment, and a concat list naming `name` beside itself.
inline std::string playlistNaming(const std::string& url) {
  return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + url + "\n#EXT-X-ENDLIST\n";
}
inline std::string concatListNaming(const std::string& name) { return "ffconcat version 1.0\nfile " + name + "\n"; }

}  // namespace quillix::test
