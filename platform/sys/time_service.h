#pragma once

#include <cstdint>

namespace quillix::sys {

// All pauses and the millisecond clock of the program go through here, so that tests can run
// the product's real constants faster: with a speed-up of 50, sleepMs(1000) lasts 20 ms of real
// time and tickMs() advances 50 ms per real millisecond.
void sleepMs(int64_t milliseconds);
int64_t tickMs();

void setTimeSpeedUp(double factor);
double timeSpeedUp();

}  // namespace quillix::sys
