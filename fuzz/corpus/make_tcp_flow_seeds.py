#!/usr/bin/env python3
"""Writes seed inputs for fuzz_tcp_flow: clients' requests cut into segments (the layout is
described at the top of fuzz/tcp_flow.cpp), and frames of the capture fixtures."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "tcp_flow")
FIXTURES = os.path.join(HERE, "..", "..", "tests", "fixtures")

ETHERNET, COOKED, COOKED_V2, NULL_LOOPBACK = 0, 1, 2, 3
IPV6, EXTENSIONS, SMALL_LIMITS, FRAMES = 0x08, 0x10, 0x20, 0x40
PSH_ACK, FIN_PSH_ACK, SECOND_FLOW = 0x18, 0x19, 0x80


def amf_string(text):
    return b"\x02" + struct.pack(">H", len(text)) + text


def prop(name, value):
    return struct.pack(">H", len(name)) + name + amf_string(value)


def command(body, chunk=128):
    out = b"\x03" + b"\x00\x00\x00" + struct.pack(">I", len(body))[1:] + b"\x14" + b"\x00" * 4
    return out + b"\xc3".join(body[at:at + chunk] for at in range(0, len(body), chunk))


CONNECT = command(amf_string(b"connect") + b"\x00" + struct.pack(">d", 1) + b"\x03" +
                  prop(b"app", b"archive") + prop(b"swfUrl", b"http://127.0.0.1:28431/p.swf") +
                  prop(b"tcUrl", b"rtmp://127.0.0.1:28435/archive") +
                  prop(b"pageUrl", b"http://127.0.0.1:28431/watch?v=" + b"v" * 120) + b"\x00\x00\x09")
PLAY = command(amf_string(b"play") + b"\x00" + struct.pack(">d", 0) + b"\x05" + amf_string(b"clip"))
HEAD = (b"GET /media/pieces.flv HTTP/1.1\r\nHost: 127.0.0.1:28431\r\nUser-Agent: QuillixPieces/1.0\r\n"
        b"Referer: http://127.0.0.1:28431/watch\r\nCookie: session=7d2f\r\n\r\n")


def segments(options, first_sequence, stream, pieces):
    """pieces: (start, end, flags, bytes cut off the frame's end)."""
    out = bytes([options]) + struct.pack(">IB", first_sequence, len(pieces))
    for start, end, flags, cut in pieces:
        out += struct.pack(">HHBB", start, end - start, flags, cut)
    return out + stream


def pcap_frames(name, count):
    """The first `count` frames that carry data, joined by the fuzzer's separator."""
    with open(os.path.join(FIXTURES, name), "rb") as capture:
        data = capture.read()
    frames, at = [], 24
    while at + 16 <= len(data) and len(frames) < count:
        captured = struct.unpack("<I", data[at + 8:at + 12])[0]
        frame = data[at + 16:at + 16 + captured]
        if len(frame) > 70:
            frames.append(frame)
        at += 16 + captured
    return b"\xff\xfe\xfd".join(frames)


def main():
    os.makedirs(OUT, exist_ok=True)
    h, c = len(HEAD), len(CONNECT)
    seeds = {
        "http_three_pieces": segments(ETHERNET, 1000, HEAD, [(0, 32, PSH_ACK, 0), (32, 90, PSH_ACK, 0),
                                                            (90, h, PSH_ACK, 0)]),
        "http_out_of_order_ipv6": segments(COOKED | IPV6 | EXTENSIONS, 0xFFFFFFF0, HEAD,
                                           [(0, 14, PSH_ACK, 0), (60, h, PSH_ACK, 0), (14, 60, PSH_ACK, 0)]),
        "http_retransmitted_two_flows": segments(COOKED_V2, 77, HEAD,
                                                 [(0, 20, PSH_ACK, 0), (0, 20, PSH_ACK | SECOND_FLOW, 0),
                                                  (10, 70, PSH_ACK, 0), (20, h, PSH_ACK | SECOND_FLOW, 0),
                                                  (70, h, FIN_PSH_ACK, 0)]),
        "http_truncated_small_limits": segments(NULL_LOOPBACK | SMALL_LIMITS, 5, HEAD,
                                                [(0, 40, PSH_ACK, 0), (40, h, PSH_ACK, 30), (40, h, PSH_ACK, 0)]),
        "rtmp_connect_chunks_then_play": segments(ETHERNET, 0xFFFFFF00, CONNECT + PLAY,
                                                  [(0, 140, PSH_ACK, 0), (140, 269, PSH_ACK, 0),
                                                   (269, c, PSH_ACK, 0), (c, c + len(PLAY), PSH_ACK, 0)]),
        "frames_http_split": bytes([ETHERNET | FRAMES]) + pcap_frames("http-split.pcap", 12),
        "frames_rtmpdump_split": bytes([ETHERNET | FRAMES]) + pcap_frames("rtmp-rtmpdump-split.pcap", 8),
        "frames_cooked_v2": bytes([COOKED_V2 | FRAMES]) + pcap_frames("http-split-cooked-v2.pcap", 12),
    }
    for name, seed in seeds.items():
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(seed)


main()
