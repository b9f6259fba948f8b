#pragma once

#include <cstdint>
#include <span>

namespace quillix::base {

// Bytes read from the wire or a file, never owned: a frame, a record, a message's payload.
using Bytes = std::span<const uint8_t>;

}  // namespace quillix::base

namespace quillix {

using base::Bytes;

}  // namespace quillix
