// Replaces the global allocation functions of the test program it is linked into, so that a test
// can see how large a block the code under test asked for, and refuse large ones.
#include "tests/rtmp/allocation_watch.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> largest{0};
thread_local size_t refusedAbove = SIZE_MAX;

}  // namespace

namespace quillix::test {

void resetLargestAllocation() { largest = 0; }
size_t largestAllocation() { return largest.load(); }

RefusedAllocations::RefusedAllocations(size_t bytes) { refusedAbove = bytes; }
RefusedAllocations::~RefusedAllocations() { refusedAbove = SIZE_MAX; }

}  // namespace quillix::test

void* operator new(size_t size) {
  size_t seen = largest.load();
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
  if (size > refusedAbove) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
