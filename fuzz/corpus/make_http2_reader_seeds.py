#!/usr/bin/env python3
"""Writes seed inputs for fuzz_http2_reader (layout at the top of fuzz/http2_reader.cpp): HTTP/2
client streams with header blocks written by hand in HPACK (static table entries, literals that
enter the dynamic table, a table size update, a block split over CONTINUATION frames), and
HTTP/1.1 heads with a body between them."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "http2_reader")

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def literal_indexed(name_index, value):
    """A literal with incremental indexing whose name is a static table entry (6-bit prefix)."""
    assert name_index < 63 and len(value) < 127
    return bytes([0x40 | name_index, len(value)]) + value


def request_block(path, cookie_crumbs=()):
    block = b"\x82\x87" + literal_indexed(1, b"media.example") + literal_indexed(4, path)
    block += literal_indexed(51, b"https://page.example/watch")
    for crumb in cookie_crumbs:
        block += literal_indexed(32, crumb)
    return block


def write(name, piece_size, stream):
    with open(os.path.join(OUT, name), "wb") as seed:
        seed.write(bytes([piece_size - 1]) + stream)


def main():
    os.makedirs(OUT, exist_ok=True)
    settings = frame(0x4, 0, 0, b"")
    first = request_block(b"/v/clip.mp4", (b"id=7", b"hd=1"))
    # The second request repeats the first one's fields from the dynamic table (index 62 is the newest).
    second = b"\x82\x87\xc2\x44\x0b/v/next.mp4\xc1\xc0\xbf"
    write("two_requests", 256, PREFACE + settings + frame(0x1, 0x5, 1, first) + frame(0x1, 0x5, 3, second))
    write("table_size_update", 7, PREFACE + settings + frame(0x1, 0x5, 1, b"\x20" + first) +
          frame(0x1, 0x5, 3, b"\x3f\xe1\x1f" + first))
    padded = b"\x03" + b"\x00\x00\x00\x00\x10" + first[:10] + b"pad"
    write("continuation", 1, PREFACE + settings + frame(0x1, 0x28, 5, padded) + frame(0x9, 0, 5, first[10:20]) +
          frame(0x9, 0x4, 5, first[20:]))
    write("data_between", 13, PREFACE + frame(0x1, 0x4, 1, first) + frame(0x0, 0x1, 1, b"d" * 300) +
          frame(0x8, 0, 0, b"\x00\x01\x00\x00") + frame(0x1, 0x5, 3, second))
    write("http1", 5, b"GET /a.mp4 HTTP/1.1\r\nHost: media.example\r\nCookie: k=v\r\n\r\n"
          b"POST /log HTTP/1.1\r\nHost: media.example\r\nContent-Length: 4\r\n\r\nbody"
          b"GET /b.m3u8 HTTP/1.1\r\nHost: media.example\r\n\r\n")


if __name__ == "__main__":
    main()
