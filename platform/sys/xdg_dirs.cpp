#include "platform/sys/xdg_dirs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillix::sys {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// "$HOME/Music" or "/data/Music" in double quotes; anything else is not a directory we can use.
std::string directoryValue(std::string_view quoted, const std::string& home) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return {};
  const std::string_view value = quoted.substr(1, quoted.size() - 2);
  constexpr std::string_view HomePrefix = "$HOME";
  if (value.starts_with(HomePrefix)) {
    const std::string_view rest = value.substr(HomePrefix.size());
    if (home.empty() || (!rest.empty() && rest.front() != '/')) return {};
    return home + std::string(rest);
  }
  return value.starts_with('/') ? std::string(value) : std::string();
}

}  // namespace

std::string homeDirectory() { return environment("HOME"); }

std::string configHome() {
  std::string configured = environment("XDG_CONFIG_HOME");
  if (configured.starts_with('/')) return configured;
  const std::string home = homeDirectory();
  return home.empty() ? std::string() : home + "/.config";
}

UserDirectories parseUserDirectories(std::string_view text, const std::string& home) {
  UserDirectories directories;
  while (!text.empty()) {
    const size_t lineEnd = text.find('\n');
    const std::string_view line = text.substr(0, lineEnd);
    text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);
    const size_t equals = line.find('=');
    if (line.starts_with('#') || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value = directoryValue(line.substr(equals + 1), home);
    if (key == "XDG_DESKTOP_DIR") directories.desktop = value;
    if (key == "XDG_MUSIC_DIR") directories.music = value;
    if (key == "XDG_VIDEOS_DIR") directories.videos = value;
  }
  return directories;
}

UserDirectories readUserDirectories() {
  const std::string config = configHome();
  if (config.empty()) return {};
  std::ifstream file(config + "/user-dirs.dirs", std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return parseUserDirectories(text.str(), homeDirectory());
}

}  // namespace quillix::sys
