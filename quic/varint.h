#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_cursor.h"

namespace quillix::quic {

// A variable-length integer: the two high bits of its first byte give its length, 1, 2, 4 or 8
// bytes. Nothing, and the cursor unmoved, when it does not fit.
std::optional<uint64_t> readVarint(base::ByteCursor& cursor);

}  // namespace quillix::quic
