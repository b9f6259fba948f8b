#pragma once

#include <optional>
#include <string>

#include "base/job_types.h"

namespace quillix {

// True from the moment a detection is put on offer until the user accepts or drops it. Offers,
// acceptance and drops all happen on the user-interface thread.
extern bool OfferOpen;

// Puts the oldest pending detection (rows 0 to 1022) on offer and returns its row; nothing when
// no detection waits or an offer is already open. Until rows are reused the oldest is the lowest.
// Detections that are not to be offered after all (capture/held_detections) are withdrawn first.
std::optional<int> TakeNextDetection();

// Turns the detection on offer into a queued job in the lowest free slot, named by the typed name
// ("(Use default name)" asks for the default) and the current selection; a stream job fetches the
// variant `quality` picks, and keeps the subtitle languages of `subtitles`: without a choice, the
// language of the person's locale (messagesLocale), as an offer that told no languages gives,
// whichever the download then finds. With every usable slot taken the detection is dropped
// silently. Either way the offer ends. Returns the job's slot, or nothing when no job was created.
std::optional<int> AcceptOffer(const std::string& typedName, VariantQuality quality = {},
                               std::optional<SubtitleChoice> subtitles = std::nullopt);

// Ends the offer without a job; the detection is never offered again.
void DropOffer();

// Whether a job in this state has failed and can say why (its failureReason).
bool hasFailed(JobState state);
// Whether a job has ended: done, or failed with nobody to restart it but a person in the list.
bool hasEnded(JobState state);

bool hasFreeSlot();

// For a front end without a list (quillix-cli run), which would otherwise take no job after the
// 1023rd: the slot of an ended job becomes free for the next one. Its files stay.
void freeEndedSlot(int slot);

}  // namespace quillix
