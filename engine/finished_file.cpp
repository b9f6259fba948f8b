#include "engine/finished_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <optional>
#include <utility>

#include "engine/subtitle_files.h"
#include "platform/http/request_checks.h"
#include "platform/sys/files.h"
#include "platform/sys/processes.h"
#include "subtitles/cue.h"
#include "subtitles/languages.h"
#include "subtitles/webvtt.h"

namespace quillix {
namespace {

// What the program does with a finished file of one extension. An extension not listed takes
// neither tags nor text tracks, and no SubRip file beside it.
struct ContainerRule {
  std::string_view extension;
  std::string_view muxer;      // writes the tagged copy; empty: the container keeps no tags
  std::string_view demuxers;   // the only ones that may read the output back
  std::string_view textCodec;  // of its text tracks; empty: it carries none
  bool cover = false;          // takes a cover picture
  bool subRipBeside = false;   // its players look for a SubRip file beside it
};

constexpr std::array<ContainerRule, 14> ContainerRules = {{
    {"mp4", "mp4", "mov", "mov_text", false, false},
    {"m4v", "ipod", "mov", "mov_text", false, false},
    {"mov", "mov", "mov", "mov_text", false, false},
    {"3gp", "3gp", "mov", "mov_text", false, false},
    {"3g2", "3g2", "mov", "mov_text", false, false},
    {"m4a", "ipod", "mov", "", true, false},
    {"mp3", "mp3", "mp3", "", true, false},
    {"wav", "wav", "wav", "", false, false},
    {"wmv", "asf", "asf", "", false, true},
    {"avi", "avi", "avi", "", false, true},
    {"mkv", "matroska", "matroska", "webvtt", false, false},
    {"mpg", "", "", "", false, true},
    {"flv", "", "", "", false, true},
    {"ts", "", "", "", false, true},
}};

// A source URL longer than this is cut: a tag is read by people.
constexpr size_t MaxSourceBytes = 2048;
// A subtitle track's name longer than this is cut.
constexpr size_t MaxTrackNameBytes = 256;
// A language tag longer than this names no language a file name needs.
constexpr size_t MaxLanguageTagBytes = 35;
// The program's own WebVTT file of one language: its cues' text and timing lines.
constexpr size_t MaxSubtitleFileBytes = 2 * subtitles::MaxLanguageBytes + 64 * subtitles::MaxCues;
// The copy reads and writes the file once: a minute, and a second for every 4 MiB of it.
constexpr int64_t TaggingBaseMs = 60'000;
constexpr uint64_t TaggingBytesPerSecond = uint64_t{4} << 20;
// Copying streams takes little memory; the muxers' sample tables grow with the file's length.
constexpr uint64_t TaggingAddressSpace = uint64_t{1} << 30;

std::string lowerExtensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

const ContainerRule* ruleFor(const std::string& output) {
  const std::string extension = lowerExtensionOf(output);
  const auto found = std::find_if(ContainerRules.begin(), ContainerRules.end(),
                                  [&extension](const ContainerRule& rule) { return rule.extension == extension; });
  return found != ContainerRules.end() ? &*found : nullptr;
}

// Text without control characters, at most `limit` bytes, cut between UTF-8 characters.
std::string plainText(std::string_view text, size_t limit) {
  std::string plain;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) plain.push_back(c);
  }
  if (plain.size() <= limit) return plain;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(plain[cut]) & 0xC0) == 0x80) --cut;
  return plain.substr(0, cut);
}

std::string withoutQuery(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

// A language as a file name may hold it: a language tag, else "und".
std::string fileLanguage(std::string_view language) {
  const bool isTag =
      !language.empty() && language.size() <= MaxLanguageTagBytes &&
      std::all_of(language.begin(), language.end(), [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; }) &&
      language.front() != '-';
  return isTag ? std::string(language) : "und";
}

// Writes `text` under the first free name among `path`, "path (2)" ...; the name, when written.
std::optional<std::string> writeBeside(const std::string& path, const std::string& text) {
  const std::optional<std::string> claimed = sys::createUnderFreeName(path);
  if (!claimed) return std::nullopt;
  if (replaceFileContent(*claimed, text)) return claimed;
  sys::deleteFile(*claimed);
  return std::nullopt;
}

std::string dispositionOf(const SubtitleFile& file) {
  if (file.isDefault && file.forced) return "default+forced";
  if (file.isDefault) return "default";
  return file.forced ? "forced" : "0";
}

void add(std::vector<std::string>& argv, std::initializer_list<std::string> more) {
  argv.insert(argv.end(), more.begin(), more.end());
}

// One input of the copy, read from its file alone with the one demuxer (or list) that may read it.
void addInput(std::vector<std::string>& argv, std::string_view formatOption, std::string_view format,
              const std::string& path) {
  add(argv, {"-protocol_whitelist", "file", std::string(formatOption), std::string(format), "-i", "file:" + path});
}

// The title, name and flags of the `index`th text track of the copy.
void addTextTrack(std::vector<std::string>& argv, size_t index, const SubtitleFile& file) {
  const std::string stream = ":s:s:" + std::to_string(index);
  add(argv, {"-metadata" + stream, "language=" + subtitles::iso639_2(file.language)});
  const std::string name = plainText(file.name, MaxTrackNameBytes);
  if (!name.empty()) add(argv, {"-metadata" + stream, "title=" + name, "-metadata" + stream, "handler_name=" + name});
  add(argv, {"-disposition:s:" + std::to_string(index), dispositionOf(file)});
}

std::vector<std::string> copyArguments(const std::string& output, const ContainerRule& rule,
                                       const FinishingFacts& facts, const std::string& copy) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  addInput(argv, "-format_whitelist", rule.demuxers, output);
  const std::vector<SubtitleFile> texts = rule.textCodec.empty() ? std::vector<SubtitleFile>() : facts.subtitles;
  for (const SubtitleFile& text : texts) addInput(argv, "-f", "webvtt", text.path);
  const bool cover = rule.cover && !facts.coverJpeg.empty();
  if (cover) addInput(argv, "-f", "jpeg_pipe", facts.coverJpeg);
  // A sound file's cover is its only picture.
  add(argv, {"-map", cover ? "0:a" : "0"});
  for (size_t i = 0; i < texts.size(); ++i) add(argv, {"-map", std::to_string(i + 1)});
  if (cover) add(argv, {"-map", std::to_string(texts.size() + 1) + ":v"});
  add(argv, {"-c", "copy"});
  if (!texts.empty()) add(argv, {"-c:s", std::string(rule.textCodec)});
  const std::array<std::pair<std::string_view, const std::string*>, 3> tags = {
      {{"title", &facts.title}, {"comment", &facts.source}, {"date", &facts.date}}};
  for (const auto& [key, value] : tags) {
    if (!value->empty()) add(argv, {"-metadata", std::string(key) + "=" + *value});
  }
  for (size_t i = 0; i < texts.size(); ++i) addTextTrack(argv, i, texts[i]);
  if (cover) add(argv, {"-disposition:v:0", "attached_pic"});
  // The ID3 version most players read.
  if (rule.muxer == "mp3") add(argv, {"-id3v2_version", "3"});
  add(argv, {"-f", std::string(rule.muxer), "file:" + copy});
  return argv;
}

int taggingTimeoutMs(const std::string& output) {
  const uint64_t seconds = sys::fileSize(output).value_or(0) / TaggingBytesPerSecond;
  return static_cast<int>(std::min<int64_t>(TaggingBaseMs + static_cast<int64_t>(seconds) * 1000, INT32_MAX));
}

}  // namespace

std::string localDateText(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string sourceTagOf(const DownloadJob& job) {
  std::string source;
  if (http::isWebUrl(job.referer)) {
    source = job.referer;
  } else if (job.isRtmp()) {
    source = http::isWebUrl(job.rtmpPageUrl) ? job.rtmpPageUrl : withoutQuery(job.rtmpTcUrl + "/" + job.rtmpPlayPath);
  } else {
    source = withoutQuery(job.host + job.path);
  }
  return plainText(source, MaxSourceBytes);
}

FinishingFacts finishingFactsOf(const DownloadJob& job, std::time_t now) {
  FinishingFacts facts{job.displayName, sourceTagOf(job), localDateText(now), {}, {}};
  std::copy_if(job.subtitleFiles.begin(), job.subtitleFiles.end(), std::back_inserter(facts.subtitles),
               [](const SubtitleFile& file) { return isOwnSubtitleFile(file.path); });
  return facts;
}

bool takesCover(const std::string& output) {
  const ContainerRule* rule = ruleFor(output);
  return rule != nullptr && rule->cover;
}

std::vector<std::string> placeSidecars(const std::string& output, const std::vector<SubtitleFile>& subtitles) {
  const ContainerRule* rule = ruleFor(output);
  const bool subRip = rule != nullptr && rule->subRipBeside;
  std::vector<std::string> written;
  for (const SubtitleFile& file : subtitles) {
    const std::optional<std::string> text = readBoundedFile(file.path, MaxSubtitleFileBytes);
    if (!text) continue;
    const std::string name =
        pathWithoutExtension(output) + "." + fileLanguage(file.language) + (file.forced ? ".forced" : "");
    if (std::optional<std::string> vtt = writeBeside(name + ".vtt", *text)) written.push_back(std::move(*vtt));
    const std::optional<subtitles::WebVttFile> cues = subRip ? subtitles::readWebVtt(*text) : std::nullopt;
    if (!cues) continue;
    if (std::optional<std::string> srt = writeBeside(name + ".srt", subtitles::writeSrt(cues->cues))) {
      written.push_back(std::move(*srt));
    }
  }
  return written;
}

Tagging writeIntoFile(const std::string& output, const FinishingFacts& facts) {
  const ContainerRule* rule = ruleFor(output);
  if (rule == nullptr || rule->muxer.empty()) return Tagging::NotTaken;
  const std::optional<std::string> copy = sys::createUnderFreeName(output + ".tagging");
  if (!copy) return Tagging::Failed;
  const std::optional<int> status = sys::runInstalledToolWithin(copyArguments(output, *rule, facts, *copy),
                                                                {taggingTimeoutMs(output), TaggingAddressSpace, {}});
  const bool copied = status == 0 && sys::fileSize(*copy).value_or(0) > 0 && !sys::onNearlyFullFileSystem(*copy) &&
                      std::rename(copy->c_str(), output.c_str()) == 0;
  if (copied) return Tagging::Written;
  sys::deleteFile(*copy);
  return Tagging::Failed;
}

}  // namespace quillix
