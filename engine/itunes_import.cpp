/*
 * Hands a converted file to the media library through a generated script. itunesTimeStamp feeds
 * itunesImportPath, whose result itunesScript embeds into a script that calls the library's
 * AddFile. ImportIntoItunes writes that script under a relative name after EnterProgramFolder,
 * runs it hidden through the script host, then deletes it.
 */
#include "engine/itunes_import.h"

#include <array>
#include <fstream>
#include <string_view>

#include "capture/text_util.h"
#include "engine/output_formats.h"
#include "engine/outside_programs.h"
#include "platform/sys/files.h"
#include "platform/sys/processes.h"

namespace quillix {
namespace {

constexpr std::string_view ScriptHost = "cscript.exe";
constexpr std::string_view ScriptName = "iits.js";
constexpr std::string_view ScriptLines =
    "WScript.Interactive = true;\n"
    "var fso = new ActiveXObject(\"Scripting.FileSystemObject\");\n"
    "var iTunesApp = WScript.CreateObject(\"iTunes.Application\");\n"
    "var mainPlaylist = iTunesApp.LibraryPlaylist;\n"
    "var prog = mainPlaylist.AddFile(\"";

}  // namespace

std::string itunesTimeStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  std::array<char, 16> digits{};
  // Twelve digits and the terminator fit in the 16 bytes.
  std::strftime(digits.data(), digits.size(), "%m%d%y%H%M%S", &local);
  return digits.data();
}

std::string itunesImportPath(const std::string& path, const std::string& stamp) {
  const size_t nameStart = path.rfind('/') + 1;  // 0 when there is no folder part
  const std::string name = toLowerAscii(std::string_view(path).substr(nameStart));
  // Any ".mp3" in the name keeps the path, so "clip.mp3.mp4" is not renamed.
  if (contains(name, ".mp3")) return path;
  // With stamp "S", "/v/Clip.MP4" becomes "/v/clipS.mp4", and "/v/a.flv" becomes "/v/a.flvS.mp4".
  return path.substr(0, nameStart) + replaceAll(name, ".mp4", stamp) + ".mp4";
}

std::string itunesScript(const std::string& path) {
  // Doubling backslashes keeps a Windows path intact inside the JScript string literal.
  return std::string(ScriptLines) + replaceAll(path, "\\", "\\\\") + "\");";
}

void ImportIntoItunes(const std::string& path) {
  EnterProgramFolder();
  if (!sys::findInstalledTool(std::string(ScriptHost))) return;
  std::string importPath = itunesImportPath(path, itunesTimeStamp(std::time(nullptr)));
  // The renamed file takes the first free name; where it cannot move, it is imported as it is.
  if (importPath != path) importPath = sys::moveToFreeName(path, importPath).value_or(path);
  // Truncation replaces any script left by an earlier import.
  std::ofstream(std::string(ScriptName), std::ios::binary | std::ios::trunc) << itunesScript(importPath);
  sys::runHidden(std::string(ScriptHost) + " \"" + std::string(ScriptName) + "\"");
  sys::deleteFile("./" + std::string(ScriptName));
}

}  // namespace quillix
