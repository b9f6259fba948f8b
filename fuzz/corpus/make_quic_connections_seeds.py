#!/usr/bin/env python3
"""Writes seed inputs for fuzz_quic_connections (the layout is described at the top of
fuzz/quic_connections.cpp): a handshake with a retry, Initials of both versions, a version
negotiation and short-header packets."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "quic_connections")
SEPARATOR = b"\xff\xfe\xfd"
FROM_SERVER, HALF_CAPTURED = 0x04, 0x08
VERSION_1, VERSION_2 = 0x00000001, 0x6B3343CF
CLIENT_ID, SERVER_ID, ORIGINAL_ID = b"\xc5\x00\x7a\x11", b"\x71\xd2\x64\x6f\x77\xde", b"\x83\x94\xc8\xf0\x3e\x51\x57\x08"


def long_header(version, type_bits, destination, source, token=b"", size=1200):
    out = bytes([0xC3 | type_bits]) + struct.pack(">I", version)
    out += bytes([len(destination)]) + destination + bytes([len(source)]) + source
    out += bytes([len(token)]) + token
    rest = size - len(out) - 2
    return out + struct.pack(">H", 0x4000 | rest) + b"\x5a" * rest


def short_header(size):
    return b"\x43" + SERVER_ID + b"\x21" * (size - 1 - len(SERVER_ID))


def seed(*datagrams):
    return SEPARATOR.join(bytes([choice]) + payload for choice, payload in datagrams)


SEEDS = {
    "handshake_with_retry": seed(
        (0, long_header(VERSION_1, 0x00, ORIGINAL_ID, CLIENT_ID)),
        (FROM_SERVER, long_header(VERSION_1, 0x30, CLIENT_ID, SERVER_ID, size=144)),
        (0, long_header(VERSION_1, 0x00, SERVER_ID, CLIENT_ID, token=b"retry-token")),
        (FROM_SERVER, long_header(VERSION_1, 0x00, CLIENT_ID, SERVER_ID)),
        (0, long_header(VERSION_1, 0x20, SERVER_ID, CLIENT_ID, size=80)),
        (FROM_SERVER, short_header(1350)),
        (0, short_header(40))),
    "both_versions_and_negotiation": seed(
        (1, long_header(VERSION_2, 0x10, ORIGINAL_ID, CLIENT_ID)),
        (2 | HALF_CAPTURED, long_header(VERSION_1, 0x00, ORIGINAL_ID, b"")),
        (3, b"\xa5\x00\x00\x00\x00" + bytes([len(CLIENT_ID)]) + CLIENT_ID + bytes([len(ORIGINAL_ID)]) +
         ORIGINAL_ID + struct.pack(">II", VERSION_1, VERSION_2))),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as out:
        out.write(data)
