#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillix::http {

// "scheme://host:port" of an http or https URL as libcurl reads it, in lower case and with the
// default port written out; empty for anything else.
std::string originOf(std::string_view url);

// The headers one request of a page carried ("Name: value" lines), sent on with the other
// requests of the same download the way a browser would send them: Cookie and Authorization only
// to the origin (scheme, host and port) of that request, which also keeps them from going from
// https to http; a Referer naming an https page never to a URL that is not https; every other line
// to every URL.
class PageHeaders {
 public:
  PageHeaders() = default;
  PageHeaders(std::string_view requestUrl, std::vector<std::string> lines);

  // The lines that may go with a request for `url`.
  std::vector<std::string> linesFor(std::string_view url) const;

 private:
  std::string origin_;  // empty when the request's URL has none, so that no URL shares it
  std::vector<std::string> lines_;
};

}  // namespace quillix::http
