#!/usr/bin/env bash
# Builds the programs and starts the desktop program when a display is available, otherwise the
# headless front end (`quillix-cli run`, which accepts every video; Ctrl-C ends it). Both run as the
# user who started this script, in the program folder the menu entry also uses. Capturing needs
# the capture capabilities, granted once to both programs (with sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  echo "run.sh: start it as yourself, without sudo; it asks for sudo only to grant the capture capabilities" >&2
  exit 1
fi
./scripts/build.sh
bin=$PWD/build/bin
./scripts/install-browser-host.sh "$bin/quillix-browser-host"

grant_capture() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || continue
    getcap "$program" | grep -q 'cap_net_admin,cap_net_raw=eip' && continue
    echo "run.sh: granting the capture capabilities cap_net_raw,cap_net_admin to $program"
    if [ "$(id -u)" -eq 0 ]; then
      setcap cap_net_raw,cap_net_admin=eip "$program"
    else
      sudo setcap cap_net_raw,cap_net_admin=eip "$program"
    fi
  done
}
grant_capture "$bin/quillix" "$bin/quillix-cli"

folder=$(./scripts/install-menu-entry.sh "$bin")
cd "$folder"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty), so starting the headless front end"
  echo "run.sh: quillix-cli run in $folder accepts every detected video; Ctrl-C ends it"
  exec "$bin/quillix-cli" run
fi
echo "run.sh: display ${DISPLAY:-$WAYLAND_DISPLAY} found, so starting the desktop program in $folder"
exec "$bin/quillix"
