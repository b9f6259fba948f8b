#include "engine/page_text_tracks.h"

#include "capture/joined_text_tracks.h"
#include "engine/subtitle_files.h"
#include "stream/segment_fetcher.h"
#include "subtitles/timed_text.h"
#include "subtitles/ttml.h"
#include "subtitles/webvtt.h"

namespace quillix {
namespace {

// A page's subtitle file is small and optional: a server that keeps failing it costs the job
// little time.
constexpr int PageTrackRetries = 2;

}  // namespace

std::optional<std::vector<subtitles::Cue>> cuesOfSubtitleDocument(std::string_view text) {
  if (std::optional<subtitles::WebVttFile> file = subtitles::readWebVtt(text)) return std::move(file->cues);
  return subtitles::readTtml(text);
}

void addPageTextTracks(DownloadJob& job, const http::PageHeaders& headers, const std::string& stem,
                       const std::function<bool()>& stopped) {
  // Files the page named after the video was offered were kept aside for its job.
  job.pageTextTracks = pageTextTracksOfJob(std::move(job.pageTextTracks), job.seenKey);
  stream::SegmentFetcher fetcher({headers, PageTrackRetries});
  for (const PageTextTrack& track : job.pageTextTracks) {
    if (!job.subtitles.wants(track.language) || !isAcceptablePageTextTrack(track)) continue;
    const std::optional<std::string> text = fetcher.fetchText(track.url, subtitles::MaxDocumentBytes, stopped);
    if (!text || text->size() > subtitles::MaxDocumentBytes) continue;
    const std::optional<std::vector<subtitles::Cue>> cues = cuesOfSubtitleDocument(*text);
    if (!cues) continue;
    // Joined as a stream's pieces are, the file's cues come in order and within the bounds.
    subtitles::TimedText joined;
    joined.add(*cues, 0);
    addSubtitleFile(job, stem, {{}, track.language, track.label, false, track.isDefault}, joined.cues());
  }
}

}  // namespace quillix
