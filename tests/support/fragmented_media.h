#pragma once

#include <string>

#include "platform/sys/processes.h"

namespace quillix::test {

// Fragmented MP4 files made from `source` without re-encoding, as players that feed the browser
// themselves play them: the whole clip, its video alone and its audio alone.
struct FragmentedFiles {
  std::string muxed;
  std::string video;
  std::string audio;
};

inline FragmentedFiles makeFragmentedFiles(const std::string& source, const std::string& folder) {
  const FragmentedFiles files{folder + "/clip.mp4", folder + "/video.mp4", folder + "/audio.m4a"};
  const auto fragment = [&](const std::string& tracks, const std::string& output) {
    return sys::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, tracks, "-c", "copy", "-movflags",
                            "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", output}) == 0;
  };
  const bool made = fragment("-dn", files.muxed) && fragment("-an", files.video) && fragment("-vn", files.audio);
  return made ? files : FragmentedFiles{};
}

}  // namespace quillix::test
