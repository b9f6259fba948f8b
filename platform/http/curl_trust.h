#pragma once

// Inside platform/http only: the other layers never see a libcurl type.
#include <curl/curl.h>

#include <cstdlib>

namespace quillix::http {

// As with the curl tool, CURL_CA_BUNDLE names the certificates to trust instead of the system's,
// for every transfer alike: a file download and a stream's pieces go to the same servers.
inline void trustCertificatesOfEnvironment(CURL* easy) {
  if (const char* bundle = std::getenv("CURL_CA_BUNDLE")) curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
}

}  // namespace quillix::http
