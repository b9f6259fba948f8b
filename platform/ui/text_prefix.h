#pragma once

#include <string>
#include <string_view>

namespace quillix::ui {

// Text drawn with prefix processing: "&&" shows one ampersand, "&x" shows x underlined and a
// lone trailing "&" shows nothing.
struct PrefixedText {
  std::string shown;
  // Byte index in `shown` of the underlined character, or -1.
  int underline = -1;
};

PrefixedText resolvePrefixes(std::string_view text);

// Doubles every ampersand so that prefix processing shows the text exactly as it is.
std::string escapePrefixes(std::string_view text);

}  // namespace quillix::ui
