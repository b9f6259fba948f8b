#pragma once

#include <optional>
#include <string_view>

namespace quillix::stream {

// An xs:duration such as "PT1M30.5S" or "P1DT2H", in seconds (a year counted as 365 days, a month
// as 30). Nothing for text that is not one, or a negative or endless duration.
std::optional<double> parseIsoDuration(std::string_view text);

// An xs:dateTime such as "2024-03-01T12:00:00.5Z" or with a "+01:00" offset, in seconds since
// 1970-01-01 UTC; a time without a zone is taken as UTC.
std::optional<double> parseIsoDateTime(std::string_view text);

}  // namespace quillix::stream
