#include "engine/job_naming.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/unicode_text.h"
#include "base/url_names.h"
#include "capture/detection_table.h"
#include "capture/text_util.h"
#include "capture/url_classifier.h"
#include "engine/folders.h"
#include "engine/output_formats.h"
#include "engine/selection.h"
#include "engine/site_domains.h"
#include "platform/sys/files.h"

namespace quillix {
namespace {

enum class Field { Path, Host };

struct ExtensionRule {
  Field field;
  std::string_view marker;
  std::string_view extension;
};

// The first rule whose marker occurs wins.
constexpr std::array<ExtensionRule, 15> ExtensionRules = {{
    {Field::Path, ".flv", "flv"},
    {Field::Path, "videoplayback", "flv"},
    {Field::Path, "get_video?video_id=", "flv"},
    {Field::Path, sites::SiteA, "flv"},
    {Field::Path, sites::SiteB, "avi"},
    {Field::Path, sites::SiteC, "flv"},
    {Field::Host, sites::SiteD, "flv"},
    {Field::Host, sites::SiteE, "flv"},
    {Field::Path, ".mp3", "mp3"},
    {Field::Path, ".mp4", "mp4"},
    {Field::Path, ".wmv", "wmv"},
    {Field::Path, ".mov", "mov"},
    {Field::Path, ".avi", "avi"},
    {Field::Path, ".mpg", "mpg"},
    {Field::Path, ".mpeg", "mpeg"},
}};

// Media types that no rule names but that a file's own name may carry.
constexpr std::array<std::string_view, 7> OwnMediaTypes = {"ts", "m4v", "m4s", "aac", "f4v", "mts", "m2ts"};

// The extension a download no rule names takes: its own media type, else "bin", so that its name
// never ends in a bare dot.
std::string fallbackExtensionOf(std::string_view path) {
  const std::string pathL = toLowerAscii(path.substr(0, path.find_first_of("?#")));
  const std::string_view name = std::string_view(pathL).substr(pathL.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  const std::string_view type = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  const bool known = std::find(OwnMediaTypes.begin(), OwnMediaTypes.end(), type) != OwnMediaTypes.end();
  return known ? std::string(type) : "bin";
}

// Leaves room in a 255-byte file name for the " (n)" of a taken name and the extension.
constexpr size_t MaxTitleBytes = 120;

bool isUnsafeCharacter(char32_t c) {
  return c == '/' || c == '\\' || c == '"' || isControlCharacter(c) || isFormatCharacter(c);
}

// Keeps only well-formed UTF-8 characters that can neither lead the name out of its folder, break
// the encoder's command line nor disguise the name when it is shown (a right-to-left override
// turns "gpj.exe" into "exe.jpg"). Bytes that start no character go one at a time, so what is
// left joins into no character that was not checked.
std::string withoutUnsafeCharacters(std::string_view text) {
  std::string safe;
  while (!text.empty()) {
    const Utf8Character character = decodeUtf8(text);
    const size_t length = std::max<size_t>(character.length, 1);
    if (character.length > 0 && !isUnsafeCharacter(character.codePoint)) safe.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return safe;
}

bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts before the character that would cross the limit, so that no character is cut in half.
std::string cutToBytes(std::string name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t end = limit;
  while (end > 0 && isUtf8Continuation(name[end])) --end;
  name.resize(end);
  return name;
}

// A name that begins with a dot is a hidden file, which the person would not find in the output
// folder; a name of dots alone would also name the folder itself or its parent.
std::string withoutLeadingDots(std::string name) {
  name.erase(0, name.find_first_not_of('.'));
  return name;
}

std::string cleanName(std::string_view name) {
  return cutToBytes(withoutLeadingDots(withoutUnsafeCharacters(name)), MaxNameBytes);
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isAsciiLetterOrDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

size_t countAtFront(std::string_view text, bool (*accepts)(char)) {
  return static_cast<size_t>(std::find_if_not(text.begin(), text.end(), accepts) - text.begin());
}

// Takes the " (2)" a taken name gets from the front of `rest`.
bool takeNameNumber(std::string_view& rest) {
  if (!rest.starts_with(" (")) return false;
  const size_t digits = countAtFront(rest.substr(2), isAsciiDigit);
  if (digits == 0 || rest.substr(2 + digits, 1) != ")") return false;
  rest.remove_prefix(3 + digits);
  return true;
}

// Takes one extension, its dot with the letters and digits after it, from the front of `rest`.
bool takeExtension(std::string_view& rest) {
  if (!rest.starts_with('.')) return false;
  rest.remove_prefix(1 + countAtFront(rest.substr(1), isAsciiLetterOrDigit));
  return true;
}

// The name `path` has inside `folder`, or nothing when it is not directly inside it.
std::optional<std::string_view> nameInside(std::string_view path, std::string_view folder) {
  if (folder.empty() || !folder.ends_with('/') || !path.starts_with(folder)) return std::nullopt;
  return path.substr(folder.size());
}

// Takes a URL's scheme ("http://", "https://") from the front of `text`.
bool takeScheme(std::string_view& text) {
  const size_t letters = countAtFront(text, isAsciiLetterOrDigit);
  if (letters == 0 || text.substr(letters, 3) != "://") return false;
  text.remove_prefix(letters + 3);
  return true;
}

// The host name of a request's host field, which holds its scheme ("http://", "https://"), the
// Host value and perhaps a port: a name never spells the scheme nor the port's colon, whatever
// source heard the request. An IPv6 literal loses its brackets with its port.
std::string_view hostNameOf(std::string_view host) {
  while (takeScheme(host)) {
  }
  if (host.starts_with('[')) {
    const size_t end = host.find(']');
    return end == std::string_view::npos ? host.substr(1) : host.substr(1, end - 1);
  }
  return host.substr(0, host.rfind(':'));
}

}  // namespace

std::string SiteNameOf(std::string_view host) {
  std::string name(hostNameOf(host));
  const size_t last = name.rfind('.');
  if (last != std::string::npos && last >= 1) name.resize(last);
  const size_t first = name.find('.');
  if (first != std::string::npos && first + 1 < name.size()) name.erase(0, first + 1);
  return name;
}

std::string SourceExtensionOf(std::string_view path, std::string_view host) {
  // A file only the rule for today's media types accepts is named by its own type; what the
  // designed rules accept keeps the designed extension.
  if (!isAcceptedByDesignedRules(host, path)) {
    std::string type = todaysMediaType(path);
    if (!type.empty()) return type;
  }
  const std::string pathL = toLowerAscii(path);
  const std::string hostL = toLowerAscii(host);
  for (const ExtensionRule& rule : ExtensionRules) {
    if (contains(rule.field == Field::Path ? pathL : hostL, rule.marker)) return std::string(rule.extension);
  }
  return {};
}

std::string safeSiteName(std::string_view siteName) {
  // Taking ".." out until none is left leaves one dot of an odd run of dots and none of an even one;
  // done in one pass, as a page title of a megabyte of dots must not hold the window thread.
  std::string safe;
  size_t dots = 0;
  for (char c : withoutUnsafeCharacters(siteName)) {
    if (c == '.') {
      ++dots;
      continue;
    }
    if (dots % 2 == 1) safe += '.';
    dots = 0;
    safe += c;
  }
  if (dots % 2 == 1) safe += '.';
  return safe;
}

std::string titleFileName(std::string_view title) {
  std::string name;
  for (char c : safeSiteName(title)) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && (name.empty() || name.back() == ' ')) continue;
    if (c == '.' && name.empty()) continue;  // a leading dot would hide the file
    name += blank ? ' ' : c;
  }
  if (name.size() > MaxTitleBytes) {
    name.resize(MaxTitleBytes);
    // Never end inside a UTF-8 character: drop its continuation bytes and its lead byte.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::string defaultDisplayName(const Detection& detection, int slot) {
  const std::string number = std::to_string(slot);
  if (detection.fromBrowser) {
    std::string title = titleFileName(detection.pageTitle);
    if (!title.empty()) return title;
  }
  if (!detection.isRtmp()) {
    // A long Host value is shortened so that the slot number stays in the name.
    const std::string suffix = "_video_" + number;
    const std::string siteName = safeSiteName(readableUrlName(SiteNameOf(detection.host)));
    return cutToBytes(siteName, MaxNameBytes - suffix.size()) + suffix;
  }
  if (contains(toLowerAscii(detection.rtmpTcUrl), sites::Hulu)) return "Hulu_video_" + number;
  return "RTMP_video_" + number;
}

std::string displayNameFrom(std::string_view typedName, std::string_view defaultName) {
  if (typedName != UseDefaultName) {
    std::string typed = cleanName(typedName);
    if (!typed.empty()) return typed;
  }
  return cleanName(defaultName);
}

JobNames nameNewJob(const Detection& detection, int slot, const std::string& typedName) {
  JobNames names;
  const std::string number = std::to_string(slot);
  if (detection.isRtmp()) {
    names.sourceExt = "flv";
    names.downloadPath = ProgramFolder + "video/QX" + number + ".flv";
  } else if (detection.stream != StreamKind::None) {
    // What the pieces join into is known only once the playlist is read; until then the job owns
    // the folder its pieces go to, and its worker names the joined file.
    names.downloadPath = ProgramFolder + "video/QX" + number + std::string(StreamPartsSuffix);
  } else {
    names.sourceExt = SourceExtensionOf(detection.path, detection.host);
    if (names.sourceExt.empty()) names.sourceExt = fallbackExtensionOf(detection.path);
    names.downloadPath = ProgramFolder + "video/QX" + number + "." + names.sourceExt;
  }
  names.displayName = displayNameFrom(typedName, defaultDisplayName(detection, slot));
  names.outputPath = OutputFolder.get() + names.displayName + "." + SelectedExtension.get();
  names.convertTemplate = SelectedTemplate.get();
  return names;
}

std::string claimDownloadPath(const std::string& path) { return sys::createUnderFreeName(path).value_or(path); }

std::string claimPartsFolder(const std::string& path) { return sys::createFolderUnderFreeName(path).value_or(path); }

bool isOwnDownloadName(std::string_view name) {
  if (!name.starts_with("QX")) return false;
  name.remove_prefix(2);
  const size_t number = countAtFront(name, isAsciiDigit);
  if (number == 0) return false;
  name.remove_prefix(number);
  while (takeNameNumber(name) || takeExtension(name)) {
  }
  return name.empty();
}

bool isOwnDownloadFile(const std::string& path, const std::string& videoFolder) {
  const std::optional<std::string_view> name = nameInside(path, videoFolder);
  return name && isOwnDownloadName(*name) && !name->ends_with(StreamPartsSuffix);
}

bool isOwnPartsFolder(const std::string& path, const std::string& videoFolder) {
  const std::optional<std::string_view> name = nameInside(path, videoFolder);
  return name && isOwnDownloadName(*name) && name->ends_with(StreamPartsSuffix);
}

bool isOwnOutputName(std::string_view name, std::string_view displayName, std::string_view extension) {
  if (displayName.empty() || !name.starts_with(displayName)) return false;
  name.remove_prefix(displayName.size());
  while (takeNameNumber(name)) {
  }
  return name.size() == extension.size() + 1 && name.front() == '.' && name.ends_with(extension);
}

void deletePartsFolder(const std::string& path) {
  if (isOwnPartsFolder(path, VideoFolder)) sys::deleteFolderTree(path);
}

std::string partsFolderStem(const std::string& partsFolder) {
  return partsFolder.ends_with(StreamPartsSuffix) ? partsFolder.substr(0, partsFolder.size() - StreamPartsSuffix.size())
                                                  : partsFolder;
}

}  // namespace quillix
