#include "platform/ui/text_prefix.h"

namespace quillix::ui {

PrefixedText resolvePrefixes(std::string_view text) {
  PrefixedText result;
  result.shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      result.shown.push_back(text[i]);
      continue;
    }
    if (i + 1 == text.size()) break;
    ++i;
    if (text[i] != '&') result.underline = static_cast<int>(result.shown.size());
    result.shown.push_back(text[i]);
  }
  return result;
}

std::string escapePrefixes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    escaped.push_back(c);
    if (c == '&') escaped.push_back('&');
  }
  return escaped;
}

}  // namespace quillix::ui
