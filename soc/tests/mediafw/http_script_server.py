#!/usr/bin/python3
"""A scripted HTTP server on 127.0.0.1 for the answers real servers rarely send.

    http_script_server.py SCRIPT.json

The script is a list of answers; connection i gets answer min(i, len - 1). Each answer is a dict:
  size          body length (default 5000); the body's byte k is (k * 31 + (k >> 9)) & 0xFF
  body_text     the body as text instead
  mode          "range"      206 with Content-Length and Content-Range from the Range start
                "ignore"     200 with Content-Length and the whole body, whatever the range
                "crange"     206 with Content-Range only; the connection closes after the body
                "chunked"    Transfer-Encoding: chunked from the Range start
                "status"     the status line of "code" and a short error page
  code          the status of mode "status" (404, 500, ...)
  chunk         chunk size of mode "chunked" (default 1000)
  ext           text after every chunk size ("1a;x=1")
  first_line    the first chunk's size line as given (without CR LF)
  trailers      text after the last chunk's size line (default empty: CR LF only)
  pad_header    bytes of X-Pad header lines added to the header
  stall_after   after this many body bytes, wait stall_s seconds, then close
  reset_after   after this many body bytes, reset the connection

It prints "PORT <n>" once listening, then "REQ <i> <range start or -1>" for each request.
"""

import json
import socket
import socketserver
import struct
import sys
import threading
import time

SCRIPT = []
COUNTER = [0]
LOCK = threading.Lock()


def body_of(answer):
    if "body_text" in answer:
        return answer["body_text"].encode()
    n = answer.get("size", 5000)
    return bytes(((k * 31 + (k >> 9)) & 0xFF) for k in range(n))


class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        data = b""
        while b"\r\n\r\n" not in data:
            got = self.request.recv(4096)
            if not got:
                return None
            data += got
        return data.decode("latin-1")

    def send_body(self, answer, payload):
        stall = answer.get("stall_after")
        reset = answer.get("reset_after")
        sent = 0
        limit = min(x for x in (stall, reset, len(payload)) if x is not None)
        self.request.sendall(payload[:limit])
        sent = limit
        if reset is not None and sent == reset:
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.request.close()
            return False
        if stall is not None and sent == stall:
            time.sleep(answer.get("stall_s", 3))
            return False
        return True

    def handle(self):
        try:
            self.serve()
        except (ConnectionError, BrokenPipeError, OSError):
            # the client went away (it closes connections it no longer wants)
            pass

    def serve(self):
        while True:
            req = self.read_request()
            if req is None:
                return
            start = -1
            for line in req.split("\r\n"):
                if line.lower().startswith("range: bytes="):
                    start = int(line.split("=", 1)[1].split("-", 1)[0])
            with LOCK:
                i = COUNTER[0]
                COUNTER[0] += 1
            print("REQ %d %d" % (i, start), flush=True)
            answer = SCRIPT[min(i, len(SCRIPT) - 1)]
            if not self.answer(answer, max(start, 0)):
                return

    def answer(self, answer, start):
        body = body_of(answer)
        mode = answer.get("mode", "range")
        pad = answer.get("pad_header", 0)
        extra = ""
        while len(extra) < pad:
            extra += "X-Pad: " + "p" * 100 + "\r\n"
        if mode == "status":
            page = b"<html>error page</html>"
            head = "HTTP/1.1 %d Error\r\nContent-Length: %d\r\n%s\r\n" % (answer["code"], len(page),
                                                                            extra)
            self.request.sendall(head.encode() + page)
            return True
        if mode == "ignore":
            head = "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n" % (len(body), extra)
            self.request.sendall(head.encode())
            return self.send_body(answer, body)
        if mode == "range":
            part = body[start:]
            head = ("HTTP/1.1 206 Partial Content\r\nContent-Length: %d\r\n"
                    "Content-Range: bytes %d-%d/%d\r\n%s\r\n" % (len(part), start,
                                                                 len(body) - 1, len(body), extra))
            self.request.sendall(head.encode())
            return self.send_body(answer, part)
        if mode == "crange":
            part = body[start:]
            head = ("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n"
                    "Connection: close\r\n%s\r\n" % (start, len(body) - 1, len(body), extra))
            self.request.sendall(head.encode())
            self.send_body(answer, part)
            return False
        if mode == "chunked":
            part = body[start:]
            code = "206 Partial Content" if start > 0 else "200 OK"
            head = "HTTP/1.1 %s\r\nTransfer-Encoding: chunked\r\n%s\r\n" % (code, extra)
            out = head.encode()
            size = answer.get("chunk", 1000)
            first = True
            for k in range(0, len(part), size):
                piece = part[k:k + size]
                line = answer["first_line"] if first and "first_line" in answer else (
                    "%x%s" % (len(piece), answer.get("ext", "")))
                first = False
                out += line.encode() + b"\r\n" + piece + b"\r\n"
            out += b"0\r\n" + answer.get("trailers", "").encode() + b"\r\n"
            return self.send_body(answer, out)
        raise ValueError(mode)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global SCRIPT
    with open(sys.argv[1]) as f:
        SCRIPT = json.load(f)
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
