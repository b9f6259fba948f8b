#!/usr/bin/env bash
# What the job store costs: `quillix-cli run --read` downloads, from a local nginx, the video a
# forged capture of one request names, once with the store and once with the store unusable (an
# empty, immutable video/jobs.db that can be neither written nor renamed aside, so that the
# program runs without one). Each run is timed from the lines it prints:
#   transfer   500 MB (SIZE_MB) with --no-conversion, "state Downloading" to "state ConvertQueued";
#   to Done    a 10 s FLV clip converted to WMV, from starting the program to "state Done".
# Needs root for chattr.
#   bench/store_cost.sh [BIN_DIR] [SIZE_MB] [ROUNDS]    # defaults: build/bin 500 3
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
size_mb=${2:-500}
rounds=${3:-3}
forge=$(realpath tests/tools/forged_requests.py)

source bench/nginx_setup.sh

mkdir -p "$work/media"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/media/big.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -f lavfi -i "sine=frequency=440" \
  -t 10 -c:v libx264 -preset ultrafast -b:v 800k -c:a aac "$work/media/clip.flv"
chmod -R a+rX "$work"
start_nginx <<CONF
http { access_log off; sendfile on; server { listen 127.0.0.1:$port; root $work/media; } }
CONF

# timed_run FOLDER STORE FILE OPTIONS...: runs the program in FOLDER on a capture of a request for
# FILE until the job is Done and prints the times (seconds since the epoch, looked for every 20 ms)
# of its start, "state Downloading", "state ConvertQueued" and "state Done", and the processor
# seconds (user and system) the program used until then.
timed_run() {
  local folder=$1 store=$2 file=$3 start downloading='' queued='' finished='' now pid cpu
  shift 3
  mkdir -p "$folder/video" "$folder/out"
  if [ "$store" = without ]; then
    touch "$folder/video/jobs.db"
    chattr +i "$folder/video/jobs.db"
  fi
  python3 "$forge" "$folder/request.pcap" "127.0.0.1:$port" "/$file" >/dev/null
  : >"$folder/run.log"
  start=$(date +%s.%N)
  (cd "$folder" && exec "$bin/quillix-cli" run --folder "$folder/out" "$@" --read "$folder/request.pcap") \
    >"$folder/run.log" 2>&1 &
  pid=$!
  while [ -z "$finished" ]; do
    now=$(date +%s.%N)
    [ -n "$downloading" ] || ! grep -q "state Downloading" "$folder/run.log" || downloading=$now
    [ -n "$queued" ] || ! grep -q "state ConvertQueued" "$folder/run.log" || queued=$now
    ! grep -q "state Done" "$folder/run.log" || finished=$now
    sleep 0.02
  done
  cpu=$(awk -v tick="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / tick }' "/proc/$pid/stat")
  kill -INT "$pid"
  wait "$pid" || true
  [ "$store" = with ] || chattr -i "$folder/video/jobs.db"
  rm -rf "$folder"
  echo "$start $downloading $queued $finished $cpu"
}

for round in $(seq "$rounds"); do
  for store in with without; do
    read -r _ downloading queued _ transfer_cpu < <(timed_run "$work/$store" "$store" big.mp4 --no-conversion)
    read -r start _ _ finished _ < <(timed_run "$work/$store" "$store" clip.flv)
    python3 -c "
import sys
size, downloading, queued, cpu, start, done = map(float, sys.argv[2:8])
print(f'round {sys.argv[1]}, {sys.argv[8]} the store: {size:.0f} MB in {queued - downloading:.2f} s '
      f'({size / (queued - downloading):.0f} MB/s, {cpu:.2f} s of processor); '
      f'10 s clip from start to Done {done - start:.2f} s')
" "$round" "$size_mb" "$downloading" "$queued" "$transfer_cpu" "$start" "$finished" "$store"
  done
done
