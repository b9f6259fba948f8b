#pragma once

#include <string_view>

namespace quillix::domains {

// The sites the detection rules know by name. Each is a lower-case domain matched as a substring
// of the lower-case "http://" + Host value (or of a tcUrl, for Hulu).
inline constexpr std::string_view D1 = "velvetverse.com";          // an adult virtual-world site
inline constexpr std::string_view D2 = "stats.webtally.net";       // a web analytics service's tracking host
inline constexpr std::string_view D3 = "lurvo.com";                // the deferred-Host site, an adult video site
inline constexpr std::string_view D4 = "nightclips.com";           // an adult video site
inline constexpr std::string_view D5 = "hotreels.com";             // an adult video site
inline constexpr std::string_view D6 = "pinkflix.net";             // an adult video site
inline constexpr std::string_view D7 = "img.hotreelscdn.com";      // the picture host of an adult video site
inline constexpr std::string_view D8 = "flirtmatch.com";           // an adult dating site
inline constexpr std::string_view D9 = "hotspotguard.net";         // a hotspot VPN service
inline constexpr std::string_view D10 = "pinkflixpics.net";        // the picture host of the D6 site
inline constexpr std::string_view D11 = "youtube.com";             // YouTube
inline constexpr std::string_view D12 = "googlevideo.com";         // the Google Video and YouTube delivery network
inline constexpr std::string_view D13 = "stream.regiotube.de";     // the streaming host of a regional video site
inline constexpr std::string_view D14 = "video.divxden.org";       // the video host of a DivX video community
inline constexpr std::string_view D15 = "google.com";              // Google
inline constexpr std::string_view D16 = "files.friendnest.com";    // the file host of a social-network platform
inline constexpr std::string_view D17 = "vids.sinstream.com";      // an adult video host
inline constexpr std::string_view D18 = "vidshare.tv";             // a video hosting site
inline constexpr std::string_view D19 = "media.xclipz.net";        // an adult video host
inline constexpr std::string_view D20 = "redhotvid.com";           // an adult video site
inline constexpr std::string_view Hulu = "hulu.com";               // Hulu, whose RTMP requests need a name lookup

// D3's name without its top-level domain: a frame holding it may carry the Host header of a
// request line that arrived in an earlier frame.
inline constexpr std::string_view SiteMarker = D3.substr(0, 5);

}  // namespace quillix::domains
