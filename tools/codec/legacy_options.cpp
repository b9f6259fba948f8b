#include "tools/codec/legacy_options.h"

#include <algorithm>
#include <array>
#include <cctype>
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

// Every rewrite of the adapter lives in these three tables.
constexpr std::array<OptionRule, 10> OptionRules = {{
    // Input files are named here and must never be taken for options.
    {"-i", {"-i"}, Value::Keep},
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

}  // namespace

std::vector<std::string> translateArguments(std::span<const std::string> legacy) {
  std::vector<std::string> modern(Preamble.begin(), Preamble.end());
  if (legacy.empty()) return modern;
  const std::span<const std::string> options = legacy.first(legacy.size() - 1);
  for (size_t i = 0; i < options.size(); ++i) {
    const OptionRule* rule = ruleFor(options[i]);
    if (rule == nullptr) {
      modern.push_back(options[i]);
      continue;
    }
    for (const std::string_view part : rule->modern) {
      if (!part.empty()) modern.emplace_back(part);
    }
    if (rule->value != Value::None && i + 1 < options.size()) {
      modern.push_back(translateValue(rule->value, options[++i]));
    }
  }
  const std::string& output = legacy.back();
  const bool muted = std::find(options.begin(), options.end(), "-an") != options.end();
  if (holdsSoundOnly(output) && !muted) modern.emplace_back("-vn");
  modern.push_back(output);
  return modern;
}

}  // namespace quillix::codec
