#include "base/varint.h"

namespace quillix::base {

std::optional<uint64_t> readVarint(base::ByteCursor& cursor) {
  const auto rest = cursor.rest();
  if (rest.empty()) return std::nullopt;
  const size_t length = size_t{1} << (rest[0] >> 6);
  const auto bytes = cursor.readBytes(length);
  if (!bytes) return std::nullopt;
  uint64_t value = (*bytes)[0] & 0x3f;
  for (size_t i = 1; i < length; ++i) value = (value << 8) | (*bytes)[i];
  return value;
}

}  // namespace quillix::base
