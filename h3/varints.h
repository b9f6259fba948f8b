#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_cursor.h"
#include "base/bytes.h"

namespace quillix::h3 {

// The most bytes a variable-length integer takes.
inline constexpr size_t MaxVarintLength = 8;

// A variable-length integer: the two high bits of its first byte give its length, 1, 2, 4 or 8
// bytes. Nothing, and the cursor unmoved, when it does not fit.
std::optional<uint64_t> readVarint(base::ByteCursor& cursor);

// Moves bytes from the front of `bytes` to `held` until `held` holds `count` whole variable-length
// integers, and no byte further; true once it does. `held` never grows beyond `count` times
// MaxVarintLength.
bool gatherVarints(std::vector<uint8_t>& held, Bytes& bytes, size_t count);

}  // namespace quillix::h3
