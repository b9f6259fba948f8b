#pragma once

#include <cstddef>

namespace quillix::test {

// The test program that links allocation_watch.cpp routes every `new` through a counter.
void resetLargestAllocation();
// The largest single allocation since the last reset, in bytes.
size_t largestAllocation();

// While it lives, `new` on the thread that made it throws std::bad_alloc for any block larger
// than `bytes`, as it would once memory runs out; other threads allocate as before.
class RefusedAllocations {
 public:
  explicit RefusedAllocations(size_t bytes);
  ~RefusedAllocations();
  RefusedAllocations(const RefusedAllocations&) = delete;
  RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

}  // namespace quillix::test
