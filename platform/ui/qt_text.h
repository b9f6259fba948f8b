#pragma once

#include <QString>
#include <string_view>

namespace quillix::ui {

// The program's 8-bit text (UTF-8 on this system) as Qt text; invalid bytes show as replacement
// characters.
inline QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace quillix::ui
