#!/usr/bin/env python3
"""Publishes an FLV clip to an RTMP URL with ffmpeg, handing it the clip in bursts: GAP seconds
of media at once, then a pause of GAP seconds, and so on to the end of the clip. A live stream
fed this way reaches its viewers with gaps of about GAP seconds.

Usage: flv_bursts.py CLIP URL GAP_SECONDS
Exits with ffmpeg's status.
"""
import struct
import subprocess
import sys
import time

FILE_HEADER = 13
TAG_HEADER = 11


def tags(data):
    """Yields (timestamp in ms, bytes of the tag with its previous-tag size)."""
    at = FILE_HEADER
    while at + TAG_HEADER <= len(data):
        size = struct.unpack(">I", b"\0" + data[at + 1:at + 4])[0]
        timestamp = struct.unpack(">I", data[at + 7:at + 8] + data[at + 4:at + 7])[0]
        end = at + TAG_HEADER + size + 4
        yield timestamp, data[at:end]
        at = end


def main():
    clip, url, gap = sys.argv[1], sys.argv[2], float(sys.argv[3])
    data = open(clip, "rb").read()
    ffmpeg = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "flv", "-i", "pipe:0", "-c", "copy", "-f", "flv", url],
                              stdin=subprocess.PIPE)
    ffmpeg.stdin.write(data[:FILE_HEADER])
    burst_end = gap * 1000
    for timestamp, tag in tags(data):
        if timestamp >= burst_end:
            ffmpeg.stdin.flush()
            time.sleep(gap)
            burst_end += gap * 1000
        ffmpeg.stdin.write(tag)
    ffmpeg.stdin.close()
    sys.exit(ffmpeg.wait())


main()
