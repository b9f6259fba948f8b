#pragma once

#include <cstdint>
#include <string>

#include "stream/stream_plan.h"

namespace quillix::stream {

// Joins the part files of one track, in order, into one file that plays: MPEG-TS segments one
// after the other, fMP4 segments after their init segment (written again whenever a segment
// plays after another init than the one before). Each part is written out before `append`
// returns, so the file holds whole segments only, even if the process ends right after.
class TrackJoiner {
 public:
  TrackJoiner() = default;
  TrackJoiner(const TrackJoiner&) = delete;
  TrackJoiner& operator=(const TrackJoiner&) = delete;
  ~TrackJoiner();

  // Opens `path`, emptied.
  bool open(const std::string& path);
  // Appends the segment part at `segmentPath`, after the init part at `initPath` unless that is
  // empty or the last one appended. Nothing of them is written when together they would leave
  // less than the disk reserve free.
  bool append(const std::string& initPath, const std::string& segmentPath);
  // Syncs and closes the file; false when either failed.
  bool finish();

  uint64_t size() const { return size_; }
  // True once an append stopped at the disk reserve.
  bool reserveReached() const { return reserveReached_; }

 private:
  bool keepsReserveFor(uint64_t bytes);
  bool copyIn(const std::string& partPath);

  int fd_ = -1;
  std::string lastInit_;
  uint64_t size_ = 0;
  bool reserveReached_ = false;
};

// The extension of the file one track is joined into.
std::string trackExtension(Container container);

// The container that holds the video and audio of two tracks without re-encoding: "mp4", or
// "mkv" for codecs that MP4 does not carry.
std::string mergedExtension(const Track& video, const Track& audio);

// A joined track on the disk and the container its pieces were in.
struct TrackFile {
  std::string path;
  Container container = Container::MpegTs;
};

// Has ffmpeg copy the video of one joined track and the audio of another into `output` ("mp4" or
// "mkv", as mergedExtension names it), without re-encoding and without a shell. Each track is read
// only as its container, so that a piece that was really a playlist or a file list makes the merge
// fail instead of making ffmpeg read the files it names. The file is written under another name
// and takes `output`'s place only once ffmpeg ended with status 0 and wrote something; true then.
// On failure nothing is left under either name.
bool mergeTracks(const TrackFile& video, const TrackFile& audio, const std::string& output);

}  // namespace quillix::stream
