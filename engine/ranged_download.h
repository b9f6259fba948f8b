#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/job_types.h"
#include "engine/range_file.h"

namespace quillix {

// The version of one file that every range must come from, and how a range is asked for.
struct RangedSource {
  // The URL of the bytes [first, end): the file's own URL when the range goes in a Range header,
  // or a URL naming the piece in its query for a player's pieces.
  std::function<std::string(uint64_t first, uint64_t end)> urlOf;
  bool rangeHeader = true;  // false when the URL alone names the piece
  std::vector<std::string> headerLines;
  std::string validator;  // the first answer's, which every range must name; not for query pieces
  uint64_t total = 0;
  uint64_t rangeBytes = 0;  // each range this long (a player's piece); 0 for a share of what is left
};

// A file's download asks again after a failed attempt, or a failed range, this long after it,
// and fails once the job has used this many retries.
inline constexpr int DownloadRetryPauseMs = 2000;
inline constexpr int DownloadRetryLimit = 20;

// Complete: every byte is in the file. Changed: the server answered a range with another version
// of the file, or without ranges; the file must start over from zero in one transfer. DiskFull:
// a write would have left less than the disk reserve free.
enum class RangedResult { Complete, Failed, Changed, DiskFull };

// Fetches the bytes `file` still misses over several connections at once, as many as the
// connection budget allows, never more than `maxConnections`, and only while the downloads in
// ranges together hold fewer than 16 to the file's origin (HostConnection), each range written at its place
// in the file. A range that fails is asked again from where it stopped after a pause, while the
// others go on and no other range starts; each such failure costs the job one retry. The job's
// progress is the bytes the file holds.
RangedResult fetchRanges(DownloadJob& job, RangeFile& file, const RangedSource& source, size_t maxConnections);

}  // namespace quillix
