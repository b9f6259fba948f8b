#pragma once

#include <string>
#include <string_view>

namespace quillix {

// Header extractors over a sniffed request text. Every search finds the first occurrence and is
// case-sensitive.
std::string extractHostValue(std::string_view text);
std::string extractPath(std::string_view text);
std::string extractHeaderValue(std::string_view text, std::string_view headerPrefix);
std::string extractQueryValue(std::string_view path, std::string_view key);

// Judges a request text that starts with "GET /" and commits it when it fetches a new video.
// The caller holds detectionLock().
void classifyRequest(std::string_view text);

// Completes a Host-less ".flv" request line remembered in PendingPath with the Host value the
// scanner has just put into PendingHost. The caller holds detectionLock().
void classifyDeferredRequest();

}  // namespace quillix
