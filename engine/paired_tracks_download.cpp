/*
 * Fetches a page's separate video and audio tracks into side files named from the download path,
 * then merges them into the download path. The audio download starts only after the video one
 * completed, and the merge only after both did.
 */
#include "engine/paired_tracks_download.h"

#include <string>

#include "platform/sys/files.h"
#include "stream/joiner.h"

namespace quillix {
namespace {

// "video/QX3.mp4" gives "video/QX3.video.mp4" for the track "video".
std::string trackPath(const std::string& downloadPath, const char* track) {
  // Only a dot after the last slash starts an extension: "video/a.b/QX3" gives
  // "video/a.b/QX3.video.mp4" rather than a cut inside the folder name.
  const size_t dot = downloadPath.rfind('.');
  const size_t slash = downloadPath.rfind('/');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? downloadPath.substr(0, dot) : downloadPath) + "." + track + ".mp4";
}

}  // namespace

DownloadResult downloadPairedTracks(DownloadJob& job, const std::vector<std::string>& pageLines) {
  const std::string video = trackPath(job.downloadPath, "video"), audio = trackPath(job.downloadPath, "audio");
  DownloadResult result = downloadFile(job, pageLines, fileSourceOf(job, pageLines, job.host, job.path), video);
  if (result == DownloadResult::Complete) {
    result = downloadFile(job, pageLines, fileSourceOf(job, pageLines, job.audioHost, job.audioPath), audio);
  }
  if (result == DownloadResult::Complete &&
      !stream::mergeTracks({video, stream::Container::Mp4}, {audio, stream::Container::Mp4}, job.downloadPath)) {
    job.setFailure(FailureKind::MergeFailed, "ffmpeg could not merge the video with its audio");
    result = DownloadResult::Failed;
  }
  // The merged file is the program's own, which its conversion may tag.
  job.programWritten = result == DownloadResult::Complete;
  // Runs on every result, so a failed or half-done track file is not left beside the download.
  sys::deleteFile(video);
  sys::deleteFile(audio);
  return result;
}

}  // namespace quillix
