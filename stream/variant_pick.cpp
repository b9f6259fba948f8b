#include "stream/variant_pick.h"

#include <optional>

namespace quillix::stream {
namespace {

bool better(const VariantTraits& a, const VariantTraits& b) {
  return a.bandwidth != b.bandwidth ? a.bandwidth > b.bandwidth : a.pixels() > b.pixels();
}

// The tallest variant not above `height`; among those of one height the best. Nothing when every
// variant is taller.
std::optional<size_t> tallestUpTo(std::span<const VariantTraits> variants, uint32_t height) {
  std::optional<size_t> picked;
  for (size_t i = 0; i < variants.size(); ++i) {
    const VariantTraits& candidate = variants[i];
    if (candidate.height > height) continue;
    if (!picked) {
      picked = i;
      continue;
    }
    const VariantTraits& current = variants[*picked];
    if (candidate.height > current.height || (candidate.height == current.height && better(candidate, current))) {
      picked = i;
    }
  }
  return picked;
}

}  // namespace

size_t pickVariant(std::span<const VariantTraits> variants, VariantQuality quality) {
  if (quality.pick == VariantQuality::Pick::Height && quality.height >= 0) {
    if (const auto picked = tallestUpTo(variants, static_cast<uint32_t>(quality.height))) return *picked;
  }
  const bool worst = quality.pick != VariantQuality::Pick::Best;
  size_t picked = 0;
  for (size_t i = 1; i < variants.size(); ++i) {
    if (worst ? better(variants[picked], variants[i]) : better(variants[i], variants[picked])) picked = i;
  }
  return picked;
}

}  // namespace quillix::stream
