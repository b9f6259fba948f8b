#include "platform/http/page_headers.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>

#include "platform/http/request_checks.h"

namespace quillix::http {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The name of a "Name: value" line in lower case, without the blanks around it.
std::string nameOf(std::string_view line) {
  // With no colon, find returns npos and substr keeps the whole line, so the whole line counts as
  // the name.
  std::string_view name = line.substr(0, line.find(':'));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  return lowerCase(std::string(name));
}

std::string_view valueOf(std::string_view line) {
  const size_t colon = line.find(':');
  // A line without a colon has an empty value, so it never counts as an https Referer.
  if (colon == std::string_view::npos) return {};
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

bool isCredential(const std::string& nameL) { return nameL == "cookie" || nameL == "authorization"; }

}  // namespace

std::string originOf(std::string_view url) {
  // The same parser that libcurl connects with reads the URL, so that no URL can mean one host here
  // and another on the wire.
  if (!isWebUrl(url) || hasControlCharacter(url)) return {};
  const UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
  const std::optional<std::string> scheme = urlPart(handle.get(), CURLUPART_SCHEME, 0);
  const std::optional<std::string> host = urlPart(handle.get(), CURLUPART_HOST, 0);
  // CURLU_DEFAULT_PORT writes out the scheme's port when the URL gives none, so an https URL
  // without a port and one naming 443 get the same origin.
  const std::optional<std::string> port = urlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || host->empty()) return {};
  return lowerCase(*scheme + "://" + *host + ":" + *port);
}

PageHeaders::PageHeaders(std::string_view requestUrl, std::vector<std::string> lines)
    : origin_(originOf(requestUrl)), lines_(std::move(lines)) {}

std::vector<std::string> PageHeaders::linesFor(std::string_view url) const {
  // An empty stored origin never matches, even when the target's origin is empty too, so
  // credentials then go nowhere.
  const bool sameOrigin = !origin_.empty() && originOf(url) == origin_;
  const bool secureTarget = startsWithNoCase(url, "https://");
  std::vector<std::string> lines;
  for (const std::string& line : lines_) {
    const std::string name = nameOf(line);
    if (isCredential(name) && !sameOrigin) continue;
    // Names are compared lower-cased, so "REFERER" matches too, while a Referer naming an http
    // page goes to every target.
    if (name == "referer" && !secureTarget && startsWithNoCase(valueOf(line), "https:")) continue;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace quillix::http
