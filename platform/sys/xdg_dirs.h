#pragma once

#include <string>
#include <string_view>

namespace quillix::sys {

// The user's special directories as the desktop records them; empty when not recorded.
struct UserDirectories {
  std::string desktop;
  std::string music;
  std::string videos;
};

// Reads $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset).
UserDirectories readUserDirectories();

// The entries of a user-dirs.dirs text: XDG_DESKTOP_DIR, XDG_MUSIC_DIR and XDG_VIDEOS_DIR, each
// "$HOME/..." or an absolute path in double quotes.
UserDirectories parseUserDirectories(std::string_view text, const std::string& home);

// $HOME, or empty.
std::string homeDirectory();

// $XDG_CONFIG_HOME when set to an absolute path, otherwise $HOME/.config.
std::string configHome();

}  // namespace quillix::sys
