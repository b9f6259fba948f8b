#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillix {

// A picture of a video: `width` × `height` pixels of three bytes (red, green, blue), top row first.
struct MediaStill {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// The first picture of the media file at `samplePath` (the beginning of a download or of a
// stream), decoded by the installed ffmpeg within `timeoutMs`. ffmpeg reads that file only, with
// the demuxers of video containers, so that a sample that is really a playlist or a list of other
// files names nothing it would open. Nothing when there is no picture to be had in time.
std::optional<MediaStill> decodeStill(const std::string& samplePath, int timeoutMs);

// A binary portable pixmap ("P6", 8 bits a channel) as ffmpeg writes one; nothing for anything
// else, or for a picture larger than a still needs.
std::optional<MediaStill> readPixmap(std::span<const uint8_t> bytes);

}  // namespace quillix
