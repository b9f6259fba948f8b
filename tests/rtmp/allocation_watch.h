#pragma once

#include <cstddef>

namespace quillix::test {

// The test program that links allocation_watch.cpp routes every `new` through a counter.
void resetLargestAllocation();
// The largest single allocation since the last reset, in bytes.
size_t largestAllocation();

}  // namespace quillix::test
