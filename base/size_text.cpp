#include "base/size_text.h"

#include <array>
#include <cstdio>

namespace quillix {

std::string sizeText(uint64_t bytes) {
  constexpr std::array<const char*, 4> Units = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < Units.size()) {
    value /= 1024;
    unit += 1;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, Units[unit]);
  return text.data();
}

}  // namespace quillix
