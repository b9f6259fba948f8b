#!/usr/bin/env bash
# Takes the pictures of the windows shown in the README, into docs/screenshots/: the real desktop
# program on a private X server (Xvfb, X11), capturing in a network namespace of its own where
# nginx serves videos and streams that curl and ffmpeg request, accepted with real key presses.
# Capturing in the namespace needs root: the script asks for sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
./scripts/build.sh
mkdir -p docs/screenshots
QUILLIX_SCREENSHOTS=$PWD/docs/screenshots build/bin/live_desktop_program_test \
  --gtest_also_run_disabled_tests --gtest_filter=DesktopProgram.DISABLED_PicturesOfEveryWindow
ls -l docs/screenshots
