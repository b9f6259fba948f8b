#include "tools/quillix-cli/conversion_options.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "engine/folders.h"
#include "engine/job_table.h"
#include "engine/output_formats.h"
#include "engine/selection.h"
#include "platform/sys/ui_hooks.h"

namespace quillix::cli {

std::optional<int> parseNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

OptionResult takeConversionOption(std::span<char*> args, size_t& i, ConversionOptions& options, std::string& problem) {
  const std::string_view arg = args[i];
  const bool hasValue = i + 1 < args.size();
  if (arg == "--no-conversion") {
    options.noConversion = true;
  } else if (arg == "--keep-flv") {
    options.keepFlv = true;
  } else if (arg == "--name" && hasValue) {
    options.name = args[++i];
  } else if (arg == "--format" && hasValue) {
    const std::optional<int> format = parseNumber(args[++i]);
    if (!format || *format < 0 || *format >= FormatCount) {
      problem = "--format takes a number from 0 to 25";
      return OptionResult::Invalid;
    }
    options.format = *format;
  } else if (arg == "--folder" && hasValue) {
    const std::string_view value = args[++i];
    options.folderChoice = parseNumber(value);
    if (!options.folderChoice) options.folder = value;
    if (options.folderChoice && (*options.folderChoice < 0 || *options.folderChoice >= SpecifyFolderChoice)) {
      problem = "--folder takes a choice from 0 to 4 or a folder";
      return OptionResult::Invalid;
    }
    std::error_code error;
    if (!options.folderChoice && !std::filesystem::is_directory(options.folder, error)) {
      problem = "--folder " + options.folder + " is not an existing folder";
      return OptionResult::Invalid;
    }
  } else {
    return OptionResult::NotOurs;
  }
  return OptionResult::Taken;
}

std::optional<std::string> parseCommandArguments(
    std::span<char*> args, std::string_view command, std::string_view operandName, std::string& operand,
    ConversionOptions& options, const std::function<bool(std::span<char*> args, size_t& i)>& takeOwnOption) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string problem;
    const OptionResult taken = takeConversionOption(args, i, options, problem);
    if (taken == OptionResult::Invalid) return problem;
    if (taken == OptionResult::Taken) continue;
    if (takeOwnOption && takeOwnOption(args, i)) continue;
    if (arg.starts_with("--")) return "unknown or incomplete option " + std::string(arg);
    if (!operand.empty()) return std::string(command) + " takes one " + std::string(operandName);
    operand = arg;
  }
  if (operand.empty()) return std::string(command) + " needs a " + std::string(operandName) + " (see --help)";
  return std::nullopt;
}

void applyConversionOptions(const ConversionOptions& options) {
  SelectFormat(0);
  SelectFormat(options.format.value_or(0));
  if (options.folderChoice) {
    SelectOutputFolder(*options.folderChoice);
  } else if (!options.folder.empty()) {
    const std::string folder = std::filesystem::absolute(options.folder).string();
    sys::uiHooks().chooseFolder = [folder](const std::string&) { return std::optional<std::string>(folder); };
    SelectOutputFolder(SpecifyFolderChoice);
  }
  NoConversion = options.noConversion;
  DeleteSourceFlv = !options.keepFlv && !options.noConversion;
}

std::optional<std::string> prepareRun(const ConversionOptions& options) {
  clearTables();
  computeFolders();
  applyConversionOptions(options);
  if (!createVideoFolder()) return "cannot create the video folder " + VideoFolder;
  return std::nullopt;
}

}  // namespace quillix::cli
