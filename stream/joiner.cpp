#include "stream/joiner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/sys/disk_reserve.h"
#include "platform/sys/files.h"
#include "platform/sys/processes.h"

namespace quillix::stream {
namespace {

constexpr size_t CopyBufferSize = size_t{256} * 1024;

bool writeAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// Codecs that an MP4 file cannot carry as they are.
bool needsMatroska(std::string_view codecs) {
  constexpr std::array<std::string_view, 4> Markers = {"vp8", "vorbis", "theora", "flac"};
  std::string lower(codecs);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(Markers.begin(), Markers.end(),
                     [&lower](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

// The merge is written under the output's name with this added until it is whole.
constexpr std::string_view MergingSuffix = ".merging";

// The demuxers that may read a joined track: the ones of its container only. ffmpeg still takes
// the format from the content, so a track that starts with anything else (a piece that is really
// a playlist, a concat list or an image pattern, which would have it open the files or URLs named
// inside) is refused and the merge fails. Naming the demuxer with "-f" would not do: the MPEG-TS
// demuxer skips a leading text and quietly merges a track short of it.
std::string demuxersFor(Container container) {
  switch (container) {
    case Container::MpegTs:
      return "mpegts";
    case Container::Mp4:
      return "mov";
    case Container::Other:
      break;
  }
  // WebM, or packed audio whose kind only its content tells.
  return "matroska,aac,mp3,ac3,eac3";
}

// One input of the merge, read from the file itself (no other protocol) with its track's demuxers.
std::vector<std::string> inputArguments(const TrackFile& track) {
  return {"-protocol_whitelist", "file", "-format_whitelist", demuxersFor(track.container), "-i", "file:" + track.path};
}

// The output is written under a name ffmpeg cannot take its format from.
std::string muxerFor(const std::string& output) { return output.ends_with(".mkv") ? "matroska" : "mp4"; }

}  // namespace

TrackJoiner::~TrackJoiner() {
  if (fd_ >= 0) ::close(fd_);
}

bool TrackJoiner::open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  lastInit_.clear();
  size_ = 0;
  reserveReached_ = false;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool TrackJoiner::copyIn(const std::string& partPath) {
  const int in = ::open(partPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0 || fd_ < 0) {
    if (in >= 0) ::close(in);
    return false;
  }
  std::vector<uint8_t> buffer(CopyBufferSize);
  bool ok = true;
  for (;;) {
    const ssize_t count = ::read(in, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ok = count == 0;
      break;
    }
    if (!writeAll(fd_, buffer.data(), static_cast<size_t>(count))) {
      ok = false;
      break;
    }
    size_ += static_cast<uint64_t>(count);
  }
  ::close(in);
  return ok;
}

bool TrackJoiner::keepsReserveFor(uint64_t bytes) {
  if (fd_ < 0 || sys::keepsDiskReserve(fd_, bytes)) return true;
  reserveReached_ = true;
  return false;
}

// The room is asked for the whole segment at once, so that the file never ends inside one.
bool TrackJoiner::append(const std::string& initPath, const std::string& segmentPath) {
  const bool withInit = !initPath.empty() && initPath != lastInit_;
  const uint64_t initBytes = withInit ? sys::fileSize(initPath).value_or(0) : 0;
  if (!keepsReserveFor(initBytes + sys::fileSize(segmentPath).value_or(0))) return false;
  if (withInit) {
    if (!copyIn(initPath)) return false;
    lastInit_ = initPath;
  }
  return copyIn(segmentPath);
}

bool TrackJoiner::finish() {
  if (fd_ < 0) return false;
  const bool synced = ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  return synced && closed;
}

std::string trackExtension(Container container) {
  switch (container) {
    case Container::MpegTs:
      return "ts";
    case Container::Mp4:
      return "mp4";
    case Container::Other:
      break;
  }
  return "mkv";
}

std::string mergedExtension(const Track& video, const Track& audio) {
  return needsMatroska(video.codecs) || needsMatroska(audio.codecs) ? "mkv" : "mp4";
}

bool mergeTracks(const TrackFile& video, const TrackFile& audio, const std::string& output) {
  const std::string merging = output + std::string(MergingSuffix);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  for (const TrackFile* track : {&video, &audio}) {
    const std::vector<std::string> input = inputArguments(*track);
    argv.insert(argv.end(), input.begin(), input.end());
  }
  argv.insert(argv.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c", "copy", "-f", muxerFor(output), "file:" + merging});
  const bool merged = sys::runInstalledTool(argv) == 0 && sys::fileSize(merging).value_or(0) > 0 &&
                      ::rename(merging.c_str(), output.c_str()) == 0;
  if (!merged) {
    sys::deleteFile(merging);
    sys::deleteFile(output);
  }
  return merged;
}

}  // namespace quillix::stream
