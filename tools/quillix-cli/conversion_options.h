#pragma once

#include <functional>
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
  std::optional<int> format;  // empty when not given: the first format, as the dialog opens
  std::optional<int> folderChoice;
  std::string folder;
  bool noConversion = false;
  bool keepFlv = false;
};

enum class OptionResult { NotOurs, Taken, Invalid };

// Takes the conversion option at args[i] with its value, leaving i on the last argument used.
// On Invalid, `problem` says why.
OptionResult takeConversionOption(std::span<char*> args, size_t& i, ConversionOptions& options, std::string& problem);

// Reads the arguments of a command that takes the conversion options, options of its own (taken by
// `takeOwnOption` the way takeConversionOption takes its own; it may be empty) and one operand.
// The reason when they cannot be used; `command` and `operandName` ("convert", "file") word it.
std::optional<std::string> parseCommandArguments(
    std::span<char*> args, std::string_view command, std::string_view operandName, std::string& operand,
    ConversionOptions& options, const std::function<bool(std::span<char*> args, size_t& i)>& takeOwnOption = {});

// Makes the choices as a user would in the options dialog: the format, then the folder, then the
// two check boxes ("No conversion" also clears "Delete FLV files", which is checked by default).
void applyConversionOptions(const ConversionOptions& options);

std::optional<int> parseNumber(std::string_view text);

// Starts a job's run as the program starts: empty tables, the folders, the choices of `options`
// and the video folder on disk. The reason when the video folder
// cannot be made.
std::optional<std::string> prepareRun(const ConversionOptions& options);

}  // namespace quillix::cli
