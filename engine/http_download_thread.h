#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/job_types.h"

namespace quillix {

// The agent every sniffed download names; the words "User-Agent: " belong to the string itself.
inline constexpr const char* FixedAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

// The header lines of a request for the first `bytes` bytes of the file, with the headers the
// download of `request` sends on its first attempt; nothing when that download would send no
// request, since a page header it may repeat holds a control character.
std::optional<std::vector<std::string>> firstBytesHeaders(const HttpRequestFields& request, size_t bytes);

// Downloads the HTTP job in `slot` into its download file, resuming interrupted transfers with a
// byte range, and ends it in ConvertQueued (returns 0) once the whole file is on the disk or, when
// the retries are used up, the file cannot be created or a page header it may repeat holds a
// control character, in HttpFailed (returns 1). A partial file
// stays on disk. A job of a video and an audio file a page played side by side downloads both and
// merges them into its download file.
int HttpDownloadThread(int slot);

// Where one file of a job comes from: its origin ("https://host:port"), its request target, and
// whether it comes in the page's pieces named in that target's query.
struct FileSource {
  std::string origin;
  std::string target;
  bool inPieces = false;
};

// The source of the file `target` names: a target naming a piece in its query is the whole file
// when the server answers the target without the piece with it, and comes in pieces otherwise.
// `pageLines` are the page's header lines the job may repeat.
FileSource fileSourceOf(const DownloadJob& job, const std::vector<std::string>& pageLines, std::string origin,
                        const std::string& target);

enum class DownloadResult { Complete, Failed };

// Downloads one file of the job into `path` with the job's headers (`pageLines` those of the page
// it may repeat), retries and progress.
DownloadResult downloadFile(DownloadJob& job, const std::vector<std::string>& pageLines, const FileSource& source,
                            const std::string& path);

}  // namespace quillix
