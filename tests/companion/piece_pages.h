#pragma once

#include <string>
#include <vector>

#include "tests/companion/browser_site.h"
#include "tests/engine/stream_support.h"

namespace quillix::test {

// Pages whose player feeds the browser itself (tests/companion/pages/piece_player.js), fetching
// fragmented MP4 files in pieces from the guarded site.
enum class PiecePageKind {
  QueryRanges,    // one file by "range=a-b" in the query; the server refuses it whole
  RangeHeaders,   // one file by Range headers
  VideoAndAudio,  // a video-only file by "range=", an audio-only file by "bytestart=&byteend="
  VideoAndAudioByBytes,  // a video-only and an audio-only file, both by "bytestart=&byteend="
  WebmByRange,           // a WebM file by Range headers
  TwoVideos,             // two unrelated files in two video elements
  // One file by "range=a-b" as for QueryRanges, of a little over five pieces of 1 MiB (large.mp4),
  // from a host that gives each connection 2 MB/s, so that a download of it gains from fetching
  // its pieces side by side.
  LargeFileByQueryRanges,
};

// One offer a page must give: its job's URL below the site's origin, and the file (or the files,
// video and audio) whose packets its download holds.
struct PieceOffer {
  std::string path;
  std::vector<std::string> sources;
};

struct PiecePage {
  SiteMedia media;
  std::vector<PieceOffer> offers;
  // Where a second video element reports that it plays; empty for a page of one.
  std::string secondPlayed{};
};

// The page of `kind`, served from fragmented files made from `source` (and, for a second video,
// `otherSource`; for a large file, Media::PiecesMp4) on first use.
PiecePage piecePage(PiecePageKind kind, const std::string& source, const std::string& otherSource);

// The packets a download of `offer` holds: those of its file, or the video and the audio of its two.
Packets packetsOf(const PieceOffer& offer);

// The download `quillix-cli run --keep-flv` kept in its output `folder` for the job in `slot`.
std::string keptDownload(const std::string& folder, int slot);

}  // namespace quillix::test
