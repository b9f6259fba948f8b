#!/usr/bin/env bash
# Time from a client's request to "Done": `quillix-cli run` captures on every device, loopback
# among them, while curl fetches a 10 s FLV clip from a local nginx and ffmpeg plays a copy of it
# from nginx's RTMP module; each detection is accepted, downloaded and converted (default format,
# WMV), and the time from starting the client to the job's "state Done" line (looked for every
# 50 ms) is printed, ROUNDS times each.
# Needs capture privileges: root, or BIN_DIR /usr/lib/quillix-dodar (the installed package) as a
# member of the group quillix.
#   bench/request_to_done.sh [BIN_DIR] [ROUNDS]    # defaults: build/bin 3
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
rounds=${2:-3}

source bench/nginx_setup.sh

http_port=$port
rtmp_port=$(free_port)
mkdir -p "$work/media" "$work/program"
chmod 755 "$work" "$work/media"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -f lavfi -i "sine=frequency=440" \
  -t 10 -c:v libx264 -preset ultrafast -b:v 800k -c:a aac "$work/media/clip.flv"
# A video already detected is not offered again: each round asks for a copy of its own, and for its
# stream through an application of its own (streams of one tcUrl make one detection).
applications=
for round in $(seq "$rounds"); do
  cp "$work/media/clip.flv" "$work/media/clip-$round.flv"
  applications+="application vod$round { play $work/media; } "
done
start_nginx "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;" <<CONF
http { server { listen 127.0.0.1:$http_port; root $work/media; } }
rtmp { server { listen 127.0.0.1:$rtmp_port; $applications} }
CONF

(cd "$work/program" && exec "$bin/quillix-cli" run) >"$work/run.log" 2>&1 &
run_pid=$!
trap 'kill -INT "$run_pid" 2>/dev/null; wait "$run_pid" 2>/dev/null; cleanup' EXIT
sleep 3  # capture start

# request_until_done COMMAND...: starts the client, prints seconds until one more job is Done.
request_until_done() {
  local start done_before
  start=$(date +%s.%N)
  done_before=$(grep -c " state Done" "$work/run.log" || true)
  "$@" >/dev/null 2>&1 || true
  for _ in $(seq 1200); do
    if [ "$(grep -c " state Done" "$work/run.log")" -gt "$done_before" ]; then
      python3 -c "import sys, time; print(f'{time.time() - float(sys.argv[1]):.2f}')" "$start"
      return
    fi
    sleep 0.05
  done
  echo "never"
}

for round in $(seq "$rounds"); do
  http=$(request_until_done curl -sf -o /dev/null "http://127.0.0.1:$http_port/clip-$round.flv")
  stream="rtmp://127.0.0.1:$rtmp_port/vod$round/clip-$round.flv"
  rtmp=$(request_until_done ffmpeg -nostdin -v error -i "$stream" -t 1 -f null -)
  echo "round $round: HTTP request to Done ${http} s, RTMP play to Done ${rtmp} s"
done
