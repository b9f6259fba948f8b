#pragma once

#include <string>
#include <string_view>

namespace quillix::stream {

// Resolves `reference` against the absolute URL `base` as RFC 3986 section 5 does, without the
// fragment. The result is empty unless it is an http or https URL, so that a playlist cannot point
// the fetcher at a file, a data URL or any other scheme.
std::string resolveUrl(std::string_view base, std::string_view reference);

}  // namespace quillix::stream
