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

// The designed exclusion and acceptance rules for a request that arrives already parsed: its Host
// value with the scheme in front and its target. True when they take it as a video.
bool designedRulesAccept(std::string_view host, std::string_view path);

// The duplicate key of such a request: its URL, or the one key of a delivery-network video.
std::string duplicateKeyOf(std::string_view host, std::string_view path);

// Judges a request text that starts with "GET /" and commits it when it fetches a new video.
// The caller holds detectionLock().
void classifyRequest(std::string_view text);

// Completes a Host-less ".flv" request line remembered in PendingPath with the Host value the
// scanner has just put into PendingHost. The caller holds detectionLock().
void classifyDeferredRequest();

}  // namespace quillix
