/*
 * Fills the run's folder strings at start-up: ProgramFolder from the current directory, or "./"
 * when it cannot be read, VideoFolder beneath it with OutputFolder pointed there, and the user's
 * folders from the XDG directories, all through withTrailingSlash.
 */
#include "engine/folders.h"

#include <filesystem>
#include <system_error>

#include "engine/selection.h"
#include "platform/sys/xdg_dirs.h"

namespace quillix {

std::string& ProgramFolder = *new std::string();
std::string& VideoFolder = *new std::string();
std::string& DesktopFolder = *new std::string();
std::string& MusicFolder = *new std::string();
std::string& MyVideoFolder = *new std::string();

std::string withTrailingSlash(std::string folder) {
  // "/home/u" becomes "/home/u/", while an empty text stays empty, so an unknown folder never
  // turns into "/".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

void computeFolders() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  ProgramFolder = error ? std::string("./") : withTrailingSlash(current.string());
  VideoFolder = ProgramFolder + "video/";
  OutputFolder = VideoFolder;
  const sys::UserDirectories user = sys::readUserDirectories();
  DesktopFolder = withTrailingSlash(user.desktop);
  MusicFolder = withTrailingSlash(user.music);
  MyVideoFolder = withTrailingSlash(user.videos);
}

bool createVideoFolder() {
  std::error_code error;
  // An existing folder is no error; a failure is reported through `error` instead of an exception.
  std::filesystem::create_directories(VideoFolder, error);
  return !error;
}

}  // namespace quillix
