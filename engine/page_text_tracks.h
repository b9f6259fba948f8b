#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/job_types.h"
#include "platform/http/page_headers.h"
#include "subtitles/cue.h"

namespace quillix {

// The cues of a whole subtitle file as a page names one: WebVTT, else TTML; nothing for anything
// else.
std::optional<std::vector<subtitles::Cue>> cuesOfSubtitleDocument(std::string_view text);

// Fetches the subtitle files the page named for the job's video (its pageTextTracks) in the
// languages the job keeps, each with the page's headers that may go to its URL and at most
// subtitles::MaxDocumentBytes long, and keeps each as one more of the job's subtitle files beside
// `stem`, its times as they are. A file that cannot be fetched or read is left out; the video
// goes on without it.
void addPageTextTracks(DownloadJob& job, const http::PageHeaders& headers, const std::string& stem,
                       const std::function<bool()>& stopped);

}  // namespace quillix
