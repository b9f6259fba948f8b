#!/usr/bin/env bash
# Peak memory of `quillix-cli fetch` on an HLS VOD of large AES-128 segments, beside the same
# segments served in the clear, from a local nginx. The segments are random bytes made at bench
# time (the fetch joins TS segments byte for byte, so their content does not matter), and every
# joined file is checked byte for byte against the plain segments. Prints every run with its wall
# time and peak memory (GNU time), then the largest peak of each kind and their difference.
# Usage: bench/encrypted_stream_memory.sh [BIN_DIR] [SEGMENT_MIB] [SEGMENTS] [ROUNDS]
#        defaults: build/bin 250 6 1
# Needs about 4 x SEGMENT_MIB x SEGMENTS of free space under /tmp while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
segment_mib=${2:-250}
segments=${3:-6}
rounds=${4:-1}

source bench/nginx_setup.sh

key=000102030405060708090a0b0c0d0e0f
iv=0f0e0d0c0b0a09080706050403020100
www=$work/www
mkdir -p "$www/plain" "$www/aes" "$work/runs"
printf '%s' "$key" | xxd -r -p > "$www/aes/stream.key"
for kind in plain aes; do
  {
    echo "#EXTM3U"
    echo "#EXT-X-VERSION:3"
    echo "#EXT-X-TARGETDURATION:10"
    echo "#EXT-X-PLAYLIST-TYPE:VOD"
    [ $kind = plain ] || echo "#EXT-X-KEY:METHOD=AES-128,URI=\"stream.key\",IV=0x$iv"
    for i in $(seq 0 $((segments - 1))); do printf '#EXTINF:10,\nsegment%d.ts\n' "$i"; done
    echo "#EXT-X-ENDLIST"
  } > "$www/$kind/index.m3u8"
done
plain_segments=()
for i in $(seq 0 $((segments - 1))); do
  plain_segments+=("$www/plain/segment$i.ts")
  head -c "${segment_mib}M" /dev/urandom > "$www/plain/segment$i.ts"
  openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$www/plain/segment$i.ts" -out "$www/aes/segment$i.ts"
done
echo "$segments segments of $segment_mib MiB each, plain and AES-128-CBC: $(du -sh "$www" | cut -f1) served"

start_nginx "" <<CONF
http {
  access_log off;
  sendfile on;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; application/octet-stream key; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $www; }
}
CONF

: > "$work/results.txt"
for round in $(seq "$rounds"); do
  for kind in plain aes; do
    run=$work/runs/$kind-$round
    mkdir -p "$run"
    (cd "$run" && /usr/bin/time -f "%e %M" -o "$work/time.txt" \
      "$bin/quillix-cli" fetch "http://127.0.0.1:$port/$kind/index.m3u8" --no-conversion > "$run/fetch.log" 2>&1) ||
      { echo "$kind fetch failed:"; tail -5 "$run/fetch.log"; exit 1; }
    cat "${plain_segments[@]}" | cmp -s - "$run/video/QX0.ts" ||
      { echo "$kind: the joined file is not the plain segments one after the other"; exit 1; }
    echo "$kind $(cat "$work/time.txt")" | tee -a "$work/results.txt" | sed "s/^/round $round: /"
    # The joined file is as large as the stream: only one run's output stays on the disk at a time.
    rm -rf "$run"
  done
done

awk -v mib="$segment_mib" -v n="$segments" '
  { if ($3 > peak[$1]) peak[$1] = $3 }
  END {
    printf "peak memory of quillix-cli fetch, %d segments of %d MiB: plain %.1f MiB, AES-128 %.1f MiB (%+.1f MiB)\n",
      n, mib, peak["plain"] / 1024, peak["aes"] / 1024, (peak["aes"] - peak["plain"]) / 1024
  }' "$work/results.txt"
