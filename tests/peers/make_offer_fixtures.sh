#!/bin/sh
# Makes the media the offer tests serve, with ffmpeg, into the folder given as the first argument:
#   clip.mp4          a progressive file (index first), 640x360, 4 s
#   clip.flv          the same as FLV, for the RTMP server's "vod" application
#   hls-three/        an HLS master with three muxed variants: v0 640x360, v1 480x270, v2 320x180,
#                     each two segments of 2 s (v<N>_000.ts, v<N>_001.ts)
set -eu
out=$1
mkdir -p "$out/hls-three"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
picture="testsrc2=size=640x360:rate=25"
tone="sine=frequency=440:sample_rate=44100"
x264="-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0"

# shellcheck disable=SC2086 # the encoder options are words of their own
ff -f lavfi -i "$picture" -f lavfi -i "$tone" -t 4 $x264 -b:v 800k -c:a aac -b:a 64k -movflags +faststart clip.mp4
ff -i clip.mp4 -c copy clip.flv
# shellcheck disable=SC2086
ff -f lavfi -i "$picture" -f lavfi -i "$tone" -t 4 \
  -filter_complex "[0:v]split=3[a][b][c];[b]scale=480:270[b2];[c]scale=320:180[c2]" \
  -map "[a]" -map "[b2]" -map "[c2]" -map 1:a -map 1:a -map 1:a \
  $x264 -b:v:0 800k -b:v:1 400k -b:v:2 200k -c:a aac -b:a 64k \
  -f hls -hls_time 2 -hls_playlist_type vod -var_stream_map "v:0,a:0 v:1,a:1 v:2,a:2" -master_pl_name master.m3u8 \
  -hls_segment_filename "hls-three/v%v_%03d.ts" hls-three/v%v.m3u8
