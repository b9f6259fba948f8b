#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "engine/offer_facts.h"

namespace quillix {

// How long the head of a file's answer may take to come, redirects and all.
inline constexpr int HeadBudgetMs = 5000;
// How long the still of an offer may take, from the first byte asked for to the decoded picture.
inline constexpr int StillBudgetMs = 1000;
// Probes that run at once. More wait for a free one without a thread, at most ProbesWaiting of
// them and each at most ProbeWaitMs; the dialog cancels the probe of an offer it no longer shows.
inline constexpr size_t ProbesAtOnce = 2;
inline constexpr size_t ProbesWaiting = 4;
inline constexpr int ProbeWaitMs = 10000;

// Learns from the server what the request does not tell: a file's size, a stream's length,
// variants, subtitle languages (listed; none of their playlists is fetched) and picture size, and
// a still from the first megabyte of a file, the first segment of a stream or the first second of
// an RTMP stream. Requests go out with the headers the download itself would send. Only requests
// this machine sent are probed; for a request heard from another host nothing is fetched and the
// facts are what the request tells. Blocks; bounded by its own time-outs. Once `cancelled` says
// yes, its connections are closed and its ffmpeg ended within a tenth of a second, and it returns
// what it has. probeFailure says what went wrong, when something did: a probe that something
// thrown ends returns only what the request tells; an RTMP sample cut short keeps what came before.
OfferFacts probeOffer(
    const OfferedRequest& request, const std::function<bool()>& cancelled = [] { return false; });

// Ends a probe started by startOfferProbe; all copies refer to the same probe.
class ProbeHandle {
 public:
  ProbeHandle() = default;
  // A running probe stops at once, a waiting one never starts, and neither calls its `done`.
  void cancel() const;

 private:
  friend ProbeHandle startOfferProbe(OfferedRequest request, std::function<void(OfferFacts)> done);
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Runs probeOffer on a thread of the probes' own (see ProbesAtOnce) and hands the facts to `done`
// there, unless it is cancelled or dropped first.
ProbeHandle startOfferProbe(OfferedRequest request, std::function<void(OfferFacts)> done);

}  // namespace quillix
