#pragma once

#include <functional>

#include "engine/offer_facts.h"

namespace quillix {

// How long the still of an offer may take, from the first byte asked for to the decoded picture.
inline constexpr int StillBudgetMs = 1000;

// Learns from the server what the request does not tell: a file's size, a stream's length,
// variants and picture size, and a still from the first megabyte of a file, the first segment
// of a stream or the first second of an RTMP stream. Requests go out with the headers the
// download itself would send. Only requests this machine sent are probed; for a request heard
// from another host nothing is fetched and the facts are what the request tells. Blocks; bounded
// by its own time-outs.
OfferFacts probeOffer(const OfferedRequest& request);

// Runs probeOffer on a detached thread of its own and hands the facts to `done` there.
void startOfferProbe(OfferedRequest request, std::function<void(OfferFacts)> done);

}  // namespace quillix
