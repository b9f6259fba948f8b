#!/usr/bin/env bash
# Takes the pictures of the windows shown in the README, into docs/screenshots/: the real desktop
# program on a private X server (Xvfb, X11), capturing in a network namespace of its own where
# nginx serves videos and streams that curl and ffmpeg request, accepted with real key presses.
# Capturing in the namespace needs root: that one step runs through sudo when not run as root.
# Then the browser companion's toolbar button, in Chromium on a page playing a video
# (browser-screenshot.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh --tests
folder=$PWD/docs/screenshots
mkdir -p "$folder"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" env QUILLIX_SCREENSHOTS="$folder" build/bin/live_desktop_program_test \
  --gtest_also_run_disabled_tests --gtest_filter='DesktopProgram.DISABLED_Pictures*'
"${as_root[@]}" chown "$(id -u):$(id -g)" "$folder"/*.png
./scripts/browser-screenshot.sh "$folder/browser-button.png"
ls -l "$folder"
