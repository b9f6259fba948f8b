#pragma once

#include <cstdint>
#include <functional>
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

// The address space of the ffmpeg that decodes a still. Decoding one frame of a 4K video on a
// single thread maps about 400 MiB (300 of it ffmpeg's libraries); a sample that would take more
// than this gets no still.
inline constexpr uint64_t StillAddressSpace = uint64_t{768} << 20;

// The first picture of the media file at `samplePath` (the beginning of a download or of a
// stream), decoded by the installed ffmpeg within `timeoutMs`, or until `stopped` says so. ffmpeg
// reads that file only, with the demuxers of video containers, so that a sample that is really a
// playlist or a list of other files names nothing it would open; it decodes on one thread, refuses
// a frame larger than a still may be and has a bounded address space. Nothing when there is no
// picture to be had in time and within those bounds.
std::optional<MediaStill> decodeStill(const std::string& samplePath, int timeoutMs,
                                      const std::function<bool()>& stopped = {});

// Writes the first picture of the media file at `mediaPath` (a download, for the cover of a sound
// file made from it) as a JPEG file at `jpegPath`, decoded within the bounds decodeStill keeps.
// False, with nothing left at `jpegPath`, when there is no picture to be had in time.
bool writeStillJpeg(const std::string& mediaPath, const std::string& jpegPath, int timeoutMs);

// A binary portable pixmap ("P6", 8 bits a channel) as ffmpeg writes one; nothing for anything
// else, or for a picture larger than a still needs.
std::optional<MediaStill> readPixmap(std::span<const uint8_t> bytes);

}  // namespace quillix
