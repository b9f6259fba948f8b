/*
 * Builds the pages that the piece-player tests load. For each PiecePageKind it chooses the script
 * lines that start the player on fragmented files of the site's /media/ folder and the nginx
 * locations that serve their pieces. It also lists the offers the page must produce, with the
 * source files whose packets a download should hold. The media files are made once per process in
 * a static folder, so later calls reuse the first call's files whatever sources they pass.
 * packetsOf and keptDownload let a test check a finished download against an offer.
 */
#include "tests/companion/piece_pages.h"

#include <filesystem>

#include "platform/sys/processes.h"
#include "tests/peers/piece_locations.h"
#include "tests/support/fragmented_media.h"
#include "tests/support/media.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;

// The player asks for pieces of this size first, so its first request is known.
constexpr const char* FirstPiece = "range=0-262143";
// The same first 262,144 bytes as FirstPiece, for players that ask with bytestart and byteend.
constexpr const char* FirstBytePiece = "bytestart=0&byteend=262143";
// Types with codecs handed to the player as each track's type; the video-only and audio-only ones
// serve pages that play two files.
constexpr const char* Muxed = "video/mp4; codecs=\"avc1.42E01E, mp4a.40.2\"";
constexpr const char* VideoOnly = "video/mp4; codecs=\"avc1.42E01E\"";
constexpr const char* AudioOnly = "audio/mp4; codecs=\"mp4a.40.2\"";
constexpr const char* Webm = "video/webm; codecs=\"vp8, opus\"";

// A WebM of `source`, as players that read WebM by ranges play it.
bool makeWebm(const std::string& source, const std::string& output) {
  // VP8 video at 400 kb/s with Opus audio; true only when ffmpeg exits with status 0.
  return sys::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-c:v", "libvpx", "-deadline",
                          "realtime", "-cpu-used", "8", "-b:v", "400k", "-c:a", "libopus", "-f", "webm", output}) == 0;
}

// The files every page serves under /media/: clip.mp4, clip.webm, video.mp4 and audio.m4a from
// `source`, and other.mp4 from `otherSource`. Made once per process.
const std::string& mediaFolder(const std::string& source, const std::string& otherSource) {
  // Both statics are set up on the first call; if any file fails, made stays empty for the rest of
  // the process.
  static const TempFolder folder;
  static const std::string made = [&] {
    const FragmentedFiles files = makeFragmentedFiles(source, folder.path());
    const TempFolder other;
    // other is local to the lambda; its muxed file is copied into folder below, before the lambda
    // returns.
    const FragmentedFiles second = makeFragmentedFiles(otherSource, other.path());
    if (files.muxed.empty() || second.muxed.empty() || !makeWebm(source, folder / "clip.webm")) return std::string();
    fs::copy_file(second.muxed, folder / "other.mp4");
    return folder.path().string();
  }();
  return made;
}

// large.mp4 in `folder`, a fragmented file of several MiB made once per process; empty when it
// could not be made.
const std::string& largeFile(const std::string& folder) {
  // The first call's folder decides where large.mp4 lives, and later calls return the same path.
  static const std::string made = [&] {
    const TempFolder work;
    const FragmentedFiles files = makeFragmentedFiles(mediaFile(Media::PiecesMp4), work.path());
    const fs::path large = fs::path(folder) / "large.mp4";
    return !files.muxed.empty() && fs::copy_file(files.muxed, large) ? large.string() : std::string();
  }();
  return made;
}

// A JavaScript object literal for the player. by names how it asks for pieces: "range" or "bytes"
// in the query, or "header" for Range headers.
std::string track(const std::string& url, const char* type, const char* by) {
  return "{url: '" + url + "', type: '" + std::string(type) + "', by: '" + by + "'}";
}

// play("v", {a, b}) gives "playInPieces(v, [a, b]);\n", where v is a variable of the page's
// script.
std::string play(const std::string& video, const std::vector<std::string>& tracks) {
  std::string list;
  for (const std::string& t : tracks) list += (list.empty() ? "" : ", ") + t;
  return "playInPieces(" + video + ", [" + list + "]);\n";
}

}  // namespace

PiecePage piecePage(PiecePageKind kind, const std::string& source, const std::string& otherSource) {
  const std::string& folder = mediaFolder(source, otherSource);
  const std::string player = std::string(QUILLIX_SOURCE_DIR) + "/tests/companion/pages/piece_player.js";
  // Defaults shared by every kind: clip.mp4 as the page's media and the piece locations over
  // /media/. Each case below sets the player line and the expected offers.
  PiecePage page{{folder, "clip.mp4", player, "", peers::queryPieceLocations("http://media_files/media/")}, {}};
  const std::string clip = folder + "/clip.mp4";
  switch (kind) {
    case PiecePageKind::QueryRanges:
      page.media.startPlayer = play("v", {track("/pieces/clip.mp4", Muxed, "range")});
      page.offers = {{"/pieces/clip.mp4?" + std::string(FirstPiece), {clip}}};
      break;
    case PiecePageKind::LargeFileByQueryRanges:
      // The same locations with the "2m" argument, the per-connection rate the header describes.
      page.media.locations = peers::queryPieceLocations("http://media_files/media/", "2m");
      page.media.startPlayer = play("v", {track("/pieces/large.mp4", Muxed, "range")});
      page.offers = {{"/pieces/large.mp4?" + std::string(FirstPiece), {largeFile(folder)}}};
      break;
    case PiecePageKind::RangeHeaders:
      page.media.startPlayer = play("v", {track("/media/clip.mp4", Muxed, "header")});
      page.offers = {{"/media/clip.mp4", {clip}}};
      break;
    case PiecePageKind::VideoAndAudio:
      page.media.startPlayer = play(
          "v", {track("/pieces/video.mp4", VideoOnly, "range"), track("/bytepieces/audio.m4a", AudioOnly, "bytes")});
      // One offer, keyed by the video's first piece, whose download holds both video.mp4 and
      // audio.m4a.
      page.offers = {{"/pieces/video.mp4?" + std::string(FirstPiece), {folder + "/video.mp4", folder + "/audio.m4a"}}};
      break;
    case PiecePageKind::VideoAndAudioByBytes:
      page.media.startPlayer = play("v", {track("/bytepieces/video.mp4", VideoOnly, "bytes"),
                                          track("/bytepieces/audio.m4a", AudioOnly, "bytes")});
      page.offers = {{"/bytepieces/video.mp4?" + std::string(FirstBytePiece),
                      {folder + "/video.mp4", folder + "/audio.m4a"}}};
      break;
    case PiecePageKind::WebmByRange:
      page.media.startPlayer = play("v", {track("/media/clip.webm", Webm, "header")});
      page.offers = {{"/media/clip.webm", {folder + "/clip.webm"}}};
      break;
    case PiecePageKind::TwoVideos:
      // A second, muted video element that fetches /played-second once it first plays. The
      // location added below answers that with 204, so the site's log shows that it played.
      page.media.startPlayer =
          "const w = document.createElement('video');\nw.muted = true;\ndocument.body.append(w);\n"
          "w.addEventListener('playing', () => fetch('/played-second'), {once: true});\n" +
          play("v", {track("/pieces/clip.mp4", Muxed, "range")}) +
          play("w", {track("/pieces/other.mp4", Muxed, "range")}) + "w.play();\n";
      page.offers = {{"/pieces/clip.mp4?" + std::string(FirstPiece), {clip}},
                     {"/pieces/other.mp4?" + std::string(FirstPiece), {folder + "/other.mp4"}}};
      page.secondPlayed = "/played-second";
      page.media.locations += "    location = /played-second { return 204; }\n";
      break;
  }
  return page;
}

Packets packetsOf(const PieceOffer& offer) {
  Packets sum;
  for (const std::string& source : offer.sources) {
    const Packets packets = countPackets(source);
    sum.video += packets.video;
    sum.audio += packets.audio;
  }
  return sum;
}

std::string keptDownload(const std::string& folder, int slot) {
  // The trailing dot keeps slot 1 from matching a file of slot 12 such as QX12.flv.
  const std::string name = "QX" + std::to_string(slot) + ".";
  // Directory order is unspecified, so any name with the prefix may be returned first; the result
  // is empty when none has it.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(name)) return entry.path().string();
  }
  return {};
}

}  // namespace quillix::test
