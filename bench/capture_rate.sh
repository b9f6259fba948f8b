#!/usr/bin/env bash
# Replays a realistic mix (bench/capture_mix.py: video payload in 1400-byte frames, one request of
# the capture fixtures in a hundred frames) with tcpreplay at rising rates over a veth pair between
# two network namespaces, with `quillix-cli detect --live --stats` capturing on the receiving end.
# A rate passes when libpcap dropped no frame and every request of the mix was detected (the live
# detections equal `quillix-cli detect` on the mix file). Prints each rate and the highest that
# passed, first on an idle machine, then with every core kept busy by a plain busy loop.
#
#   sudo bench/capture_rate.sh [BIN_DIR] [RATES_MBPS] [LOOPS]
#     defaults: build/bin "500 1000 1500 2000 2500 3000 4000 5000" 3
#   NAME_PREFIX (default quillix-rate) names the namespaces and devices it makes and removes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
rates=${2:-"500 1000 1500 2000 2500 3000 4000 5000"}
loops=${3:-3}
prefix=${NAME_PREFIX:-quillix-rate}
[ "$(id -u)" -eq 0 ] || { echo "capture_rate.sh: making namespaces needs root" >&2; exit 1; }
for tool in tcpreplay ffmpeg python3 ip; do
  command -v "$tool" >/dev/null || { echo "capture_rate.sh: $tool is missing (scripts/install-deps.sh --tests)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quillix-bench-XXXXXX)
sender=$prefix-tx
receiver=$prefix-rx
busy_pids=()
detector_pid=
cleanup() {
  [ -n "$detector_pid" ] && kill "$detector_pid" 2>/dev/null && wait "$detector_pid" 2>/dev/null
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  ip netns delete "$sender" 2>/dev/null || true
  ip netns delete "$receiver" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The receiving namespace's loopback stays down, so the veth end is its only capture device.
ip netns add "$sender"
ip netns add "$receiver"
ip link add "${prefix:0:10}-a" netns "$sender" type veth peer name "${prefix:0:10}-b" netns "$receiver"
ip -n "$sender" link set "${prefix:0:10}-a" up
ip -n "$receiver" link set "${prefix:0:10}-b" up

echo "Making the mix..."
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i anoisesrc=color=white \
  -t 6 -c:v libx264 -preset ultrafast -b:v 8M -c:a aac -f mpegts "$work/video.ts"
fixtures=$root/tests/fixtures
python3 "$root/bench/capture_mix.py" "$work/video.ts" 100 "$work/mix.pcap" \
  "$fixtures/http-clients.pcap" "$fixtures/rtmp-rtmpdump.pcap" "$fixtures/rtmp-ffmpeg.pcap"
"$bin/quillix-cli" detect "$work/mix.pcap" | sort >"$work/expected"
echo "$(wc -l <"$work/expected") detections expected from each replay of the mix"

# replay RATE: prints one result line and leaves the rate tcpreplay reached in $sent_mbps;
# succeeds when nothing was dropped or missed.
replay() {
  local rate=$1
  ip netns exec "$receiver" "$bin/quillix-cli" detect --live --stats >"$work/found" 2>"$work/stats" &
  detector_pid=$!
  sleep 1.5  # capture start: the device is opened and its thread started
  ip netns exec "$sender" tcpreplay --quiet --preload-pcap --mbps="$rate" --loop="$loops" \
    -i "${prefix:0:10}-a" "$work/mix.pcap" >"$work/replay" 2>&1
  sleep 1.5  # the last frames reach the scanner within the capture's 1000 ms read timeout
  kill -INT "$detector_pid"
  wait "$detector_pid" || true
  detector_pid=
  local sent received dropped missing
  sent_mbps=$(sed -n 's/.*Rated: .*, \([0-9]*\)[0-9.]* Mbps.*/\1/p' "$work/replay")
  sent=$(sed -n 's/.*Rated: .*, \([0-9.]*\) Mbps, \([0-9.]*\) pps.*/\1 Mbit\/s, \2 frames\/s/p' "$work/replay")
  read -r received dropped < <(sed -n 's/.*: \([0-9]*\) frames received, \([0-9]*\) dropped, \([0-9]*\) .*/\1 \2 \3/p' \
    "$work/stats" | awk '{ seen += $1; lost += $2 + $3 } END { print seen + 0, lost + 0 }')
  missing=$(sort "$work/found" | comm -23 "$work/expected" - | wc -l)
  printf '  %5s Mbit/s asked, %s sent: %s frames captured, %s dropped, %s of %s requests missed\n' \
    "$rate" "${sent:-?}" "$received" "$dropped" "$missing" "$(wc -l <"$work/expected")"
  [ "$received" -gt 0 ] && [ "$dropped" -eq 0 ] && [ "$missing" -eq 0 ]
}

# sweep LABEL: replays at each rate until one fails, and prints the highest rate reached that
# passed (tcpreplay itself may fall short of the rate asked, above all on a busy machine).
sweep() {
  local best=0 rate
  echo "$1:"
  for rate in $rates; do
    replay "$rate" || break
    if [ "${sent_mbps:-0}" -gt "$best" ]; then best=$sent_mbps; fi
  done
  echo "  highest rate sent with no drop and no missed request: $best Mbit/s"
}

sweep "Idle machine"
for _ in $(seq "$(nproc)"); do
  sh -c 'while :; do :; done' &
  busy_pids+=($!)
done
sweep "Every core busy ($(nproc) busy loops)"
