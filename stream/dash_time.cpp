#include "stream/dash_time.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quillix::stream {
namespace {

// Reads a non-negative decimal number at the front of `text` and removes it.
std::optional<double> takeNumber(std::string_view& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end == text.data() || !std::isfinite(value) || value < 0) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

std::optional<int> takeDigits(std::string_view& text, size_t count) {
  if (text.size() < count) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return value;
}

bool takeChar(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

// Days from 1970-01-01 to the given civil date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<double> parseIsoDuration(std::string_view text) {
  if (!takeChar(text, 'P')) return std::nullopt;
  double seconds = 0;
  bool inTime = false;
  bool sawPart = false;
  while (!text.empty()) {
    if (!inTime && takeChar(text, 'T')) {
      inTime = true;
      continue;
    }
    const auto number = takeNumber(text);
    if (!number || text.empty()) return std::nullopt;
    const char unit = text.front();
    text.remove_prefix(1);
    double scale = 0;
    if (inTime) {
      scale = unit == 'H' ? 3600 : unit == 'M' ? 60 : unit == 'S' ? 1 : 0;
    } else {
      scale = unit == 'Y'   ? 365 * 86400.0
              : unit == 'M' ? 30 * 86400.0
              : unit == 'W' ? 7 * 86400.0
              : unit == 'D' ? 86400
                            : 0;
    }
    if (scale == 0) return std::nullopt;
    seconds += *number * scale;
    sawPart = true;
  }
  if (!sawPart || !std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

std::optional<double> parseIsoDateTime(std::string_view text) {
  const auto year = takeDigits(text, 4);
  if (!year || !takeChar(text, '-')) return std::nullopt;
  const auto month = takeDigits(text, 2);
  if (!month || !takeChar(text, '-')) return std::nullopt;
  const auto day = takeDigits(text, 2);
  if (!day || !takeChar(text, 'T')) return std::nullopt;
  const auto hour = takeDigits(text, 2);
  if (!hour || !takeChar(text, ':')) return std::nullopt;
  const auto minute = takeDigits(text, 2);
  if (!minute || !takeChar(text, ':')) return std::nullopt;
  const auto second = takeNumber(text);
  if (!second || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 24 || *minute > 59 || *second >= 61) {
    return std::nullopt;
  }
  double offset = 0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const double sign = text.front() == '+' ? 1 : -1;
    text.remove_prefix(1);
    const auto offsetHours = takeDigits(text, 2);
    if (!offsetHours || !takeChar(text, ':')) return std::nullopt;
    const auto offsetMinutes = takeDigits(text, 2);
    if (!offsetMinutes) return std::nullopt;
    offset = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
  } else {
    takeChar(text, 'Z');
  }
  if (!text.empty()) return std::nullopt;
  const int64_t days = daysFromCivil(*year, *month, *day);
  return static_cast<double>(days) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

}  // namespace quillix::stream
