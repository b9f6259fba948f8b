#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_cursor.h"

namespace quillix::base {

// A variable-length integer of QUIC, which HTTP/3 and QPACK's streams use too: the two high bits of its first byte give
// its length, 1, 2, 4 or 8 bytes. Nothing, and the cursor unmoved, when it does not fit.
std::optional<uint64_t> readVarint(base::ByteCursor& cursor);

}  // namespace quillix::base
