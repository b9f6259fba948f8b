#include "stream/url_resolve.h"

#include <cctype>
#include <optional>

namespace quillix::stream {
namespace {

// The five components of RFC 3986 section 3, fragment left out: an absent component differs from
// an empty one ("http://h/p?" keeps an empty query).
struct UrlParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
};

bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

UrlParts splitUrl(std::string_view url) {
  url = url.substr(0, url.find('#'));
  UrlParts parts;
  const size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
      url.substr(0, colon).find_first_of("/?") == std::string_view::npos) {
    bool valid = true;
    for (const char c : url.substr(0, colon)) valid = valid && isSchemeChar(c);
    if (valid) {
      parts.scheme = url.substr(0, colon);
      url.remove_prefix(colon + 1);
    }
  }
  if (url.starts_with("//")) {
    url.remove_prefix(2);
    const size_t end = std::min(url.find_first_of("/?"), url.size());
    parts.authority = url.substr(0, end);
    url.remove_prefix(end);
  }
  const size_t question = url.find('?');
  parts.path = url.substr(0, question);
  if (question != std::string_view::npos) parts.query = url.substr(question + 1);
  return parts;
}

void removeLastSegment(std::string& output) {
  const size_t slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986 section 5.2.4. Every step consumes at least one character of the input.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      output += '/';
      input = {};
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      removeLastSegment(output);
    } else if (input == "/..") {
      removeLastSegment(output);
      output += '/';
      input = {};
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const size_t end = std::min(input.find('/', 1), input.size());
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
}

std::string mergePaths(const UrlParts& base, std::string_view reference) {
  if (base.authority && base.path.empty()) return "/" + std::string(reference);
  const size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(reference);
  return std::string(base.path.substr(0, slash + 1)) + std::string(reference);
}

bool isWebScheme(std::string_view scheme) {
  std::string lower;
  for (const char c : scheme) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "http" || lower == "https";
}

}  // namespace

std::string resolveUrl(std::string_view base, std::string_view reference) {
  const UrlParts baseParts = splitUrl(base);
  const UrlParts ref = splitUrl(reference);
  UrlParts target;
  std::string path;
  if (ref.scheme) {
    target = ref;
    path = removeDotSegments(ref.path);
  } else {
    target.scheme = baseParts.scheme;
    if (ref.authority) {
      target.authority = ref.authority;
      path = removeDotSegments(ref.path);
      target.query = ref.query;
    } else {
      target.authority = baseParts.authority;
      if (ref.path.empty()) {
        path = baseParts.path;
        target.query = ref.query ? ref.query : baseParts.query;
      } else {
        path = removeDotSegments(ref.path.starts_with('/') ? std::string(ref.path) : mergePaths(baseParts, ref.path));
        target.query = ref.query;
      }
    }
  }
  if (!target.scheme || !isWebScheme(*target.scheme) || !target.authority || target.authority->empty()) return {};
  std::string url;
  for (const char c : *target.scheme) url += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  url += "://";
  url += *target.authority;
  url += path;
  if (target.query) {
    url += '?';
    url += *target.query;
  }
  return url;
}

}  // namespace quillix::stream
