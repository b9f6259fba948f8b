#!/usr/bin/env bash
# Builds the programs, makes the Debian package and installs it (with sudo when not root), adds the
# user who runs this script to the group quillix, whose members may capture, and starts the
# installed program as that user through its launcher, as the menu entry does: the desktop program
# when a display is available, otherwise the headless front end (`quillix-cli run`, which accepts
# every video; Ctrl-C ends it), in the program folder "Quillix Dodar" inside the user's Videos
# folder. A user who has just joined the group starts in it at once, without logging in again.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  echo "run.sh: start it as yourself, without sudo; it asks for sudo only to install the package" >&2
  exit 1
fi
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

./scripts/build.sh
rm -f build/quillix-dodar_*.deb
(cd build && cpack -G DEB -B "$PWD" >/dev/null)
package=$(ls build/quillix-dodar_*.deb)
echo "run.sh: installing $package"
"${as_root[@]}" apt-get install -y -qq --reinstall "./$package" >/dev/null
echo "run.sh: the browser companion is installed in Debian's chromium and firefox-esr (a browser already" \
  "open takes it at its next start); for Google Chrome, \"Load unpacked\" on chrome://extensions the folder" \
  "/usr/share/quillix-dodar/browser/chromium"

user=$(id -un)
if [ "$(id -u)" -ne 0 ] && ! id -Gn "$user" | tr ' ' '\n' | grep -qx quillix; then
  echo "run.sh: adding $user to the group quillix, whose members may capture"
  "${as_root[@]}" usermod --append --groups quillix "$user"
fi
# A menu entry that earlier versions of this script wrote for the build folder would hide the
# package's own.
rm -f "${XDG_DATA_HOME:-$HOME/.local/share}/applications/quillix-dodar.desktop"
exec quillix-dodar
