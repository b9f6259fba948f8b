#!/usr/bin/env python3
"""Writes seed inputs for fuzz_rtmp_chunk_stream: what a server sends after the handshake."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rtmp_chunk_stream")


def amf_string(text):
    return b"\x02" + struct.pack(">H", len(text)) + text


def amf_number(value):
    return b"\x00" + struct.pack(">d", value)


def key(name):
    return struct.pack(">H", len(name)) + name


def message(channel, kind, body, timestamp=0, stream=0, chunk=128, header=0):
    out = bytes([(header << 6) | channel])
    if header < 3:
        out += struct.pack(">I", timestamp)[1:]
    if header < 2:
        out += struct.pack(">I", len(body))[1:] + bytes([kind])
    if header == 0:
        out += struct.pack("<I", stream)
    for at in range(0, len(body), chunk):
        if at:
            out += bytes([0xC0 | channel])
        out += body[at:at + chunk]
    return out


def tag(kind, timestamp, data, trailer=True):
    out = bytes([kind]) + struct.pack(">I", len(data))[1:] + struct.pack(">I", timestamp)[1:]
    out += bytes([timestamp >> 24]) + b"\x00\x00\x00" + data
    return out + (struct.pack(">I", len(data) + 11) if trailer else b"")


result = amf_string(b"_result") + amf_number(1) + b"\x05" + b"\x03" + key(b"code") + amf_string(
    b"NetConnection.Connect.Success") + b"\x00\x00\x09"
created = amf_string(b"_result") + amf_number(2) + b"\x05" + amf_number(1)
metadata = amf_string(b"onMetaData") + b"\x08" + struct.pack(">I", 1) + key(b"duration") + amf_number(
    40000) + b"\x00\x00\x09"
status = amf_string(b"onStatus") + amf_number(0) + b"\x05" + b"\x03" + key(b"code") + amf_string(
    b"NetStream.Play.Stop") + b"\x00\x00\x09"

session = (message(2, 1, struct.pack(">I", 4096)) + message(3, 20, result, chunk=4096) +
           message(3, 20, created, chunk=4096) + message(2, 4, b"\x00\x06\x00\x00\x00\x07"))
media = (message(5, 18, metadata, stream=1, chunk=4096) + message(6, 8, b"\xaf" * 300, stream=1, chunk=4096) +
         message(6, 8, b"\xaf" * 300, 26, header=2, chunk=4096) + message(7, 9, b"\x17" * 5000, stream=1, chunk=4096))
aggregate = message(6, 22, tag(18, 0, metadata) + tag(8, 0, b"\xaf" * 20) + tag(9, 40, b"\x27" * 30, False), stream=1,
                    chunk=4096)
long_ids = bytes([0x00, 36]) + message(0, 9, b"\x17" * 40, 0xFFFFFF, 1)[1:]

refused = amf_string(b"_error") + amf_number(3) + b"\x05" + b"\x03" + key(b"code") + amf_string(
    b"NetStream.Play.Failed") + b"\x00\x00\x09"
play_status = amf_string(b"onPlayStatus") + b"\x03" + key(b"code") + amf_string(
    b"NetStream.Play.Complete") + b"\x00\x00\x09"
# A window smaller than the client's, a chunk size past 128 KiB, a key frame larger than that,
# and the end of the stream.
large = (message(2, 5, struct.pack(">I", 5000)) + message(2, 1, struct.pack(">I", 0xFFFFFF)) + message(
    3, 20, result, chunk=0xFFFFFF) + message(3, 20, created, chunk=0xFFFFFF) + message(
        7, 9, b"\x17" * 140000, stream=1, chunk=0xFFFFFF) + message(5, 18, play_status, stream=1, chunk=0xFFFFFF) +
         message(2, 4, b"\x00\x01\x00\x00\x00\x01"))

seeds = {
    "refused": session + message(3, 20, refused, chunk=4096),
    "large": large,
    "session": session + message(5, 20, status, stream=1, chunk=4096),
    "media": session + media,
    "aggregate": session + aggregate,
    "long_ids": long_ids,
}
os.makedirs(HERE, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
