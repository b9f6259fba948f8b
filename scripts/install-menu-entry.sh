#!/usr/bin/env bash
# Installs the desktop program's menu entry and icon for the user who runs it (no root needed) and
# prints the program folder the entry starts it in: "Quillix Dodar" in the user's Videos folder,
# created here, where the downloads and conversions land. Usage: install-menu-entry.sh [BIN-DIR]
# (default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
data_home=${XDG_DATA_HOME:-$HOME/.local/share}

videos=$(xdg-user-dir VIDEOS 2>/dev/null || true)
# xdg-user-dir answers the home folder itself when no Videos folder is recorded.
if [ -z "$videos" ] || [ "$videos" = "$HOME" ]; then videos=$HOME/Videos; fi
folder="$videos/Quillix Dodar"
mkdir -p "$folder"

# Desktop entry values: backslashes are escaped in every string; inside the quoted Exec program,
# the quote, backquote, dollar and backslash are escaped first.
entry_string() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
exec_argument() { entry_string "\"$(printf '%s' "$1" | sed 's/[\\"`$]/\\&/g')\""; }

mkdir -p "$data_home/applications"
cat >"$data_home/applications/quillix-dodar.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Version=1.5
Name=Quillix Dodar
GenericName=Video Catcher
Comment=Download and convert the videos your browser plays
Exec=$(exec_argument "$bin/quillix")
TryExec=$(entry_string "$bin/quillix")
Path=$(entry_string "$folder")
Icon=quillix-dodar
Terminal=false
Categories=AudioVideo;Video;Network;
ENTRY

for icon in "$root"/resources/icons/128-*.png; do
  size=$(basename "$icon" .png)
  size=${size#128-}
  mkdir -p "$data_home/icons/hicolor/${size}x${size}/apps"
  cp "$icon" "$data_home/icons/hicolor/${size}x${size}/apps/quillix-dodar.png"
done
# Menus pick up new entries and icons by themselves; refreshing the caches only makes it quicker.
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$data_home/applications" || true; fi
if command -v gtk-update-icon-cache >/dev/null && [ -f "$data_home/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q "$data_home/icons/hicolor" || true
fi
printf '%s\n' "$folder"
