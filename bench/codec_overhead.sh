#!/usr/bin/env bash
# Measures the time codec.dll adds to a conversion: the same short clip is converted RUNS times
# (default 21) through codec.dll with a format's older command line and, interleaved, by ffmpeg
# directly with the arguments codec.dll translates that line into. Prints the median wall time
# of each and the difference. Because the encoding itself varies by more than the adapter costs,
# the same pair is then timed with an encoder that exits at once, which leaves the adapter's own
# start, translation and hand-over as the difference.
#   bench/codec_overhead.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build}/bin")
runs=${RUNS:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One second of 320x240 video with sound, Sorenson H.263 and MP3 in FLV, as many downloads arrive.
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 \
  -f lavfi -i sine=frequency=440:duration=1 -c:v flv -c:a libmp3lame "$work/clip.flv"

# The "MP4" format's command line, as the conversion worker starts it.
legacy=(-i "$work/clip.flv" -vcodec mpeg4 -sameq -acodec libfaac -y "$work/out.mp4")

# The translated arguments, caught by a stand-in ffmpeg found first on PATH.
mkdir "$work/catch"
printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done > "%s"\n' "$work/translated" > "$work/catch/ffmpeg"
chmod +x "$work/catch/ffmpeg"
PATH="$work/catch:$PATH" "$bin/codec.dll" "${legacy[@]}"
mapfile -t translated < "$work/translated"
echo "codec.dll ${legacy[*]}"
echo "ffmpeg    ${translated[*]}"

elapsed_us() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "$work/adapter" && : > "$work/direct"
for ((i = 0; i < runs; i++)); do
  elapsed_us "$bin/codec.dll" "${legacy[@]}" >> "$work/adapter"
  elapsed_us ffmpeg "${translated[@]}" >> "$work/direct"
done
report() {
  local adapter direct
  adapter=$(median < "$work/adapter")
  direct=$(median < "$work/direct")
  awk -v what="$1" -v runs="$runs" -v a="$adapter" -v d="$direct" 'BEGIN {
    printf "%s, median of %d runs: codec.dll %.2f ms, directly %.2f ms, added %.2f ms\n", what, runs, a / 1000, d / 1000,
      (a - d) / 1000
  }'
}
report "real ffmpeg, 1 s clip to MP4"

mkdir "$work/instant"
ln -s "$(type -P true)" "$work/instant/ffmpeg"
: > "$work/adapter" && : > "$work/direct"
for ((i = 0; i < runs; i++)); do
  PATH="$work/instant:$PATH" elapsed_us "$bin/codec.dll" "${legacy[@]}" >> "$work/adapter"
  elapsed_us "$work/instant/ffmpeg" "${translated[@]}" >> "$work/direct"
done
report "encoder that exits at once"
