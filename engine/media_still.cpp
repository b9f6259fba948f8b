/*
 * Gets the first frame of a media file by running the installed ffmpeg under tight limits.
 * decodeStill has ffmpeg write a binary pixmap beside the sample, parses it with readPixmap, and
 * deletes it whatever the outcome. writeStillJpeg has ffmpeg write a JPEG straight to its
 * destination and removes that file unless the run succeeded and left bytes. Both go through
 * runStillDecoder, which restricts protocol, demuxers, threads, frame size and address space.
 */
#include "engine/media_still.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/sys/processes.h"

namespace quillix {
namespace {

// Containers whose demuxers read their own input and nothing else.
constexpr const char* VideoDemuxers = "flv,live_flv,mov,mpegts,matroska,avi,asf,mpeg";
// Bounds each side readPixmap accepts and, squared, the pixels ffmpeg may decode in one frame:
// 4096 × 4096 = 16,777,216.
constexpr int LargestSide = 4096;
// A frame of more pixels than the largest still is refused by the decoder before it takes memory
// for it: a small file can announce a picture of gigabytes.
constexpr int64_t LargestFrame = int64_t{LargestSide} * LargestSide;

// The pixmap header's next decimal field, after white space.
std::optional<int> headerNumber(std::span<const uint8_t> bytes, size_t& at) {
  while (at < bytes.size() && std::isspace(bytes[at]) != 0) ++at;
  int value = 0;
  size_t digits = 0;
  // At most six digits are read, so the value stays at or below 999,999 and cannot overflow int. A
  // seventh digit right after them makes the field invalid rather than cutting it short.
  for (; at < bytes.size() && std::isdigit(bytes[at]) != 0 && digits < 6; ++at, ++digits) {
    value = value * 10 + (bytes[at] - '0');
  }
  if (digits == 0 || (at < bytes.size() && std::isdigit(bytes[at]) != 0)) return std::nullopt;
  return value;
}

// Has the installed ffmpeg write the first picture of `input` with `codec` into `output`: the file
// protocol and video demuxers only, one thread, a bounded frame size and address space.
bool runStillDecoder(const std::string& input, const std::string& codec, const std::string& output, int timeoutMs,
                     const std::function<bool()>& stopped) {
  const std::optional<int> status = sys::runInstalledToolWithin({"ffmpeg",
                                                                 "-hide_banner",
                                                                 "-nostdin",
                                                                 "-loglevel",
                                                                 "quiet",
                                                                 "-y",
                                                                 "-protocol_whitelist",
                                                                 "file",
                                                                 "-format_whitelist",
                                                                 VideoDemuxers,
                                                                 "-threads",
                                                                 "1",
                                                                 "-max_pixels",
                                                                 std::to_string(LargestFrame),
                                                                 "-i",
                                                                 "file:" + input,
                                                                 "-map",
                                                                 "0:v:0",
                                                                 "-frames:v",
                                                                 "1",
                                                                 "-f",
                                                                 "image2pipe",
                                                                 "-c:v",
                                                                 codec,
                                                                 "file:" + output},
                                                                {timeoutMs, StillAddressSpace, stopped});
  // An empty status compares unequal to 0, so only a run that ended with status 0 counts as
  // decoded.
  return status == 0;
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::optional<MediaStill> readPixmap(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return std::nullopt;
  size_t at = 2;
  const auto width = headerNumber(bytes, at);
  const auto height = headerNumber(bytes, at);
  const auto maximum = headerNumber(bytes, at);
  // The header must be three numbers followed by one white-space byte before the pixels. Only a
  // maximum of 255 is accepted, so each channel is exactly one byte.
  if (!width || !height || maximum != 255 || at >= bytes.size() || std::isspace(bytes[at]) == 0) return std::nullopt;
  if (*width < 1 || *height < 1 || *width > LargestSide || *height > LargestSide) return std::nullopt;
  ++at;
  // Both sides are at most 4096 here, so the size is at most 50,331,648 bytes. Since at ≤
  // bytes.size() after the increment, the subtraction below cannot wrap; bytes after the pixels
  // are ignored.
  const size_t size = static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3;
  if (bytes.size() - at < size) return std::nullopt;
  return MediaStill{
      *width, *height, {bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + size)}};
}

std::optional<MediaStill> decodeStill(const std::string& samplePath, int timeoutMs,
                                      const std::function<bool()>& stopped) {
  // The pixmap is written beside the sample under its name plus ".ppm". It is removed whether
  // decoding succeeded or not, and a failed removal is ignored.
  const std::string picture = samplePath + ".ppm";
  std::optional<MediaStill> still;
  if (runStillDecoder(samplePath, "ppm", picture, timeoutMs, stopped)) still = readPixmap(readWholeFile(picture));
  std::error_code ignored;
  std::filesystem::remove(picture, ignored);
  return still;
}

bool writeStillJpeg(const std::string& mediaPath, const std::string& jpegPath, int timeoutMs) {
  const bool decoded = runStillDecoder(mediaPath, "mjpeg", jpegPath, timeoutMs, {});
  std::error_code error;
  // On error file_size returns the largest value, so `!error` is what rejects a missing file. An
  // empty file also counts as no picture.
  if (decoded && std::filesystem::file_size(jpegPath, error) > 0 && !error) return true;
  std::filesystem::remove(jpegPath, error);
  return false;
}

}  // namespace quillix
