#include "companion/browser_message.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace quillix::companion {
namespace {

using nlohmann::json;

// The extension's messages are nearly flat (the deepest value is a member of a subtitle file in
// a list); deeper values are dropped while parsing, so hostile nesting never builds a tree.
constexpr int MaxDepth = 3;

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

std::string stringField(const json& message, const char* name) {
  const auto found = message.find(name);
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int64_t integerField(const json& message, const char* name, int64_t fallback) {
  const auto found = message.find(name);
  return found != message.end() && found->is_number_integer() ? found->get<int64_t>() : fallback;
}

// "bytes 0-99/1000" gives 1000; "*" or anything unreadable gives -1.
int64_t totalFromContentRange(std::string_view range) {
  const size_t slash = range.rfind('/');
  if (slash == std::string_view::npos) return -1;
  const std::string_view digits = range.substr(slash + 1);
  int64_t total = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), total);
  return error == std::errc() && end == digits.data() + digits.size() && total >= 0 ? total : -1;
}

std::optional<std::string_view> canonicalHeaderName(std::string_view name) {
  const std::string lower = lowerCase(name);
  for (std::string_view known : ForwardedHeaders) {
    if (lower == lowerCase(known)) return known;
  }
  return std::nullopt;
}

// Keeps the forwarded headers; a value with CR or LF could smuggle a header into the download.
std::optional<std::string> readHeaders(const json& message, std::vector<HeaderField>& headers) {
  const auto found = message.find("headers");
  if (found == message.end()) return std::nullopt;
  if (!found->is_object()) return "headers is not an object";
  for (const auto& [name, value] : found->items()) {
    const std::optional<std::string_view> known = canonicalHeaderName(name);
    if (!known) continue;
    if (!value.is_string()) return "header " + std::string(*known) + " is not a string";
    const std::string& text = value.get_ref<const std::string&>();
    if (hasControlCharacter(text)) return "header " + std::string(*known) + " holds a control character";
    headers.push_back({std::string(*known), text});
  }
  return std::nullopt;
}

// A string member within `maxBytes` and free of control characters; an absent member is empty.
// Nothing when the member is of another type, too long or unclean.
std::optional<std::string> cleanText(const json& object, const char* name, size_t maxBytes) {
  const auto found = object.find(name);
  if (found == object.end()) return std::string();
  if (!found->is_string()) return std::nullopt;
  const std::string& text = found->get_ref<const std::string&>();
  if (text.size() > maxBytes || hasControlCharacter(text)) return std::nullopt;
  return text;
}

// A language tag is made of letters, digits and '-'; anything else cannot name the file's
// language, and may not reach the names of the files the subtitles are kept in.
bool isLanguageTag(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// One subtitle file a page named; nothing when any of its members breaks its rule.
std::optional<PageTextTrack> readTextTrack(const json& item) {
  if (!item.is_object()) return std::nullopt;
  std::optional<std::string> url = cleanText(item, "url", MaxTextTrackUrlBytes);
  const std::optional<std::string> language = cleanText(item, "language", MaxTextTrackLanguageBytes);
  std::optional<std::string> label = cleanText(item, "label", MaxTextTrackLabelBytes);
  if (!url || !splitHttpUrl(*url) || !language || !label) return std::nullopt;
  const auto isDefault = item.find("default");
  if (isDefault != item.end() && !isDefault->is_boolean()) return std::nullopt;
  PageTextTrack track;
  track.url = std::move(*url);
  track.language = isLanguageTag(*language) ? *language : "und";
  track.label = std::move(*label);
  track.isDefault = isDefault != item.end() && isDefault->get<bool>();
  return track;
}

// The files of the "textTracks" list that keep their rules, each URL once, at most
// MaxPageTextTracks; a member that is not a list names none.
std::vector<PageTextTrack> readTextTracks(const json& message) {
  std::vector<PageTextTrack> tracks;
  const auto found = message.find("textTracks");
  if (found == message.end() || !found->is_array()) return tracks;
  for (const json& item : *found) {
    if (tracks.size() == MaxPageTextTracks) break;
    if (std::optional<PageTextTrack> track = readTextTrack(item)) addPageTextTracks(tracks, {std::move(*track)});
  }
  return tracks;
}

BrowserMessage readRequest(const json& message) {
  BrowserRequest request;
  request.url = stringField(message, "url");
  if (hasControlCharacter(request.url) || !splitHttpUrl(request.url))
    return Refusal{"only http and https URLs are taken"};
  if (std::optional<std::string> problem = readHeaders(message, request.headers)) return Refusal{*problem};
  request.method = stringField(message, "method");
  request.status = static_cast<int>(std::clamp<int64_t>(integerField(message, "status", 0), 0, 999));
  request.contentType = lowerCase(stringField(message, "contentType"));
  request.contentLength = std::max<int64_t>(integerField(message, "contentLength", -1), -1);
  request.totalLength = totalFromContentRange(stringField(message, "contentRange"));
  request.pageTitle = stringField(message, "pageTitle");
  request.tabId = std::max<int64_t>(integerField(message, "tabId", -1), -1);
  request.textTracks = readTextTracks(message);
  return request;
}

// A number of the popup's question: present, a whole number, and within 0..MaxBrowserNumber.
std::optional<int64_t> browserNumber(const json& message, const char* name) {
  const auto found = message.find(name);
  // JSON reads a number without a sign as unsigned, however large; one with a sign is negative.
  if (found == message.end() || !found->is_number_unsigned()) return std::nullopt;
  const uint64_t number = found->get<uint64_t>();
  if (number > static_cast<uint64_t>(MaxBrowserNumber)) return std::nullopt;
  return static_cast<int64_t>(number);
}

// The popup's questions carry exactly their own members, so nothing rides along unread.
bool hasOnlyMembers(const json& message, std::initializer_list<std::string_view> names) {
  for (const auto& [name, value] : message.items()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  }
  return true;
}

BrowserMessage readTabVideosQuestion(const json& message) {
  const std::optional<int64_t> tabId = browserNumber(message, "tabId");
  if (!tabId) return Refusal{"tabId is not a tab's number"};
  if (!hasOnlyMembers(message, {"type", "tabId"})) return Refusal{"the question carries an unknown member"};
  return TabVideosQuestion{*tabId};
}

BrowserMessage readOfferAgain(const json& message) {
  const std::optional<int64_t> tabId = browserNumber(message, "tabId");
  if (!tabId) return Refusal{"tabId is not a tab's number"};
  const std::optional<int64_t> videoId = browserNumber(message, "id");
  if (!videoId) return Refusal{"id is not a video's number"};
  if (!hasOnlyMembers(message, {"type", "tabId", "id"})) return Refusal{"the question carries an unknown member"};
  return OfferAgain{*tabId, *videoId};
}

BrowserMessage readTextTracksNote(const json& message) {
  const std::optional<int64_t> tabId = browserNumber(message, "tabId");
  if (!tabId) return Refusal{"tabId is not a tab's number"};
  TextTracksNote note{*tabId, stringField(message, "url"), readTextTracks(message)};
  if (hasControlCharacter(note.url) || !splitHttpUrl(note.url)) return Refusal{"only http and https URLs are taken"};
  if (!hasOnlyMembers(message, {"type", "tabId", "url", "textTracks"})) {
    return Refusal{"the note carries an unknown member"};
  }
  if (note.tracks.empty()) return Refusal{"the note names no subtitle file that can be taken"};
  return note;
}

}  // namespace

BrowserMessage parseBrowserMessage(std::string_view text) {
  const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t, json&) { return depth <= MaxDepth; };
  const json message = json::parse(text, limitDepth, false);
  if (message.is_discarded()) return Refusal{"the message is not JSON"};
  if (!message.is_object()) return Refusal{"the message is not a JSON object"};
  const std::string type = stringField(message, "type");
  if (type == "ping") return Ping{};
  if (type == "media") return readRequest(message);
  if (type == "tabVideos") return readTabVideosQuestion(message);
  if (type == "offerAgain") return readOfferAgain(message);
  if (type == "textTracks") return readTextTracksNote(message);
  return Refusal{"unknown message type"};
}

std::optional<UrlParts> splitHttpUrl(std::string_view url) {
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  UrlParts parts{lowerCase(url.substr(0, separator)), {}, {}};
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(separator + 3);
  rest = rest.substr(0, rest.find('#'));
  const size_t targetStart = rest.find_first_of("/?");
  parts.authority = std::string(rest.substr(0, targetStart));
  if (parts.authority.empty() || parts.authority.find('@') != std::string::npos) return std::nullopt;
  parts.target = targetStart == std::string_view::npos ? "/" : std::string(rest.substr(targetStart));
  if (parts.target.front() == '?') parts.target.insert(0, "/");
  return parts;
}

std::optional<std::string> headerValue(const std::vector<HeaderField>& headers, std::string_view name) {
  for (const HeaderField& header : headers) {
    if (header.name == name) return header.value;
  }
  return std::nullopt;
}

}  // namespace quillix::companion
