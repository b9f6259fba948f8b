#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillix {

// One entry of the format list: what the user sees, the encoder options that produce it and the
// extension of the file they produce. Every template starts with a blank because the command
// line is the encoder's file name followed by the expanded template.
struct ConversionProfile {
  int index;
  std::string_view listText;
  std::string_view commandTemplate;
  std::string_view extension;
};

inline constexpr int FormatCount = 26;
extern const std::array<ConversionProfile, FormatCount> FormatTable;

inline constexpr std::string_view InputPlaceholder = "$$INP$$";
inline constexpr std::string_view OutputPlaceholder = "$$OUT$$";
inline constexpr std::string_view MutePlaceholder = "$$MUTE$$";

// How the audio of the source is treated by a conversion; also the result of the FLV audio
// extraction. Values other than these two can reach ExpandTemplate and leave "$$MUTE$$" in place.
enum MuteMode : int32_t {
  KeepAudio = 1,
  Mute = 4,
};

// Replaces every occurrence of `placeholder` in `text` by `replacement`.
std::string replaceAll(std::string text, std::string_view placeholder, std::string_view replacement);

// The encoder options for one conversion: input and output paths in double quotes, each one
// argument whatever it holds (sys::quoteArgument), "$$MUTE$$" by a blank (KeepAudio) or "-an" (Mute).
std::string ExpandTemplate(std::string_view commandTemplate, std::string_view inputPath, std::string_view outputPath,
                           MuteMode mode);

}  // namespace quillix
