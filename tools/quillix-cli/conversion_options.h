#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/job_naming.h"

namespace quillix::cli {

// The choices the options dialog offers for a video, as command-line options:
// --name NAME, --format N, --folder N|DIR, --no-conversion, --keep-flv.
struct ConversionOptions {
  std::string name{UseDefaultName};
  int format = 0;
  std::optional<int> folderChoice;
  std::string folder;
  bool noConversion = false;
  bool keepFlv = false;
};

enum class OptionResult { NotOurs, Taken, Invalid };

// Takes the conversion option at args[i] with its value, leaving i on the last argument used.
// On Invalid, `problem` says why.
OptionResult takeConversionOption(std::span<char*> args, size_t& i, ConversionOptions& options, std::string& problem);

// Makes the choices as a user would in the options dialog: the format, then the folder, then the
// two check boxes ("No conversion" also clears "Delete FLV files", which is checked by default).
void applyConversionOptions(const ConversionOptions& options);

std::optional<int> parseNumber(std::string_view text);

// Puts the folder of this program first on PATH, so that the outside programs built beside it
// (codec.dll, sinken.dll) are found when quillix-cli runs from another folder.
void findHelpersBesideProgram();

}  // namespace quillix::cli
