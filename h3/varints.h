#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_cursor.h"
#include "base/bytes.h"

namespace quillix::h3 {

// The most bytes a variable-length integer takes.
inline constexpr size_t MaxVarintLength = 8;

// Moves bytes from the front of `bytes` to `held` until `held` holds `count` whole variable-length
// integers, and no byte further; true once it does. `held` never grows beyond `count` times
// MaxVarintLength.
bool gatherVarints(std::vector<uint8_t>& held, Bytes& bytes, size_t count);

}  // namespace quillix::h3
