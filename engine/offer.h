#pragma once

#include <optional>
#include <string>

namespace quillix {

// True from the moment a detection is put on offer until the user accepts or drops it. Offers,
// acceptance and drops all happen on the user-interface thread.
extern bool OfferOpen;

// Puts the lowest pending detection (rows 0 to 1022) on offer and returns its row; nothing when
// no detection waits or an offer is already open.
std::optional<int> TakeNextDetection();

// Turns the detection on offer into a queued job in the lowest free slot, named by the typed name
// ("(Use default name)" asks for the default) and the current selection. With every usable slot
// taken the detection is dropped silently. Either way the offer ends. Returns the job's slot, or
// nothing when no job was created.
std::optional<int> AcceptOffer(const std::string& typedName);

// Ends the offer without a job; the detection is never offered again.
void DropOffer();

}  // namespace quillix
