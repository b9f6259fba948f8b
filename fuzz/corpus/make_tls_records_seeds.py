#!/usr/bin/env python3
"""Writes seed inputs for fuzz_tls_records (layout at the top of fuzz/tls_records.cpp): real TLS
1.2 and 1.3 connections made with Python's ssl module (OpenSSL) over memory, the client's key log
in front, carrying an HTTP/1.1 request or the start of an HTTP/2 connection; one whose ClientHello
is cut over several records; and resumed TLS 1.3 connections whose request is early data, taken or
refused, made by the openssl command's client and server through a relay that records them."""
import os
import select
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "tls_records")

HTTP1 = b"GET /v/clip.mp4 HTTP/1.1\r\nHost: media.example\r\nReferer: https://page.example/\r\n\r\n"
HTTP2 = (b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00" +
         b"\x00\x00\x15\x01\x05\x00\x00\x00\x01" + b"\x82\x87\x41\x0dmedia.example\x04\x02/a")


def connection(folder, version, cipher, request, reframe=lambda pieces: pieces):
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
        return seed(log.read(), reframe(pieces))


def seed(key_log, pieces):
    out = key_log + b"\x00"
    for from_server_side, data in pieces:
        for at in range(0, len(data), 0x7FFF):
            chunk = data[at:at + 0x7FFF]
            out += struct.pack(">H", len(chunk) | (0x8000 if from_server_side else 0)) + chunk
    return out


def hello_over_records(pieces, size=100):
    """The same connection with the client's first record, its ClientHello, cut into records of
    `size` bytes: record boundaries are not part of what the handshake authenticates."""
    first = pieces[0][1]
    length = struct.unpack(">H", first[3:5])[0]
    header, body = first[:3], first[5:5 + length]
    records = b"".join(header + struct.pack(">H", len(body[at:at + size])) + body[at:at + size]
                       for at in range(0, len(body), size))
    return [(False, records + first[5 + length:])] + pieces[1:]


def relay_once(listener, upstream_port, pieces):
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", upstream_port))
    open_ends = {client: server, server: client}
    while open_ends:
        ready, _, _ = select.select(list(open_ends), [], [], 5)
        if not ready:
            break
        for end in ready:
            data = end.recv(65536)
            if not data:
                open_ends.pop(end).shutdown(socket.SHUT_WR)
                continue
            open_ends[end].sendall(data)
            pieces.append((end is server, data))
    client.close()
    server.close()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def early_data_connection(folder, server_options):
    """A TLS 1.3 session resumed with HTTP1 sent as early data; `server_options` decide whether the
    server takes it (a server that asks for another key share must refuse it)."""
    port = free_port()
    server = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-cert",
                               os.path.join(folder, "cert.pem"), "-key", os.path.join(folder, "key.pem"),
                               "-early_data", "-no_anti_replay", "-naccept", "2", "-quiet"] + server_options,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        session = os.path.join(folder, "session.pem")
        subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-sess_out", session, "-quiet"],
                       stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=10)
        request = os.path.join(folder, "request.txt")
        with open(request, "wb") as early:
            early.write(HTTP1)
        keys = os.path.join(folder, "early-keys.log")
        if os.path.exists(keys):
            os.remove(keys)
        pieces = []
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            relay = threading.Thread(target=relay_once, args=(listener, port, pieces))
            relay.start()
            subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % listener.getsockname()[1],
                            "-sess_in", session, "-early_data", request, "-keylogfile", keys, "-quiet"],
                           stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=10)
            relay.join()
        with open(keys, "rb") as log:
            return seed(log.read(), pieces)
    finally:
        server.kill()
        server.wait()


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
            with open(os.path.join(OUT, name), "wb") as out:
                out.write(connection(folder, version, cipher, request))
        with open(os.path.join(OUT, "tls13_hello_over_records"), "wb") as out:
            out.write(connection(folder, ssl.TLSVersion.TLSv1_3, "", HTTP1, hello_over_records))
        for name, server_options in (("tls13_early_data_taken", []),
                                     ("tls13_early_data_refused", ["-groups", "P-256"])):
            with open(os.path.join(OUT, name), "wb") as out:
                out.write(early_data_connection(folder, server_options))


if __name__ == "__main__":
    main()
