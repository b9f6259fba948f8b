/*
 * Imitates a live HLS stream by copying segments that were encoded in advance into a site's media
 * folder, one every two seconds on a background thread, and rewriting the playlist around a window
 * of the newest four. All segments are encoded once per test program by ffmpeg into a static
 * folder. publish() copies one in, and writePlaylist() lists the window. Every file appears
 * through a rename, so the server never reads half a file. The writer thread holds mutex_ except
 * while waiting, so newest() reads between ticks, and end() stops the thread before writing the
 * ending playlist.
 */
#include "tests/companion/live_stream.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "platform/sys/processes.h"
#include "tests/support/files.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;

// With two-second segments, 60 segments give a 120-second stream, numbered 590 to 649.
constexpr int WindowSegments = 4;
constexpr int EncodedSegments = 60;
// How many segments past the window the server still keeps.
constexpr int KeptPastWindow = 2;

// Pads the number to five digits, as ffmpeg's live%05d.ts pattern does: 590 gives live00590.ts.
std::string segmentName(int number) {
  char name[32];
  std::snprintf(name, sizeof(name), "live%05d.ts", number);
  return name;
}

// Every segment the stream will publish, encoded once for the whole test program: a test picture
// and a tone, a key frame starting each segment, so that each holds exactly two seconds. The noise
// keeps the encoder at 6 Mbit/s, about 1.5 MiB a segment as an HD stream's are: a browser's whole
// answer smaller than 1 MiB would be taken for a preview and never offered, hold-back or not.
const TempFolder& encodedSegments() {
  static const TempFolder folder;
  // Static initialization runs ffmpeg once even if several threads call in. A failure stays
  // recorded, so every later call throws as well.
  static const bool made = [] {
    // Here seconds is 60 × 2 = 120 and frames is 2 × 25 = 50. Setting -g and -keyint_min to 50
    // with -sc_threshold 0 puts a key frame at each segment start and nowhere else. -hls_list_size
    // 0 keeps every segment, and -start_number makes the first one 590.
    const std::string seconds = std::to_string(static_cast<int>(EncodedSegments * LiveHlsStream::SegmentSeconds));
    const std::string segmentSeconds = std::to_string(static_cast<int>(LiveHlsStream::SegmentSeconds));
    const std::string frames = std::to_string(static_cast<int>(LiveHlsStream::SegmentSeconds * 25));
    return sys::runProcess({"ffmpeg",
                            "-nostdin",
                            "-loglevel",
                            "error",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc2=size=320x180:rate=25",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:sample_rate=44100",
                            "-t",
                            seconds,
                            "-vf",
                            "noise=alls=40:allf=t",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "ultrafast",
                            "-b:v",
                            "6M",
                            "-maxrate",
                            "6M",
                            "-bufsize",
                            "2M",
                            "-g",
                            frames,
                            "-keyint_min",
                            frames,
                            "-sc_threshold",
                            "0",
                            "-c:a",
                            "aac",
                            "-f",
                            "hls",
                            "-hls_time",
                            segmentSeconds,
                            "-hls_list_size",
                            "0",
                            "-start_number",
                            std::to_string(LiveHlsStream::FirstSegment),
                            "-hls_segment_filename",
                            folder / "live%05d.ts",
                            folder / "all.m3u8"}) == 0;
  }();
  if (!made) throw std::runtime_error("ffmpeg could not encode the live stream's segments");
  return folder;
}

// Writes `text` to `path` whole or not at all, as the server may read it at any moment.
void replaceFile(const std::string& path, const std::string& text) {
  writeFile(path + ".next", text);
  // The rename replaces `path` in one step, so a reader sees the old text or the new, never a
  // partial file.
  fs::rename(path + ".next", path);
}

}  // namespace

LiveHlsStream::LiveHlsStream(std::string folder) : folder_(std::move(folder)) {
  // newest_ starts at 593, so segments 590 to 593 exist and the first playlist already holds a
  // full window of four.
  for (int number = FirstSegment; number <= newest_; ++number) publish(number);
  writePlaylist(newest_, false);
  writer_ = std::jthread([this](std::stop_token stop) {
    const int last = FirstSegment + EncodedSegments - 1;
    std::unique_lock lock(mutex_);
    while (newest_ < last) {
      // The predicate is always false, so the wait ends only after SegmentSeconds or at a stop
      // request; the lock is released while waiting.
      tick_.wait_for(lock, stop, std::chrono::duration<double>(SegmentSeconds), [] { return false; });
      if (stop.stop_requested()) return;
      publish(++newest_);
      writePlaylist(newest_, false);
      // Removes the segment six back. After publishing 600, the playlist lists 597 to 600 and 594
      // goes, leaving 595 and 596 on the server. Early on, the name (588, 589) never existed, and
      // removing a missing file is not an error.
      fs::remove(fs::path(folder_) / segmentName(newest_ - WindowSegments - KeptPastWindow));
    }
  });
}

void LiveHlsStream::end() {
  writer_.request_stop();
  // Joining first keeps the writer from rewriting the playlist after the ended one. Without end(),
  // the jthread's destructor still stops the writer, but the playlist never ends.
  writer_.join();
  writePlaylist(newest_, true);
}

int LiveHlsStream::newest() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

std::string LiveHlsStream::segmentsJoined(int first, int last, const std::string& file) const {
  std::string joined;
  // Reads from the encoded copies, so segments already removed from the site can still be joined.
  for (int number = first; number <= last; ++number) joined += readFile(encodedSegments() / segmentName(number));
  writeFile(file, joined);
  return file;
}

void LiveHlsStream::publish(int number) const {
  const std::string target = fs::path(folder_) / segmentName(number);
  fs::copy_file(encodedSegments() / segmentName(number), target + ".part");
  fs::rename(target + ".part", target);
  // newest.txt names number − 1 and number. While the constructor publishes 590 it briefly names
  // 589, which was never published; it ends up naming 592 and 593.
  replaceFile(fs::path(folder_) / "newest.txt", segmentName(number - 1) + "\n" + segmentName(number) + "\n");
}

void LiveHlsStream::writePlaylist(int newest, bool ended) const {
  // For newest 600 the window starts at 597, and the media sequence tells the player which segment
  // number the list begins with.
  const int first = newest - WindowSegments + 1;
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  for (int number = first; number <= newest; ++number) text += "#EXTINF:2.000000,\n" + segmentName(number) + "\n";
  // Only end() passes true; without the tag, players keep reloading the playlist.
  if (ended) text += "#EXT-X-ENDLIST\n";
  replaceFile(fs::path(folder_) / "live.m3u8", text);
}

SiteMedia liveHlsMedia(bool segmentsFirst) {
  // An empty source serves no files, because LiveHlsStream writes the media into mediaFolder() as
  // the test runs.
  SiteMedia media = hlsMedia("", "live.m3u8");
  // The playlist passes through the site's own hop, which guards it, and leaves uncached.
  media.locations =
      "    location = /media/live.m3u8 {\n      proxy_pass http://media_files;\n      proxy_hide_header Expires;\n"
      "      proxy_hide_header Cache-Control;\n      add_header Cache-Control no-cache;\n    }\n";
  if (segmentsFirst) {
    // Fetches newest.txt uncached, reads each named segment whole in turn, and only then runs the
    // usual player start. The C++ '\\n' becomes '\n' in the script.
    media.startPlayer =
        "(async () => {\n"
        "  const newest = await (await fetch('/media/newest.txt', {cache: 'no-store'})).text();\n"
        "  for (const name of newest.split('\\n').filter(Boolean)) {\n"
        "    await fetch('/media/' + name).then((r) => r.arrayBuffer());\n"
        "  }\n" +
        media.startPlayer + "})();\n";
  }
  return media;
}

}  // namespace quillix::test
