#pragma once

// Inside platform/http only: the other layers never see a libcurl type.
#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_status.h"
#include "platform/http/request_checks.h"

namespace quillix::http {

// Redirects are followed here, not by libcurl, so that the headers of every hop are chosen again
// for the URL it goes to (see PageHeaders); libcurl would carry a Referer or a custom header
// anywhere.
inline constexpr long MaxRedirects = 10;
// The body of a redirect is read and dropped, so that libcurl ends the answer cleanly and names
// its target; a longer one is no redirect but a server that keeps talking.
inline constexpr size_t RedirectBodyLimit = size_t{64} * 1024;

// Where a 3xx answer of `easy` that has ended sends the request, as libcurl resolves its
// Location; nothing for an answer that is no redirect.
inline std::optional<std::string> redirectOf(CURL* easy) {
  long status = 0;
  char* target = nullptr;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (!isRedirectStatus(static_cast<int>(status))) return std::nullopt;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) return std::nullopt;
  return std::string(target);
}

// Only http and https are spoken on a redirect too, so that no server can send a request to a
// file or another protocol.
inline bool mayFollow(const std::string& target, int hopsSoFar) {
  return hopsSoFar < MaxRedirects && isWebUrl(target) && !hasControlCharacter(target);
}

inline curl_slist* headerList(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) list = curl_slist_append(list, line.c_str());
  return list;
}

}  // namespace quillix::http
