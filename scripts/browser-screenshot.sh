#!/usr/bin/env bash
# Takes the picture of the browser companion's toolbar button for the README: Debian's chromium
# with a window (a headless one has no toolbar) on a private X server, the extension from
# build/browser/chromium (as the package installs it) pinned to its toolbar, on a local nginx page whose <video> plays an MP4 made by ffmpeg,
# while `quillix-cli run` listens in a private runtime folder and takes what the native host hands
# over. The button's badge then counts the one video the tab sent.
#
# Usage: browser-screenshot.sh PICTURE     (needs build/bin from scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
picture=$(realpath -m "$1")
extension=jfamppehipmhcffdppbejleahglihkda

work=$(mktemp -d)
started=()
finish() {
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill "${started[i]}" 2>/dev/null || true; done
  wait
  rm -rf "$work"
}
trap finish EXIT

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  for ((tenths = seconds * 10; tenths > 0; tenths--)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "browser-screenshot.sh: gave up waiting for: $*" >&2
  return 1
}

mkdir -p "$work"/{site,nginx,runtime,home,program/converted,profile/Default}
chmod 700 "$work/runtime"

ffmpeg -loglevel error -f lavfi -i testsrc2=size=640x360:rate=25:duration=30 \
  -c:v libx264 -pix_fmt yuv420p -movflags +faststart "$work/site/clip.mp4"
cat >"$work/site/watch.html" <<'EOF'
<!doctype html><title>Test pattern at dusk</title>
<body style="margin: 24px 40px; font-family: sans-serif; background: #f4f4f2">
<h2 style="margin: 0 0 16px">Test pattern at dusk</h2>
<video src="/clip.mp4" width="640" height="360" controls autoplay muted playsinline></video>
</body>
EOF

port=18071
while [ -n "$(ss -Htln "sport = :$port")" ]; do port=$((port + 1)); done
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  include /etc/nginx/mime.types;
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/site;
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
started+=($!)

# `run` in a program folder of its own, reading a capture with no packets instead of the devices,
# so that it needs no capture privileges and offers only what the browser hands over.
printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\0\0\0\0\0\0\0\0\xff\xff\0\0\x01\0\0\0' >"$work/program/empty.pcap"
private=(XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home")
(cd "$work/program" && exec env "${private[@]}" "$source/build/bin/quillix-cli" run --folder "$work/program/converted" \
  --read empty.pcap >"$work/run.log" 2>&1) &
started+=($!)
wait_for 10 test -S "$work/runtime/quillix-dodar-browser.sock"

scripts/install-browser-host.sh build/bin/quillix-browser-host --chromium "$work/profile/NativeMessagingHosts" >/dev/null
# Chromium puts an extension behind the puzzle icon unless the profile has it pinned.
cat >"$work/profile/Default/Preferences" <<EOF
{"extensions": {"pinned_extensions": ["$extension"]}, "browser": {"has_seen_welcome_page": true}}
EOF

number=71
while [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
display=:$number
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp 2>"$work/xvfb.log" &
started+=($!)
wait_for 10 xdpyinfo -display "$display" >/dev/null 2>&1
DISPLAY=$display openbox >"$work/openbox.log" 2>&1 &
started+=($!)

# --test-type keeps away the bar warning of --no-sandbox, which the browser needs as root.
env "${private[@]}" DISPLAY="$display" chromium --no-sandbox --test-type --user-data-dir="$work/profile" \
  --disable-background-networking --disable-component-update --disable-sync --no-first-run \
  --no-default-browser-check --password-store=basic --window-position=0,0 --window-size=1280,800 \
  --force-device-scale-factor=1.25 --remote-debugging-port=0 --disable-extensions-except="$source/build/browser/chromium" --load-extension="$source/build/browser/chromium" \
  about:blank >"$work/chromium.log" 2>&1 &
started+=($!)

# A page opened while the extension is still being loaded may never load: the page comes through
# the DevTools endpoint once the extension's worker runs, in a tab that takes the blank one's place.
wait_for 30 test -s "$work/profile/DevToolsActivePort"
devtools=http://127.0.0.1:$(head -n 1 "$work/profile/DevToolsActivePort")
extension_runs() {
  curl -s "$devtools/json/list" >"$work/targets.json" && grep -q "chrome-extension://$extension" "$work/targets.json"
}
wait_for 30 extension_runs
blank=$(jq -r 'first(.[] | select(.type == "page" and .url == "about:blank") | .id)' "$work/targets.json")
curl -s -o /dev/null -X PUT "$devtools/json/new?http://127.0.0.1:$port/watch.html"
curl -s -o /dev/null "$devtools/json/close/$blank"

# The program prints a job once it takes the clip; the badge and a few frames follow.
if ! wait_for 60 grep -q "clip.mp4" "$work/run.log"; then
  cat "$work/run.log" "$work/nginx/access.log" "$work/chromium.log" >&2
  exit 1
fi
# The pointer rests on the button (where this window size and scale put it), so that its title
# tells what the badge counts.
DISPLAY=$display xdotool mousemove 1090 80
sleep 4
mkdir -p "$(dirname "$picture")"
import -display "$display" -window root -crop 1280x290+0+0 +repage -colors 256 "png8:$picture"
echo "browser-screenshot.sh: $picture"
