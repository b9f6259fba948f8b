#!/usr/bin/env bash
# Whole-process comparison of RTMP downloads: `quillix-cli fetch rtmp://...` against
# `rtmpdump -r ... -o ...` for the same recorded streams from a local nginx with its RTMP module,
# alternating, ROUNDS times each; prints every time with the peak memory, and per stream the
# medians and the peak memory side by side. Two streams: a short 1080p one whose key frames run
# to a few hundred kilobytes, and a SECONDS-long 720p one.
# Usage: bench/rtmp_fetch_vs_rtmpdump.sh [BIN_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
seconds=${2:-150}
rounds=${3:-5}

source bench/nginx_setup.sh
source bench/fetch_timing.sh

mkdir -p "$work/media" "$work/program" "$work/rtmpdump"
chmod 755 "$work" "$work/media"
echo "making a 10 s 1080p H.264 + AAC clip (about 20 Mbit/s) ..."
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25,noise=alls=6:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 10 -c:v libx264 -preset ultrafast -crf 23 -g 25 \
  -c:a aac -b:a 128k "$work/media/hd.flv"
echo "making a ${seconds} s 720p H.264 + AAC clip (about 3 Mbit/s) ..."
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t "$seconds" -c:v libx264 -preset ultrafast -b:v 3000k -g 50 -c:a aac -b:a 128k "$work/media/clip.flv"
start_nginx "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;" <<CONF
rtmp {
  server {
    listen 127.0.0.1:$port;
    # A client asking for a long buffer gets the whole file at once; with the default queue of
    # 256 messages nginx drops frames for any client.
    out_queue 65536;
    application vod { play $work/media; }
  }
}
CONF

# Seconds from "state RtmpDownloading", which the download thread stores after its start pause and
# right before it connects, to "state ConvertQueued": connection, transfer and closing the file.
rtmp_transfer_time() {
  awk '$2 == "state" && $3 == "RtmpDownloading" { s = $1 } $2 == "state" && $3 == "ConvertQueued" { e = $1 }
       END { printf "%.3f", e - s }' "$1"
}

packets() { ffprobe -v error -show_entries packet=codec_type -of csv=p=0 "$1" | sort | uniq -c | tr -s ' ' | tr '\n' ' '; }

# Runs a command under GNU time; prints "wall_seconds peak_kb". The figures are the report's last
# line: a command that exits non-zero (rtmpdump's 2 for a stream whose end it could not confirm)
# gets a line about its status before them; the packet check judges the copy.
measure() { /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null 2>&1 || true; tail -n 1 "$work/time.txt"; }

# compare NAME: downloads vod/NAME ROUNDS times with each program and prints the figures.
compare() {
  local name=$1 url="rtmp://127.0.0.1:$port/vod/$1" expected wall peak
  expected=$(packets "$work/media/$name")
  echo "$name: $(stat -c %s "$work/media/$name") bytes, packets: $expected"
  local quillix_times=() transfer_times=() quillix_memory=() rtmpdump_times=() rtmpdump_memory=()
  for round in $(seq "$rounds"); do
    rm -rf "$work/program/video"
    read -r wall peak < <(cd "$work/program" && measure "$bin/quillix-cli" fetch "$url" --no-conversion)
    quillix_times+=("$wall") quillix_memory+=("$peak")
    (cd "$work/program" && "$bin/quillix-cli" fetch "$url" --no-conversion | stamp_lines > "$work/fetch.log")
    transfer_times+=("$(rtmp_transfer_time "$work/fetch.log")")
    [ "$round" != 1 ] || [ "$(packets "$work/program/video/QX0.flv")" = "$expected" ] ||
      { echo "quillix-cli download differs from the source"; exit 1; }

    rm -f "$work/rtmpdump/copy.flv"
    read -r wall peak < <(measure rtmpdump -q -r "$url" -o "$work/rtmpdump/copy.flv")
    rtmpdump_times+=("$wall") rtmpdump_memory+=("$peak")
    [ "$round" != 1 ] || [ "$(packets "$work/rtmpdump/copy.flv")" = "$expected" ] ||
      { echo "rtmpdump download differs from the source"; exit 1; }
    echo "round $round: quillix-cli fetch ${quillix_times[-1]} s (transfer ${transfer_times[-1]} s," \
         "${quillix_memory[-1]} kB peak)," \
         "rtmpdump ${rtmpdump_times[-1]} s (${rtmpdump_memory[-1]} kB peak)"
  done

  python3 - "$name" "${quillix_times[*]}" "${rtmpdump_times[*]}" "${transfer_times[*]}" \
    "${quillix_memory[*]}" "${rtmpdump_memory[*]}" <<'PY'
import statistics, sys
name = sys.argv[1]
quillix, rtmpdump, transfer = (statistics.median(float(t) for t in arg.split()) for arg in sys.argv[2:5])
quillix_kb, rtmpdump_kb = (max(int(m) for m in arg.split()) for arg in sys.argv[5:7])
print(f"{name}: median wall time: quillix-cli fetch {quillix:.3f} s, rtmpdump {rtmpdump:.3f} s, "
      f"ratio {quillix / rtmpdump:.2f}")
print(f"{name}: the fetch includes the download thread's fixed 1 s start pause and up to 1 s until the "
      f"dispatcher's next scan hands the file on; from connecting to the closed file: {transfer:.3f} s, "
      f"ratio {transfer / rtmpdump:.2f}")
print(f"{name}: peak memory: quillix-cli fetch {quillix_kb / 1024:.1f} MB, rtmpdump {rtmpdump_kb / 1024:.1f} MB, "
      f"ratio {quillix_kb / rtmpdump_kb:.2f}")
PY
}

compare hd.flv
compare clip.flv
