#!/usr/bin/env bash
# Whole-process comparison of stream downloads: `quillix-cli fetch`, `ffmpeg -i URL -c copy` and
# `yt-dlp -N 8` on a 60 s HLS VOD of 30 segments and on the same as DASH with video and audio
# apart, from a local nginx that sends each connection at most 400 kB/s. Prints every run with its
# wall time and peak memory (GNU time), then the medians per stream and the ratios to ffmpeg.
# Usage: bench/stream_vs_peers.sh [BIN_DIR] [ROUNDS]    # defaults: build/bin 3
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
rounds=${2:-3}

source bench/nginx_setup.sh
source bench/fetch_timing.sh

www=$work/www
mkdir -p "$www/hls" "$www/dash" "$work/runs"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# About 2.5 Mbit/s: nginx lets the first second's worth of a response through at once, so smaller
# segments would not feel the limit at all.
ff -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 60 \
  -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -b:v 2400k -maxrate 2400k -bufsize 2400k \
  -c:a aac -b:a 96k "$work/source.mp4"
ff -i "$work/source.mp4" -c copy -f hls -hls_time 2 -hls_playlist_type vod "$www/hls/index.m3u8"
ff -i "$work/source.mp4" -map 0:v -map 0:a -c copy -f dash -seg_duration 2 -use_timeline 1 -use_template 1 \
  -adaptation_sets "id=0,streams=v id=1,streams=a" "$www/dash/manifest.mpd"
echo "HLS: $(grep -c '^#EXTINF' "$www/hls/index.m3u8") segments, $(du -sh "$www/hls" | cut -f1);" \
  "DASH: $(ls "$www/dash"/chunk-stream0-* | wc -l) video and $(ls "$www/dash"/chunk-stream1-* | wc -l) audio segments"

start_nginx "" <<CONF
http {
  access_log off;
  sendfile on;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; application/dash+xml mpd; video/mp4 m4s mp4; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $www; limit_rate 400k; }
}
CONF

# timed NAME LOG COMMAND...: runs the command under GNU time, appends "NAME seconds kilobytes".
timed() {
  local name=$1 log=$2
  shift 2
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > "$log" 2>&1 || { echo "$name failed:"; tail -5 "$log"; exit 1; }
  echo "$name $(cat "$work/time.txt")" >> "$work/results.txt"
}

# The packets of the first video and audio streams, to check that every copy is whole.
packets() { ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets -of csv=p=0 "$1" |
  awk -F, '$1 != "" && !seen[$1]++ { printf "%s=%s ", $1, $2 }'; }
expected=$(packets "$work/source.mp4")

: > "$work/results.txt"
for round in $(seq "$rounds"); do
  for kind in hls dash; do
    url="http://127.0.0.1:$port/$kind/$([ $kind = hls ] && echo index.m3u8 || echo manifest.mpd)"
    run=$work/runs/$kind-$round
    mkdir -p "$run/quillix"
    timed "$kind ffmpeg" "$run/ffmpeg.log" ffmpeg -nostdin -loglevel error -y -i "$url" -c copy "$run/ffmpeg.mp4"
    timed "$kind yt-dlp" "$run/yt-dlp-output.log" yt-dlp -q -N 8 --no-part -o "$run/yt-dlp.mp4" "$url"
    (cd "$run/quillix" && timed "$kind quillix" "$run/quillix.log" sh -c "'$bin/quillix-cli' fetch '$url' --no-conversion")
    # Once more with a time on every line: from the start to "state ConvertQueued" is the fetch
    # without the dispatcher's pause before it takes the finished download on.
    launch=$(date +%s.%N)
    (cd "$run/quillix" && rm -rf video && "$bin/quillix-cli" fetch "$url" --no-conversion | stamp_lines > "$run/stamped.log")
    echo "$kind transfer $(awk -v launch="$launch" '$2 == "state" && $3 == "ConvertQueued" { e = $1 }
      END { printf "%.3f", e - launch }' "$run/stamped.log") 0" >> "$work/results.txt"
    for copy in "$run/ffmpeg.mp4" "$run"/yt-dlp.mp4 "$run/quillix/video"/QX0.*; do
      [ "$(packets "$copy")" = "$expected" ] || echo "warning: $copy has $(packets "$copy"), the source $expected"
    done
  done
  echo "round $round:"; tail -8 "$work/results.txt" | sed 's/^/  /'
done

python3 - "$work/results.txt" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    kind, tool, seconds, kilobytes = line.split()
    runs[(kind, tool)].append((float(seconds), int(kilobytes)))
for kind in ("hls", "dash"):
    median = {tool: statistics.median(s for s, _ in runs[(kind, tool)]) for tool in ("ffmpeg", "yt-dlp", "quillix", "transfer")}
    memory = {tool: max(k for _, k in runs[(kind, tool)]) for tool in ("ffmpeg", "yt-dlp", "quillix")}
    print(f"{kind.upper()}: median wall time ffmpeg {median['ffmpeg']:.2f} s, yt-dlp {median['yt-dlp']:.2f} s, "
          f"quillix-cli fetch {median['quillix']:.2f} s ({median['quillix'] / median['ffmpeg']:.2f}x ffmpeg, "
          f"{median['quillix'] / median['yt-dlp']:.2f}x yt-dlp)")
    print(f"  quillix-cli until the joined file is handed to conversion, without the dispatcher's "
          f"pause of up to 1 s before its next scan: {median['transfer']:.2f} s ({median['transfer'] / median['ffmpeg']:.2f}x ffmpeg, "
          f"{median['transfer'] / median['yt-dlp']:.2f}x yt-dlp)")
    print(f"  peak memory: ffmpeg {memory['ffmpeg'] / 1024:.1f} MiB, yt-dlp {memory['yt-dlp'] / 1024:.1f} MiB, "
          f"quillix-cli fetch {memory['quillix'] / 1024:.1f} MiB")
PY
