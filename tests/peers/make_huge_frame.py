#!/usr/bin/env python3
"""Writes a Matroska file whose one video frame is a PNG picture of SIDE x SIDE pixels of one colour.

A decoder that takes the frame at its word needs SIDE * SIDE * 3 bytes for the picture alone
(768 MB for 16000), yet the file stays small (about 750 KB for 16000): the picture's rows
compress to almost nothing. It is written piece by piece, so that making it needs little memory.

Usage: make_huge_frame.py OUT.mkv SIDE
"""
import struct
import sys
import zlib


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_of_one_colour(side):
    row = b"\0" + b"\x20\x60\xa0" * side  # filter type 0, then the row's pixels
    packer = zlib.compressobj(9)
    pixels = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
    header = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)  # 8 bits, RGB
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", pixels) +
            png_chunk(b"IEND", b""))


def element(ident, payload):
    """An EBML element with its size written in eight bytes."""
    return ident + b"\x01" + len(payload).to_bytes(7, "big") + payload


def uint(ident, value):
    return element(ident, value.to_bytes(4, "big"))


def matroska(frame, side):
    ebml = element(b"\x1a\x45\xdf\xa3",
                   uint(b"\x42\x86", 1) + uint(b"\x42\xf7", 1) + uint(b"\x42\xf2", 4) + uint(b"\x42\xf3", 8) +
                   element(b"\x42\x82", b"matroska") + uint(b"\x42\x87", 4) + uint(b"\x42\x85", 2))
    info = element(b"\x15\x49\xa9\x66", uint(b"\x2a\xd7\xb1", 1000000))
    # Matroska names no PNG codec of its own: the frame goes as a Windows bitmap format "MPNG".
    bitmap = struct.pack("<IiiHH4sIiiII", 40, side, side, 1, 24, b"MPNG", 0, 0, 0, 0, 0)
    track = element(b"\xae", uint(b"\xd7", 1) + uint(b"\x73\xc5", 1) + uint(b"\x83", 1) +
                    element(b"\x86", b"V_MS/VFW/FOURCC") + element(b"\x63\xa2", bitmap) +
                    element(b"\xe0", uint(b"\xb0", side) + uint(b"\xba", side)))
    tracks = element(b"\x16\x54\xae\x6b", track)
    block = b"\x81" + struct.pack(">h", 0) + b"\x80" + frame  # track 1, time 0, a key frame
    cluster = element(b"\x1f\x43\xb6\x75", uint(b"\xe7", 0) + element(b"\xa3", block))
    return ebml + element(b"\x18\x53\x80\x67", info + tracks + cluster)


def main():
    side = int(sys.argv[2])
    with open(sys.argv[1], "wb") as out:
        out.write(matroska(png_of_one_colour(side), side))


if __name__ == "__main__":
    main()
