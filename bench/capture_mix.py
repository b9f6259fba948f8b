#!/usr/bin/env python3
"""Writes the traffic that capture_rate.sh replays: 1400-byte frames of video payload with the
request frames of the project's capture fixtures spread through them, one request in a hundred
frames. Each copy of a request gets its own port number in place of the fixture's, so that every
copy is a detection of its own (up to the detection table's size).

Usage: capture_mix.py VIDEO_FILE COPIES OUT.pcap FIXTURE.pcap...
"""
import struct
import sys

FRAME_BYTES = 1400
FRAMES_PER_REQUEST = 100
FIXTURE_PORTS = (b"28431", b"28435")  # the HTTP and RTMP servers of make_captures.sh
REQUEST_MARKS = (b"GET /", b"\x02\x00\x07connect", b"play\x00")


def read_frames(path):
    with open(path, "rb") as capture:
        data = capture.read()
    if data[:4] != b"\xd4\xc3\xb2\xa1":
        sys.exit(f"capture_mix.py: {path} is not a little-endian pcap file")
    frames, at = [], 24
    while at + 16 <= len(data):
        caplen = struct.unpack_from("<I", data, at + 8)[0]
        frames.append(data[at + 16 : at + 16 + caplen])
        at += 16 + caplen
    return frames


def request_frames(fixtures):
    return [f for path in fixtures for f in read_frames(path) if any(m in f for m in REQUEST_MARKS)]


def with_port(frame, copy):
    port = str(10000 + copy).encode()
    for fixture_port in FIXTURE_PORTS:
        frame = frame.replace(fixture_port, port)
    return frame


# Ethernet, IPv4 and TCP headers of a media segment between two addresses of the benchmark's own.
MEDIA_HEADERS = bytes.fromhex(
    "020000000002" "020000000001" "0800"
    "4500057a00004000400600000a0b00010a0b0002"
    "07900d3d0000000000000000501801f500000000")


def media_frames(video, count):
    payload_bytes = FRAME_BYTES - len(MEDIA_HEADERS)
    at = 0
    for _ in range(count):
        if at + payload_bytes > len(video):
            at = 0
        yield MEDIA_HEADERS + video[at : at + payload_bytes]
        at += payload_bytes


def write_pcap(path, frames):
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for i, frame in enumerate(frames):
            out.write(struct.pack("<IIII", i // 1000000, i % 1000000, len(frame), len(frame)))
            out.write(frame)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    video_path, copies, out_path, fixtures = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    with open(video_path, "rb") as video_file:
        video = video_file.read()
    requests = request_frames(fixtures)
    media = media_frames(video, copies * len(requests) * (FRAMES_PER_REQUEST - 1))
    frames = []
    for copy in range(copies):
        for request in requests:
            frames.append(with_port(request, copy))
            frames.extend(next(media) for _ in range(FRAMES_PER_REQUEST - 1))
    write_pcap(out_path, frames)
    print(f"{len(frames)} frames, {copies * len(requests)} requests", file=sys.stderr)


if __name__ == "__main__":
    main()
