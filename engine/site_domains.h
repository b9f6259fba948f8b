#pragma once

#include <string_view>

#include "capture/domains.h"

namespace quillix::sites {

// The sites whose downloads get their file extension from the site rather than from the URL.
// Each is a lower-case domain matched as a substring of a lower-cased path or host.
inline constexpr std::string_view SiteA = "velvetclips.com";  // an adult video site, named in the path
inline constexpr std::string_view SiteB = domains::D14;       // the video host of a DivX community, named in the path
inline constexpr std::string_view SiteC = "clipcanal.com";    // a video site, named in the path
inline constexpr std::string_view SiteD = "nightreels.net";   // an adult video site, named in the host
inline constexpr std::string_view SiteE = domains::D18;       // a video hosting site, named in the host
inline constexpr std::string_view Hulu = domains::Hulu;       // RTMP streams of this service get its name

}  // namespace quillix::sites
