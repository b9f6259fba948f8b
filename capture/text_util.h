#pragma once

#include <string>
#include <string_view>

namespace quillix {

// Detection rules are case-insensitive substring tests on lower-cased copies of 8-bit text.
std::string toLowerAscii(std::string_view text);

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text before the first occurrence of `marker`, or all of it.
inline std::string_view cutBefore(std::string_view text, std::string_view marker) {
  return text.substr(0, text.find(marker));
}

}  // namespace quillix
