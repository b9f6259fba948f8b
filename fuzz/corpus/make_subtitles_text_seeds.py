#!/usr/bin/env python3
"""Writes seed inputs for fuzz_subtitles_text (layout at the top of fuzz/subtitles_text.cpp): a
WebVTT segment of an HLS stream, a TTML document with styles, frames and ticks, fragmented MP4
text tracks of both kinds (an init segment and a fragment), and the start of an MPEG-TS segment."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "subtitles_text")

WEBVTT = b"""\xef\xbb\xbfWEBVTT
X-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000

NOTE a comment

1
00:00:01.000 --> 00:00:02.500 line:90% align:center
<v Ann><i>Hello</i> &amp; <c.yellow>welcome</c></v>
second line &#233;

00:03.000 --> 00:04.000
<b>bold <u>under</b></u> &lt;3
"""

TTML = b"""<?xml version="1.0" encoding="UTF-8"?>
<tt xmlns="http://www.w3.org/ns/ttml" xmlns:tts="http://www.w3.org/ns/ttml#styling"
    xmlns:ttp="http://www.w3.org/ns/ttml#parameter" ttp:frameRate="25" ttp:tickRate="10000000">
<head><styling><style xml:id="it" tts:fontStyle="italic"/><style xml:id="b" style="it" tts:fontWeight="bold"/></styling></head>
<body begin="1s"><div begin="00:00:01:12">
<p begin="10000000t" end="2s">One <span style="b">two</span><br/>three</p>
<p begin="500ms" dur="25f" xml:space="preserve">kept
break <span begin="0.1s" tts:textDecoration="underline">late</span></p>
</div></body></tt>
"""


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


def init_segment(handler, entry):
    tkhd = full_box(b"tkhd", 0, 3, struct.pack(">IIIII", 0, 0, 1, 0, 0))
    mdhd = full_box(b"mdhd", 0, 0, struct.pack(">IIIII", 0, 0, 1000, 0, 0x55C40000))
    hdlr = full_box(b"hdlr", 0, 0, b"\0\0\0\0" + handler + b"\0" * 13)
    stsd = full_box(b"stsd", 0, 0, struct.pack(">I", 1) + box(entry, b"\0" * 7 + b"\1"))
    trak = box(b"trak", tkhd + box(b"mdia", mdhd + hdlr + box(b"minf", box(b"stbl", stsd))))
    trex = full_box(b"trex", 0, 0, struct.pack(">IIIII", 1, 1, 1000, 0, 0))
    return box(b"moov", trak + box(b"mvex", trex))


def fragment(decode_time, samples):
    def moof(offset):
        trun = struct.pack(">II", len(samples), offset)
        for duration, data in samples:
            trun += struct.pack(">II", duration, len(data))
        traf = box(b"traf", full_box(b"tfhd", 0, 0x020000, struct.pack(">I", 1)) +
                   full_box(b"tfdt", 1, 0, struct.pack(">Q", decode_time)) + full_box(b"trun", 0, 0x301, trun))
        return box(b"moof", full_box(b"mfhd", 0, 0, struct.pack(">I", 1)) + traf)
    data = b"".join(sample for _, sample in samples)
    return moof(len(moof(0)) + 8) + box(b"mdat", data)


def vttc(text):
    return box(b"vttc", box(b"iden", b"1") + box(b"sttg", b"line:0") + box(b"payl", text))


def mp4_seed(init, segment):
    return b"\2" + struct.pack(">H", len(init)) + init + segment


def pes_packet(pid, stream_id, pts, adaptation=0):
    pts_bytes = bytes([0x21 | (pts >> 29) & 0x0E, (pts >> 22) & 0xFF, (pts >> 14) & 0xFE | 1, (pts >> 7) & 0xFF,
                       (pts << 1) & 0xFE | 1])
    header = bytes([0x47, 0x40 | pid >> 8, pid & 0xFF, 0x30 if adaptation else 0x10])
    if adaptation:
        header += bytes([adaptation, 0x10]) + b"\0" * (adaptation - 1)
    packet = header + b"\0\0\1" + bytes([stream_id, 0, 0, 0x80, 0x80, 5]) + pts_bytes
    return packet + b"\xff" * (188 - len(packet))


def main():
    os.makedirs(OUT, exist_ok=True)
    wvtt = fragment(0, [(1000, vttc(b"<i>Hello</i>")), (1000, vttc(b"<i>Hello</i>") + vttc(b"World")),
                        (500, box(b"vtte", b""))])
    stpp = fragment(5000, [(5000, TTML)])
    seeds = {
        "webvtt": b"\0" + WEBVTT,
        "ttml": b"\1" + TTML,
        "mp4_wvtt": mp4_seed(init_segment(b"text", b"wvtt"), wvtt),
        "mp4_stpp": mp4_seed(init_segment(b"subt", b"stpp"), stpp),
        "ts": b"\3" + pes_packet(0x101, 0xC0, 900900) + pes_packet(0x100, 0xE0, 900000, 7),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as seed:
            seed.write(data)


if __name__ == "__main__":
    main()
