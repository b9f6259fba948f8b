#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/job_types.h"

namespace quillix {

// Why a job whose page headers hold a control character fails before it sends anything.
inline constexpr const char* UnsendableHeaders = "the request's headers cannot be sent again";

// The header fields as request lines "Name: value"; nothing when a name is empty or a name or a
// value holds a control character, since a CR LF in one would smuggle in another header.
std::optional<std::vector<std::string>> pageHeaderLines(std::span<const HeaderField> fields);

}  // namespace quillix
