#!/usr/bin/env python3
"""Writes seed inputs for fuzz_quic_packets (the layout is described at the top of
fuzz/quic_packets.cpp): the sample packets of RFC 9001 and RFC 9369, Appendix A, alone and coalesced,
which open with the target's fixed keys."""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "quic_packets")
SOURCE = os.path.join(HERE, "..", "..", "tests", "quic", "rfc_packets.h")


def packets():
    text = open(SOURCE).read()
    found = {}
    for name, body in re.findall(r"constexpr std::string_view (\w+) =\s*((?:\"[^\"]*\"\s*)+);", text):
        found[name] = bytes.fromhex("".join(re.findall(r"\"([^\"]*)\"", body)).replace(" ", ""))
    return found


p = packets()
SEEDS = {
    "client_initial_v1": b"\x00" + p["RfcClientInitialV1"],
    "client_initial_v2": b"\x00" + p["RfcClientInitialV2"],
    "server_initial_v1_and_short": b"\x00" + p["RfcServerInitialV1"] + p["RfcChaChaPacketV1"],
    "server_initial_v2_and_short": b"\x00" + p["RfcServerInitialV2"] + p["RfcChaChaPacketV2"],
    "retry_v1": b"\x08" + p["RfcRetryV1"],
    "short_v2": b"\x00" + p["RfcChaChaPacketV2"],
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as out:
        out.write(data)
