#!/usr/bin/env python3
"""Writes seed inputs for fuzz_tls_records (layout at the top of fuzz/tls_records.cpp): real TLS
1.2 and 1.3 connections made with Python's ssl module (OpenSSL) over memory, the client's key log
in front, carrying an HTTP/1.1 request or the start of an HTTP/2 connection."""
import os
import ssl
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "tls_records")

HTTP1 = b"GET /v/clip.mp4 HTTP/1.1\r\nHost: media.example\r\nReferer: https://page.example/\r\n\r\n"
HTTP2 = (b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00" +
         b"\x00\x00\x15\x01\x05\x00\x00\x00\x01" + b"\x82\x87\x41\x0dmedia.example\x04\x02/a")


def connection(folder, version, cipher, request):
    keys = os.path.join(folder, "keys-%d-%s.log" % (version, cipher))
    client_context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    client_context.check_hostname = False
    client_context.verify_mode = ssl.CERT_NONE
    client_context.keylog_filename = keys
    server_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server_context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
    for context in (client_context, server_context):
        context.minimum_version = context.maximum_version = version
        if version == ssl.TLSVersion.TLSv1_2:
            context.set_ciphers(cipher)
    pieces = []
    to_server, to_client = ssl.MemoryBIO(), ssl.MemoryBIO()
    from_client, from_server = ssl.MemoryBIO(), ssl.MemoryBIO()
    client = client_context.wrap_bio(to_client, from_client)
    server = server_context.wrap_bio(to_server, from_server, server_side=True)

    def pump():
        for side in (client, server):
            try:
                side.do_handshake()
                side.read(65536)
            except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
                pass
        moved = False
        for source, target, from_server_side in ((from_client, to_server, False), (from_server, to_client, True)):
            data = source.read()
            if data:
                target.write(data)
                pieces.append((from_server_side, data))
                moved = True
        return moved

    while pump():
        pass
    client.write(request)
    while pump():
        pass
    with open(keys, "rb") as log:
        key_log = log.read()
    out = key_log + b"\x00"
    for from_server_side, data in pieces:
        for at in range(0, len(data), 0x7FFF):
            chunk = data[at:at + 0x7FFF]
            out += struct.pack(">H", len(chunk) | (0x8000 if from_server_side else 0)) + chunk
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=localhost", "-keyout", os.path.join(folder, "key.pem"), "-out",
                        os.path.join(folder, "cert.pem")], check=True, capture_output=True)
        cases = [("tls13_http1", ssl.TLSVersion.TLSv1_3, "", HTTP1),
                 ("tls13_http2", ssl.TLSVersion.TLSv1_3, "", HTTP2),
                 ("tls12_gcm", ssl.TLSVersion.TLSv1_2, "ECDHE-ECDSA-AES128-GCM-SHA256", HTTP1),
                 ("tls12_chacha20", ssl.TLSVersion.TLSv1_2, "ECDHE-ECDSA-CHACHA20-POLY1305", HTTP2)]
        for name, version, cipher, request in cases:
            with open(os.path.join(OUT, name), "wb") as seed:
                seed.write(connection(folder, version, cipher, request))


if __name__ == "__main__":
    main()
