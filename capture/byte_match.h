#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace quillix {

// True when `pattern` lies wholly inside `bytes` at `offset` and matches it byte for byte.
inline bool matchesAt(Bytes bytes, size_t offset, std::string_view pattern) {
  return offset <= bytes.size() && pattern.size() <= bytes.size() - offset &&
         std::memcmp(bytes.data() + offset, pattern.data(), pattern.size()) == 0;
}

// The first offset at or after `from` where `pattern` starts, or bytes.size().
inline size_t findFrom(Bytes bytes, size_t from, std::string_view pattern) {
  if (pattern.empty() || from >= bytes.size()) return bytes.size();
  const std::string_view haystack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const size_t at = haystack.find(pattern, from);
  return at == std::string_view::npos ? bytes.size() : at;
}

}  // namespace quillix
