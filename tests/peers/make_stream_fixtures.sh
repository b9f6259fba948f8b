#!/bin/sh
# Makes the HLS and DASH streams the stream tests download, with ffmpeg, into the folder given as
# the first argument (served by nginx from there). Every stream is cut from the same two encodes
# with "-c copy", so the packets of a downloaded stream can be counted against source.mp4 (the
# best variant) and source-low.mp4 (the other one).
#   make_stream_fixtures.sh DIR [SECONDS]
# DIR/<name>/ holds one stream each; the playlist or manifest is named in DIR/streams.txt as
# "name path" lines.
set -eu
out=$1
seconds=${2:-8}
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Two encodes with a key frame every 2 s, so that every cut falls on one. The sound ends a little
# before the picture: with the encoder's priming samples it would otherwise run past the last
# whole segment time, into a segment that a manifest numbered by duration does not announce.
sound=$(awk "BEGIN { print $seconds - 0.2 }")
ff -f lavfi -i "testsrc2=size=320x180:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$sound" \
  -t "$seconds" \
  -c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -b:v 400k -c:a aac -b:a 64k source.mp4
ff -i source.mp4 -map 0:v -c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -s 160x90 -b:v 100k \
  source-low.mp4

hls() { folder=$1; shift; mkdir -p "$folder"; ff -i source.mp4 -c copy -f hls -hls_time 2 -hls_playlist_type vod "$@"; }

hls hls-ts hls-ts/index.m3u8
hls hls-fmp4 -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 hls-fmp4/index.m3u8
hls hls-byterange -hls_flags single_file hls-byterange/index.m3u8

# AES-128: a key file, its URI as the playlist names it, and an IV, or no IV so that the sequence
# number stands for it.
printf '0123456789abcdef' > stream.key
printf 'stream.key\n%s/stream.key\n00112233445566778899aabbccddeeff\n' "$PWD" > iv.keyinfo
printf 'stream.key\n%s/stream.key\n' "$PWD" > sequence.keyinfo
mkdir -p hls-aes-iv hls-aes-sequence
cp stream.key hls-aes-iv/ && cp stream.key hls-aes-sequence/
hls hls-aes-iv -hls_key_info_file iv.keyinfo hls-aes-iv/index.m3u8
hls hls-aes-sequence -hls_key_info_file sequence.keyinfo -start_number 7 hls-aes-sequence/index.m3u8
# ffmpeg names the IV it took from the sequence number; without the attribute a reader must take
# it from the sequence number itself.
sed -i 's/,IV=0x[0-9a-fA-F]*//' hls-aes-sequence/index.m3u8

# A master playlist with two variants of video and the audio in a rendition group of its own.
mkdir -p hls-master
ff -i source.mp4 -i source-low.mp4 -map 0:v -map 1:v -map 0:a -c copy -f hls -hls_time 2 -hls_playlist_type vod \
  -var_stream_map "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,default:yes" -master_pl_name master.m3u8 \
  -hls_segment_filename "hls-master/stream_%v_%03d.ts" hls-master/stream_%v.m3u8

dash() { folder=$1; shift; mkdir -p "$folder"; ff -i source.mp4 -map 0:v -map 0:a -c copy -f dash -seg_duration 2 \
  -adaptation_sets "id=0,streams=v id=1,streams=a" "$@"; }

dash dash-timeline -use_timeline 1 -use_template 1 dash-timeline/manifest.mpd
dash dash-number -use_timeline 0 -use_template 1 dash-number/manifest.mpd

# A SegmentList names every segment of the $Number$ stream one by one.
mkdir -p dash-list
cp dash-number/*.m4s dash-list/
segment_urls() { for f in $(cd dash-list && ls "chunk-stream$1-"*.m4s | sort); do printf '<SegmentURL media="%s"/>' "$f"; done; }
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 source.mp4)
cat > dash-list/manifest.mpd <<MPD
<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT${duration}S" minBufferTime="PT2S"
     profiles="urn:mpeg:dash:profile:isoff-live:2011">
 <Period id="0" start="PT0S">
  <AdaptationSet id="0" contentType="video" mimeType="video/mp4">
   <Representation id="0" codecs="avc1.64000d" bandwidth="400000" width="320" height="180">
    <SegmentList timescale="1000" duration="2000"><Initialization sourceURL="init-stream0.m4s"/>$(segment_urls 0)</SegmentList>
   </Representation>
  </AdaptationSet>
  <AdaptationSet id="1" contentType="audio" mimeType="audio/mp4">
   <Representation id="1" codecs="mp4a.40.2" bandwidth="64000" audioSamplingRate="44100">
    <SegmentList timescale="1000" duration="2000"><Initialization sourceURL="init-stream1.m4s"/>$(segment_urls 1)</SegmentList>
   </Representation>
  </AdaptationSet>
 </Period>
</MPD>
MPD

# SegmentBase: one whole file per Representation.
mkdir -p dash-base
ff -i source.mp4 -map 0:v -c copy -movflags +faststart dash-base/video.mp4
ff -i source.mp4 -map 0:a -c copy -movflags +faststart dash-base/audio.mp4
cat > dash-base/manifest.mpd <<MPD
<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT${duration}S" minBufferTime="PT2S"
     profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">
 <Period id="0" start="PT0S">
  <AdaptationSet id="0" contentType="video" mimeType="video/mp4">
   <Representation id="v" codecs="avc1.64000d" bandwidth="400000" width="320" height="180">
    <BaseURL>video.mp4</BaseURL><SegmentBase/>
   </Representation>
  </AdaptationSet>
  <AdaptationSet id="1" contentType="audio" mimeType="audio/mp4">
   <Representation id="a" codecs="mp4a.40.2" bandwidth="64000" audioSamplingRate="44100">
    <BaseURL>audio.mp4</BaseURL><SegmentBase/>
   </Representation>
  </AdaptationSet>
 </Period>
</MPD>
MPD

cat > streams.txt <<LIST
hls-ts /hls-ts/index.m3u8
hls-fmp4 /hls-fmp4/index.m3u8
hls-byterange /hls-byterange/index.m3u8
hls-aes-iv /hls-aes-iv/index.m3u8
hls-aes-sequence /hls-aes-sequence/index.m3u8
hls-master /hls-master/master.m3u8
dash-timeline /dash-timeline/manifest.mpd
dash-number /dash-number/manifest.mpd
dash-list /dash-list/manifest.mpd
dash-base /dash-base/manifest.mpd
LIST
