#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillix::sys {

// The Exec command of the desktop's default application for `mimeType`, as recorded in the
// mimeapps.list and defaults.list files of the XDG configuration and data directories.
std::optional<std::string> defaultApplicationCommand(std::string_view mimeType);

// The value of `key` in the [Desktop Entry] group of a desktop entry's text.
std::optional<std::string> desktopEntryValue(std::string_view text, std::string_view key);

// The first desktop id given for `mimeType` in the [Default Applications] group of a
// mimeapps.list text.
std::optional<std::string> defaultDesktopId(std::string_view text, std::string_view mimeType);

// Splits an Exec command into arguments by the desktop-entry quoting rules (double quotes, with
// backslash escaping inside them), drops field codes such as %i, and turns "%%" into "%".
std::vector<std::string> splitExecCommand(std::string_view command);

}  // namespace quillix::sys
