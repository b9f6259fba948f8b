/*
 * Both parsers trim blanks and tabs, then accept the text only when std::from_chars consumes all
 * of it. Empty text, trailing characters or a range error give nothing.
 */
#include "stream/plain_numbers.h"

#include <charconv>
#include <cmath>

namespace quillix::stream {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<uint64_t> parseDecimal(std::string_view text) {
  text = trim(text);
  uint64_t value = 0;
  // A sign is refused. " 42\t" gives 42, while "42s" stops at 's' and gives nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> parseSeconds(std::string_view text) {
  text = trim(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // std::from_chars accepts "inf" and "nan", so they and negative values are refused here.
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

}  // namespace quillix::stream
