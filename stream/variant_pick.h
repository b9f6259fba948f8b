#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/variant_quality.h"

namespace quillix::stream {

// What tells the variants of one stream apart: their bandwidth and picture size (0 when not
// announced).
struct VariantTraits {
  uint64_t bandwidth = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  uint64_t pixels() const { return uint64_t{width} * height; }
};

// The index of the variant `quality` picks among `variants`, which must not be empty. Variants of
// the same height are told apart by bandwidth, as best and worst are.
size_t pickVariant(std::span<const VariantTraits> variants, VariantQuality quality);

}  // namespace quillix::stream
