#pragma once

#include <atomic>
#include <functional>

#include "base/job_types.h"

namespace quillix {

inline constexpr int ConversionDone = 0;
inline constexpr int ConversionRefused = 254;

// True while a conversion runs; conversions share fixed temporary file names and run one at a time.
extern std::atomic<bool> ConversionBusy;

// Finishes the downloaded job in `slot` (state ConvertQueued): decodes a gzip-compressed FLV,
// converts the download into the chosen format, joins extracted VP6 sound to the muted conversion,
// keeps, moves or deletes the download, imports into the media library when asked, and ends the
// job in Done, or in ConversionFailed when the encoder failed or left no output (the download is
// then kept in the output folder, or where it is when that folder cannot take it). When another
// conversion runs it waits 1000 ms and returns ConversionRefused without touching the job, which
// stays queued for the dispatcher's next round.
int ConversionWorker(int slot);

// Called on the worker's thread after each state the worker stores, so that a front end can show
// states that last only moments. Empty by default.
using ConversionStateObserver = std::function<void(int slot, JobState state)>;
void setConversionStateObserver(ConversionStateObserver observer);

}  // namespace quillix
