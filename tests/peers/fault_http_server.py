#!/usr/bin/env python3
"""An HTTP server that misbehaves on purpose, for the download tests.

It serves files named in a scenario file and answers each request to a path with the next
response of that path's script (the last one repeats); a range is "bytes=first-" or
"bytes=first-last". A response can ignore ranges, announce no length, stop short, drop the
connection after N body bytes (with FIN or RST), keep the connection open, trickle the body in
small pieces, or answer with any status and Location. Every request is
appended to the log file ("REQUEST <request line>", one "HEADER <line>" per header line as
received, "END"), so that the tests can check the exact headers a client sent; every connection
that ends adds "CLOSED <seconds it was open>", seen from this side: the client has gone once a
send fails or its side is read closed.

Usage: fault_http_server.py SCENARIO.json LOG
Prints "PORT <n>" once it listens on 127.0.0.1.

Scenario: {"/path": {"file": "/abs/body", "responses": [{...}, ...]}, ...}
Response keys (all optional):
  status        status code; default 206 for an honoured range, else 200
  range         "honour" (default) or "ignore"
  announce      "length" (default) or "none" (no Content-Length; the body ends with the connection)
  short_by      announce the full length but send this many bytes less, then end
  drop_after    send at most this many body bytes, then end
  end           "close" (FIN), "reset" (RST) or "keep"; default "close" when the body is cut, else "keep"
  location      Location header value
  redirect_body with a location: send this many filler bytes as the redirect's body
  head_pause    seconds to wait before sending the head
  chunk         send the body in pieces of this many bytes, flushing each
  chunk_pause   seconds between two pieces; default 0.002
  stall_after   send this many body bytes, then wait 10 s before going on
  range_from    answer a range from this byte instead of the one asked for (Content-Range says so)
  content_range the Content-Range value of a 206 as given; "" sends none (by default the bytes sent
                of the file's whole length)
  file          the body of this response instead of the path's file (the file changed meanwhile)
  etag          the ETag header value, sent as given; none by default
  accept_ranges true to send "Accept-Ranges: bytes"
  headers       more header lines, each sent as given
  length_plus   announce a Content-Length this many bytes beyond the body, send the body, then end
  piece         [first, last]: answer as if a Range asked for these bytes (a piece its URL names)
  for_seconds   answer with this response, without moving on in the script, for this many seconds
                from the first request it answered
"""
import json
import re
import socket
import socketserver
import struct
import sys
import threading
import time

scenarios = {}
attempts = {}
first_answered = {}
lock = threading.Lock()
log_file = None


def next_response(path):
    with lock:
        script = scenarios.get(path)
        if script is None:
            return None, None
        index = attempts.get(path, 0)
        responses = script["responses"]
        plan = responses[min(index, len(responses) - 1)]
        if "for_seconds" in plan:
            since = first_answered.setdefault((path, index), time.monotonic())
            if time.monotonic() - since < plan["for_seconds"]:
                return script, plan
            index += 1
            plan = responses[min(index, len(responses) - 1)]
        attempts[path] = index + 1
        return script, plan


def log_request(request_line, header_lines):
    with lock:
        text = "REQUEST " + request_line + "\n"
        text += "".join("HEADER " + line + "\n" for line in header_lines)
        log_file.write(text + "END\n")
        log_file.flush()


def log_closed(seconds):
    with lock:
        log_file.write("CLOSED %.3f\n" % seconds)
        log_file.flush()


def requested_range(header_lines):
    """The first and last byte a Range asks for, the last None for one open to the end."""
    for line in header_lines:
        name, _, value = line.partition(":")
        if name.strip().lower() == "range":
            asked = re.fullmatch(r"bytes=(\d+)-(\d*)", value.strip())
            if asked:
                return int(asked.group(1)), int(asked.group(2)) if asked.group(2) else None
    return None, None


class Handler(socketserver.BaseRequestHandler):
    def read_head(self):
        data = b""
        while b"\r\n\r\n" not in data:
            piece = self.request.recv(4096)
            if not piece:
                return None
            data += piece
        head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
        lines = head.split("\r\n")
        return lines[0], lines[1:]

    def handle(self):
        opened = time.monotonic()
        try:
            self.serve_requests()
        finally:
            log_closed(time.monotonic() - opened)

    def serve_requests(self):
        while True:
            head = self.read_head()
            if head is None:
                return
            request_line, header_lines = head
            log_request(request_line, header_lines)
            if not self.respond(request_line.split(" ")[1], header_lines):
                return

    def respond(self, path, header_lines):
        script, plan = next_response(path)
        if plan is None:
            self.request.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return True
        body = b""
        file = plan.get("file", script.get("file"))
        if file:
            with open(file, "rb") as f:
                body = f.read()
        offset, last = plan.get("piece") or requested_range(header_lines)
        honour = offset is not None and plan.get("range", "honour") == "honour"
        if honour and "range_from" in plan:
            offset = plan["range_from"]
        status = plan.get("status", 206 if honour else 200)
        whole_length = len(body)
        if status >= 300:
            body = b"r" * plan.get("redirect_body", 0) if "location" in plan else b"no video here\n"
        elif honour:
            body = body[offset:] if last is None else body[offset:last + 1]
        headers = ["HTTP/1.1 %d Scripted" % status]
        if "location" in plan:
            headers.append("Location: " + plan["location"])
        if "etag" in plan:
            headers.append("ETag: " + plan["etag"])
        if plan.get("accept_ranges"):
            headers.append("Accept-Ranges: bytes")
        headers += plan.get("headers", [])
        if honour and status == 206:
            sent = "bytes %d-%d/%d" % (offset, offset + len(body) - 1, whole_length)
            content_range = plan.get("content_range", sent)
            if content_range:
                headers.append("Content-Range: " + content_range)
        announce = plan.get("announce", "length")
        if announce == "length":
            headers.append("Content-Length: %d" % (len(body) + plan.get("length_plus", 0)))
        else:
            headers.append("Connection: close")
        send = len(body)
        if "short_by" in plan:
            send = max(0, send - plan["short_by"])
        if "drop_after" in plan:
            send = min(send, plan["drop_after"])
        cut = send < len(body) or announce == "none" or "length_plus" in plan
        end = plan.get("end", "close" if cut else "keep")
        time.sleep(plan.get("head_pause", 0))
        self.request.sendall(("\r\n".join(headers) + "\r\n\r\n").encode("latin-1"))
        chunk = plan.get("chunk", 0)
        if "stall_after" in plan:
            self.request.sendall(body[:plan["stall_after"]])
            time.sleep(10)
            self.request.sendall(body[plan["stall_after"]:send])
        elif chunk:
            for start in range(0, send, chunk):
                self.request.sendall(body[start:min(send, start + chunk)])
                time.sleep(plan.get("chunk_pause", 0.002))
        else:
            self.request.sendall(body[:send])
        if end == "reset":
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.request.close()
            return False
        if end == "close":
            self.request.shutdown(socket.SHUT_WR)
            return False
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that hangs up while a body is being sent is part of the tests.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    global log_file
    with open(sys.argv[1]) as f:
        scenarios.update(json.load(f))
    log_file = open(sys.argv[2], "a")
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
