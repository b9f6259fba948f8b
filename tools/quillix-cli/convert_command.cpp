// quillix-cli convert: puts a file that is already on disk through the conversion worker, the way
// a finished download with the same extension goes.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "capture/text_util.h"
#include "engine/folders.h"
#include "engine/job_dispatcher.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/selection.h"
#include "platform/sys/files.h"
#include "tools/quillix-cli/commands.h"
#include "tools/quillix-cli/conversion_options.h"
#include "tools/quillix-cli/job_lines.h"

namespace quillix::cli {
namespace {

struct ConvertRequest {
  std::string file;
  ConversionOptions options;
};

std::optional<std::string> parseArguments(std::span<char*> args, ConvertRequest& request) {
  if (auto problem = parseCommandArguments(args, "convert", "file", request.file, request.options)) return problem;
  if (!request.options.format) return "convert needs --format N (0 to 25)";
  return std::nullopt;
}

// The extension a download of this file would carry: lower case, without the dot.
std::string extensionOf(const std::string& file) {
  const std::string extension = std::filesystem::path(file).extension().string();
  return toLowerAscii(extension.empty() ? extension : extension.substr(1));
}

std::string displayNameOf(const ConvertRequest& request) {
  return displayNameFrom(request.options.name, std::filesystem::path(request.file).stem().string());
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

// Fills the first free slot as job creation would, with the file's own name as the default name,
// and copies the file to the slot's download name, beside any download an earlier run left there.
// Returns the slot, or empty when it fails.
std::optional<int> queueFile(const ConvertRequest& request) {
  const int slot = 0;
  DownloadJob& job = JobTable[slot];
  job.sourceExt = extensionOf(request.file);
  job.downloadPath = claimDownloadPath(VideoFolder + "QX" + std::to_string(slot) + "." + job.sourceExt);
  job.displayName = displayNameOf(request);
  job.outputPath = OutputFolder.get() + job.displayName + "." + SelectedExtension.get();
  job.convertTemplate = SelectedTemplate.get();
  job.host = "file://";
  job.path = std::filesystem::absolute(request.file).string();
  if (!sys::copyFile(request.file, job.downloadPath)) return std::nullopt;
  job.handOver(JobState::ConvertQueued);
  return slot;
}

}  // namespace

int runConvert(std::span<char*> args) {
  ConvertRequest request;
  if (const std::optional<std::string> problem = parseArguments(args, request)) return usageError(*problem);
  if (!sys::fileSize(request.file)) return usageError("cannot read " + request.file);
  if (const std::optional<std::string> problem = prepareRun(request.options)) return usageError(*problem);
  // The copy is what gets converted and moved; the file itself must stay untouched.
  const std::string outputPath = OutputFolder.get() + displayNameOf(request) + "." + SelectedExtension.get();
  // The encoder's command line quotes each path; a quote inside one would end it early. The name
  // has lost its quotes already, so only the folder can hold one.
  if (outputPath.find('"') != std::string::npos) {
    return usageError("the output path " + outputPath + " holds a double quote; choose another --folder");
  }
  if (sameFile(request.file, outputPath)) {
    return usageError(request.file + " would be overwritten; convert a copy or choose another --name or --folder");
  }
  const std::optional<int> slot = queueFile(request);
  if (!slot) return usageError("cannot copy " + request.file + " into " + VideoFolder);
  printJob(*slot);
  return followJob(*slot, startJobDispatcher, {JobState::Done}, {JobState::ConversionFailed});
}

}  // namespace quillix::cli
