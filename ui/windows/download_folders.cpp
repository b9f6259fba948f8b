#include "ui/windows/download_folders.h"

#include <filesystem>
#include <system_error>

#include "engine/folders.h"
#include "engine/selection.h"

namespace quillix {
namespace {

bool isFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

bool isFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

bool isFinished(JobState state) { return state == JobState::Done || state == JobState::ConversionFailed; }

// A file named without a folder (the output folder was empty when the job was named) lies in the
// current directory, the program's folder.
std::string folderHolding(const std::string& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  return error ? std::string() : withTrailingSlash(absolute.parent_path().string());
}

}  // namespace

std::string downloadsFolder() {
  const std::string output = OutputFolder.get();
  return isFolder(output) ? output : VideoFolder;
}

std::string folderOfJob(const DownloadJob& job) {
  if (isFinished(job.currentState())) {
    for (const std::string* file : {&job.outputPath, &job.downloadPath}) {
      if (!isFile(*file)) continue;
      if (std::string folder = folderHolding(*file); !folder.empty()) return folder;
    }
  }
  return downloadsFolder();
}

}  // namespace quillix
