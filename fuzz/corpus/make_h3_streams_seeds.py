#!/usr/bin/env python3
"""Writes seed inputs for fuzz_h3_streams (layout at the top of fuzz/h3_streams.cpp): a client's
encoder stream written by hand in QPACK (the table's capacity, inserts by static name), request
streams whose header blocks refer to those inserts or to the static table alone, a control stream,
reserved frames, and the same streams cut into small interleaved pieces."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "h3_streams")

# Stream choices (bits 0-3 of a piece's first byte) and flags.
REQUEST_0, REQUEST_4, CONTROL, ENCODER, DECODER = 0, 1, 12, 13, 14
FIN = 0x10


def frame(kind, payload):
    assert kind < 64 and len(payload) < 64 * 256
    length = bytes([len(payload)]) if len(payload) < 64 else bytes([0x40 | len(payload) >> 8, len(payload) & 0xFF])
    return bytes([kind]) + length + payload


def pieces(choice, stream, size=255):
    out = b""
    for at in range(0, len(stream), size):
        part = stream[at:at + size]
        out += bytes([choice, len(part)]) + part
    return out


def interleaved(streams, size):
    """Pieces of `size` bytes taken from each (choice, bytes) in turn."""
    out = b""
    longest = max(len(stream) for _, stream in streams)
    for at in range(0, longest, size):
        for choice, stream in streams:
            part = stream[at:at + size]
            if part:
                out += bytes([choice, len(part)]) + part
    return out


# Capacity 4096, then :authority (static 0) and user-agent (static 95) inserted with their values.
ENCODER_STREAM = (b"\x02" + b"\x3f\xe1\x1f" + b"\xc0\x0dmedia.example" + b"\xff\x20\x0aPlayer/1.0")
PATH = b"\x51\x0b/v/clip.mp4"
# Required Insert Count 2 (encoded 3 with 128 entries), Base 2: :method GET, :scheme https, the
# path by static name, then both inserts by relative index.
DYNAMIC_BLOCK = b"\x03\x00\xd1\xd7" + PATH + b"\x81\x80"
STATIC_BLOCK = b"\x00\x00\xd1\xd7" + PATH + b"\x50\x0dmedia.example" + b"\x55\x05k=v;x"
CONTROL_STREAM = b"\x00" + frame(0x04, b"\x01\x00\x07\x00")


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as seed:
        seed.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    request = frame(0x21, b"grease") + frame(0x01, DYNAMIC_BLOCK) + frame(0x00, b"body")
    write("blocked_then_table", pieces(REQUEST_0 | FIN, request) + pieces(CONTROL, CONTROL_STREAM) +
          pieces(ENCODER, ENCODER_STREAM) + pieces(DECODER, b"\x03"))
    write("static_before_table", pieces(REQUEST_4 | FIN, frame(0x01, STATIC_BLOCK)) +
          pieces(REQUEST_0 | FIN, frame(0x01, DYNAMIC_BLOCK)) + pieces(ENCODER, ENCODER_STREAM))
    write("interleaved", interleaved([(ENCODER, ENCODER_STREAM), (REQUEST_0, request),
                                      (REQUEST_4, frame(0x01, STATIC_BLOCK)), (CONTROL, CONTROL_STREAM)], 3))


if __name__ == "__main__":
    main()
