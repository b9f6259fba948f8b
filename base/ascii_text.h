#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quillix {

// Whether two texts are the same letter case aside, ASCII letters only (scheme names, MIME types,
// language tags).
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace quillix
