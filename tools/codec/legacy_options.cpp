#include "tools/codec/legacy_options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

namespace quillix::codec {
namespace {

// What happens to an option's value.
enum class Value {
  None,        // the option takes no value
  Keep,        // the value passes unchanged
  KbitPerSec,  // a bare number meant kbit/s; today it needs the "k"
  CodecName,   // a codec that may have been renamed
};

struct OptionRule {
  std::string_view legacy;
  // Replacement arguments; the value, if any, follows them.
  std::array<std::string_view, 2> modern;
  Value value;
};

constexpr std::string_view InputOption = "-i";

// Every rewrite of the adapter lives in these four tables.
constexpr std::array<OptionRule, 10> OptionRules = {{
    // Input files are named here and must never be taken for options.
    {InputOption, {InputOption}, Value::Keep},
    // "Same quantiser as the source" no longer exists; the nearest today is the encoder's finest
    // fixed quality. Encoders without a fixed quantiser ignore it and keep their bit rate.
    {"-sameq", {"-q:v", "2"}, Value::None},
    {"-qscale", {"-q:v"}, Value::Keep},
    {"-b", {"-b:v"}, Value::KbitPerSec},
    {"-ab", {"-b:a"}, Value::KbitPerSec},
    {"-bt", {"-bt"}, Value::KbitPerSec},
    {"-maxrate", {"-maxrate"}, Value::KbitPerSec},
    {"-bufsize", {"-bufsize"}, Value::KbitPerSec},
    {"-vcodec", {"-c:v"}, Value::CodecName},
    {"-acodec", {"-c:a"}, Value::CodecName},
}};

struct CodecRename {
  std::string_view legacy;
  std::string_view modern;
};

constexpr std::array<CodecRename, 2> CodecRenames = {{
    {"libfaac", "aac"},
    {"libamr_nb", "libopencore_amrnb"},
}};

// Formats that hold sound only: the picture of a video input is left out. A muted conversion
// ("-an") into one of them keeps its picture, because the sound is joined to it afterwards.
constexpr std::array<std::string_view, 5> AudioOnlyExtensions = {"mp3", "wav", "aac", "ac3", "m4a"};

constexpr std::array<std::string_view, 5> Preamble = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};

// The demuxers of the containers downloads and the program's own intermediate files come in. Each
// reads its input and nothing else; ffmpeg's probe picks the format from the content, and the
// ones left out (playlists, concat lists, image sequences, manifests ...) open further files or
// URLs named inside the input, so a download that is really such a text is refused.
constexpr std::string_view MediaDemuxers =
    "flv,live_flv,mov,mpegts,matroska,avi,asf,mpeg,mpegvideo,swf,ogg,flac,wav,mp3,aac,ac3,eac3";

// One option of the older line with its value, if it takes one.
struct ParsedOption {
  const OptionRule* rule;  // null for an option the adapter does not know
  std::string_view option;
  std::optional<std::string_view> value;
};

const OptionRule* ruleFor(std::string_view option) {
  const auto found = std::find_if(OptionRules.begin(), OptionRules.end(),
                                  [option](const OptionRule& rule) { return rule.legacy == option; });
  return found != OptionRules.end() ? &*found : nullptr;
}

bool isBareNumber(std::string_view text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  bool seenPoint = false;
  for (const char c : text) {
    if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return text.back() != '.';
}

std::string translateValue(Value kind, const std::string& value) {
  if (kind == Value::KbitPerSec && isBareNumber(value)) return value + "k";
  if (kind == Value::CodecName) {
    for (const CodecRename& rename : CodecRenames) {
      if (rename.legacy == value) return std::string(rename.modern);
    }
  }
  return value;
}

std::string lowerExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool holdsSoundOnly(const std::string& outputPath) {
  const std::string extension = lowerExtension(outputPath);
  return std::find(AudioOnlyExtensions.begin(), AudioOnlyExtensions.end(), extension) != AudioOnlyExtensions.end();
}

// The options before the output, in the order given. A known option takes the argument after it
// as its value, so that an input named like an option stays an input.
std::vector<ParsedOption> parseOptions(std::span<const std::string> options) {
  std::vector<ParsedOption> parsed;
  for (size_t i = 0; i < options.size(); ++i) {
    ParsedOption entry{ruleFor(options[i]), options[i], std::nullopt};
    if (entry.rule != nullptr && entry.rule->value != Value::None && i + 1 < options.size()) {
      entry.value = options[++i];
    }
    parsed.push_back(entry);
  }
  return parsed;
}

std::span<const std::string> optionsOf(std::span<const std::string> legacy) {
  return legacy.empty() ? legacy : legacy.first(legacy.size() - 1);
}

}  // namespace

std::vector<std::string> inputConfinement() {
  return {"-protocol_whitelist", "file", "-format_whitelist", std::string(MediaDemuxers)};
}

std::vector<std::string> inputFiles(std::span<const std::string> legacy) {
  std::vector<std::string> inputs;
  for (const ParsedOption& entry : parseOptions(optionsOf(legacy))) {
    if (entry.option == InputOption && entry.value) inputs.emplace_back(*entry.value);
  }
  return inputs;
}

std::vector<std::string> translateArguments(std::span<const std::string> legacy) {
  std::vector<std::string> modern(Preamble.begin(), Preamble.end());
  if (legacy.empty()) return modern;
  const std::span<const std::string> options = optionsOf(legacy);
  for (const ParsedOption& entry : parseOptions(options)) {
    if (entry.rule == nullptr) {
      modern.emplace_back(entry.option);
      continue;
    }
    if (entry.option == InputOption) {
      const std::vector<std::string> confinement = inputConfinement();
      modern.insert(modern.end(), confinement.begin(), confinement.end());
    }
    for (const std::string_view part : entry.rule->modern) {
      if (!part.empty()) modern.emplace_back(part);
    }
    if (entry.value) modern.push_back(translateValue(entry.rule->value, std::string(*entry.value)));
  }
  const std::string& output = legacy.back();
  const bool muted = std::find(options.begin(), options.end(), "-an") != options.end();
  if (holdsSoundOnly(output) && !muted) modern.emplace_back("-vn");
  modern.push_back(output);
  return modern;
}

}  // namespace quillix::codec
