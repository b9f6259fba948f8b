#pragma once

#include <algorithm>

namespace quillix::ui {

// Timers never run faster than the desktop the windows were designed for allows: a shorter
// period runs at this one. Fades then take the time they were drawn for, and an idle control does
// not wake the event loop a thousand times a second.
inline constexpr int MinimumTimerPeriodMs = 10;

constexpr int effectiveTimerPeriod(int requestedMs) { return std::max(requestedMs, MinimumTimerPeriodMs); }

}  // namespace quillix::ui
