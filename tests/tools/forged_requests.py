#!/usr/bin/env python3
"""Writes a pcap capture of HTTP GET requests, each in one Ethernet frame of its own TCP connection.

forged_requests.py OUT HOST COUNT      COUNT requests for HOST/forged/N.flv, N from 0
forged_requests.py OUT HOST PATH...    one request for each PATH on HOST
forged_requests.py --cookie VALUE ...  the same, each request with the header "Cookie: VALUE"

HOST is the Host header as sent (it may hold any bytes, given as Python escapes such as \\n).
The checksums are left at zero: the program reads requests, it does not check frames.
"""
import struct
import sys

LINKTYPE_ETHERNET = 1


def frame(source_port, host, path, cookie):
    payload = b"GET " + path + b" HTTP/1.1\r\nHost: " + host + b"\r\nUser-Agent: forged\r\n"
    if cookie:
        payload += b"Cookie: " + cookie + b"\r\n"
    payload += b"\r\n"
    tcp = struct.pack("!HHIIBBHHH", source_port, 80, 1, 0, 5 << 4, 0x18, 65535, 0, 0)
    length = 20 + len(tcp) + len(payload)
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, length, 0, 0, 64, 6, 0, bytes([10, 0, 0, 2]), bytes([10, 0, 0, 1]))
    ethernet = b"\x02\x00\x00\x00\x00\x01" + b"\x02\x00\x00\x00\x00\x02" + b"\x08\x00"
    return ethernet + ip + tcp + payload


def main():
    args = sys.argv[1:]
    cookie = b""
    if args[0] == "--cookie":
        cookie, args = args[1].encode(), args[2:]
    out, host = args[0], args[1].encode().decode("unicode_escape").encode("latin-1")
    targets = args[2:]
    if len(targets) == 1 and targets[0].isdigit():
        paths = [b"/forged/%d.flv" % n for n in range(int(targets[0]))]
    else:
        paths = [target.encode() for target in targets]
    with open(out, "wb") as capture:
        capture.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, LINKTYPE_ETHERNET))
        for number, path in enumerate(paths):
            data = frame(1024 + number % 60000, host, path, cookie)
            capture.write(struct.pack("<IIII", number // 1000, number % 1000 * 1000, len(data), len(data)))
            capture.write(data)


if __name__ == "__main__":
    main()
