#!/usr/bin/env bash
# Tells the user's browsers where the companion's native messaging host is, so that the Quillix
# Dodar extension can reach the running program: Chromium, Google Chrome and Firefox each read a
# manifest of their own. Chromium started with --user-data-dir=D reads D/NativeMessagingHosts
# instead; --chromium D writes there (repeatable), --firefox D likewise for Firefox.
#
# Usage: install-browser-host.sh HOST_PROGRAM [--chromium DIR]... [--firefox DIR]...
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
manifests=$here/tools/quillix-browser-host/manifests
name=org.quillix_dodar.browser_host

if [ $# -lt 1 ]; then
  echo "install-browser-host.sh: give the path of quillix-browser-host" >&2
  exit 2
fi
host=$(realpath "$1")
shift
if [ ! -x "$host" ]; then
  echo "install-browser-host.sh: $host is not a program; build it first" >&2
  exit 2
fi

chromium_dirs=()
firefox_dirs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --chromium) chromium_dirs+=("$2"); shift 2 ;;
    --firefox) firefox_dirs+=("$2"); shift 2 ;;
    *) echo "install-browser-host.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ ${#chromium_dirs[@]} -eq 0 ] && [ ${#firefox_dirs[@]} -eq 0 ]; then
  chromium_dirs=("$HOME/.config/chromium/NativeMessagingHosts" "$HOME/.config/google-chrome/NativeMessagingHosts")
  firefox_dirs=("$HOME/.mozilla/native-messaging-hosts")
fi

# The manifest names the host by its absolute path; JSON needs its backslashes and quotes escaped.
escaped=$(printf '%s' "$host" | sed -e 's/[\\"]/\\&/g' -e 's/[&|]/\\&/g')
write_manifest() {
  mkdir -p "$2"
  sed "s|@HOST_PATH@|$escaped|" "$manifests/$1.json.in" > "$2/$name.json"
  echo "install-browser-host.sh: $2/$name.json"
}
for dir in "${chromium_dirs[@]}"; do write_manifest chromium "$dir"; done
for dir in "${firefox_dirs[@]}"; do write_manifest firefox "$dir"; done
