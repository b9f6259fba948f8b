#pragma once

#include <cstdint>

namespace quillix {

// Which variant of a stream that offers several is fetched: the best (highest bandwidth, then the
// larger picture), the worst (the reverse), or the tallest picture not above `height`; when every
// variant is taller than that, the worst.
struct VariantQuality {
  enum class Pick : uint8_t { Best, Worst, Height };
  Pick pick = Pick::Best;
  int height = 0;

  bool operator==(const VariantQuality&) const = default;
};

}  // namespace quillix
