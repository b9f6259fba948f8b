#include "platform/sys/desktop_entries.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/sys/xdg_dirs.h"

namespace quillix::sys {
namespace {

std::optional<std::string> readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> splitList(const char* value, const std::string& fallback) {
  const std::string list = value != nullptr && value[0] != '\0' ? std::string(value) : fallback;
  std::vector<std::string> parts;
  std::istringstream stream(list);
  for (std::string part; std::getline(stream, part, ':');) {
    if (part.starts_with('/')) parts.push_back(part);
  }
  return parts;
}

std::string dataHome() {
  const char* configured = std::getenv("XDG_DATA_HOME");
  if (configured != nullptr && configured[0] == '/') return configured;
  const std::string home = homeDirectory();
  return home.empty() ? std::string() : home + "/.local/share";
}

std::vector<std::string> applicationDirectories() {
  std::vector<std::string> directories;
  if (const std::string home = dataHome(); !home.empty()) directories.push_back(home + "/applications");
  for (const std::string& dir : splitList(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
    directories.push_back(dir + "/applications");
  }
  return directories;
}

// Where the desktop records default applications, most specific first.
std::vector<std::string> defaultListFiles() {
  std::vector<std::string> files;
  if (const std::string config = configHome(); !config.empty()) files.push_back(config + "/mimeapps.list");
  for (const std::string& dir : splitList(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg")) {
    files.push_back(dir + "/mimeapps.list");
  }
  for (const std::string& dir : applicationDirectories()) files.push_back(dir + "/mimeapps.list");
  for (const std::string& dir : applicationDirectories()) files.push_back(dir + "/defaults.list");
  return files;
}

// Calls `visit(key, value)` for every "key=value" line of `group` in an ini-style text.
template <typename Visit>
void forEachEntry(std::string_view text, std::string_view group, Visit visit) {
  bool inGroup = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      inGroup = line == "[" + std::string(group) + "]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inGroup || line.starts_with('#') || equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    while (key.ends_with(' ')) key.remove_suffix(1);
    std::string_view value = line.substr(equals + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    if (visit(key, value)) return;
  }
}

std::optional<std::string> execOfDesktopId(const std::string& id) {
  for (const std::string& dir : applicationDirectories()) {
    if (const std::optional<std::string> text = readText(dir + "/" + id)) {
      if (std::optional<std::string> exec = desktopEntryValue(*text, "Exec")) return exec;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> desktopEntryValue(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  forEachEntry(text, "Desktop Entry", [&](std::string_view entryKey, std::string_view value) {
    if (entryKey != key) return false;
    found = std::string(value);
    return true;
  });
  return found;
}

std::optional<std::string> defaultDesktopId(std::string_view text, std::string_view mimeType) {
  std::optional<std::string> found;
  forEachEntry(text, "Default Applications", [&](std::string_view entryKey, std::string_view value) {
    if (entryKey != mimeType) return false;
    const std::string_view first = value.substr(0, value.find(';'));
    if (!first.empty()) found = std::string(first);
    return found.has_value();
  });
  return found;
}

std::optional<std::string> defaultApplicationCommand(std::string_view mimeType) {
  for (const std::string& file : defaultListFiles()) {
    const std::optional<std::string> text = readText(file);
    if (!text) continue;
    if (const std::optional<std::string> id = defaultDesktopId(*text, mimeType)) {
      if (std::optional<std::string> exec = execOfDesktopId(*id)) return exec;
    }
  }
  return std::nullopt;
}

std::vector<std::string> splitExecCommand(std::string_view command) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  const auto finish = [&] {
    if (inArgument) arguments.push_back(current);
    current.clear();
    inArgument = false;
  };
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (quoted && c == '\\' && i + 1 < command.size()) {
      current += command[++i];
    } else if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      finish();
    } else if (c == '%' && i + 1 < command.size()) {
      // "%%" is a percent sign; any other field code has nothing to stand for here and goes.
      if (command[++i] == '%') {
        current += '%';
        inArgument = true;
      }
    } else {
      current += c;
      inArgument = true;
    }
  }
  finish();
  return arguments;
}

}  // namespace quillix::sys
