#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/job_types.h"

namespace quillix::rtmp {

// What the first moments of an RTMP stream gave: its length as the server announced it (0 when
// it announced none), whether the sample file holds any media, and what cut the sample short
// when something failed (empty when nothing did).
struct RtmpSample {
  double seconds = 0;
  bool hasMedia = false;
  std::string failure;
};

// Plays the stream of `request` and writes its beginning as an FLV file to `path`: up to
// `mediaMs` of media or `maxBytes` bytes, or what came by `stopAt` (a live stream comes no faster
// than it plays) or before the stream ended, whichever comes first. The connection is closed at
// `stopAt`, or once `stopped` says so, whatever the server is still sending; the name lookup
// and the TCP connection keep their own time-outs. Nothing when no connection to play it could
// be made.
std::optional<RtmpSample> recordRtmpSample(const RtmpRequestFields& request, const std::string& path, int32_t mediaMs,
                                           size_t maxBytes, std::chrono::steady_clock::time_point stopAt,
                                           const std::function<bool()>& stopped);

}  // namespace quillix::rtmp
