#!/usr/bin/python3
"""A tiny APB bus transactor server for the transactor client's tests.

Requests are 16 bytes, four little-endian 32-bit words: command, address, size (bytes), first
data word. Replies start with the acknowledge and the address; a read's data follow from byte
12 on (so its first word sits where the request's data word was), every other reply is 16
bytes: acknowledge, address, size, data.

Commands: 0 read, 1 write (the first data word), 3 reset (memory cleared). Addresses from
0xE0000000 up answer the error acknowledge 1 (a slave error); unknown commands answer 2.

It listens on 127.0.0.1 (port 0: one the system picks), prints "port N" once it listens, serves
one connection and ends when the client closes it.

  --split N   send every reply in pieces of N bytes
  --short N   the first read reply loses its last N bytes, and the server closes
"""
import argparse
import socket
import socketserver
import struct
import sys

ERROR_BASE = 0xE0000000


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.memory = self.server.memory
        self.opts = self.server.opts

    def send(self, data):
        step = self.opts.split or len(data) or 1
        for i in range(0, len(data), step):
            self.request.sendall(data[i:i + step])

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.request.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def handle(self):
        while True:
            req = self.recv_exact(16)
            if req is None:
                return
            cmd, addr, size, word = struct.unpack("<4I", req)
            self.server.log.append((cmd, addr, size, word))
            if cmd in (0, 1) and addr >= ERROR_BASE:
                self.send(struct.pack("<4I", 1, addr, size, 0))
            elif cmd == 0:
                data = bytes(self.memory.get(addr + i, 0) for i in range(size))
                reply = struct.pack("<3I", 0, addr, size) + data
                if self.opts.short:
                    self.send(reply[:len(reply) - self.opts.short])
                    return
                self.send(reply)
            elif cmd == 1:
                for i, b in enumerate(struct.pack("<I", word)[:min(size, 4)]):
                    self.memory[addr + i] = b
                self.send(struct.pack("<4I", 0, addr, size, word))
            elif cmd == 3:
                self.memory.clear()
                self.send(struct.pack("<4I", 0, addr, size, word))
            else:
                self.send(struct.pack("<4I", 2, addr, size, 0))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--split", type=int, default=0)
    ap.add_argument("--short", type=int, default=0)
    ap.add_argument("--fill", default="", help="ADDR:HEX bytes preloaded into memory")
    opts = ap.parse_args()
    socketserver.TCPServer.allow_reuse_address = True
    with socketserver.TCPServer(("127.0.0.1", opts.port), Handler) as srv:
        srv.opts = opts
        srv.memory = {}
        srv.log = []
        if opts.fill:
            addr, hexdata = opts.fill.split(":")
            for i, b in enumerate(bytes.fromhex(hexdata)):
                srv.memory[int(addr, 0) + i] = b
        print("port %d" % srv.server_address[1], flush=True)
        srv.handle_request()
        for entry in srv.log:
            print("request %d 0x%08x %d 0x%08x" % entry, flush=True)


if __name__ == "__main__":
    sys.exit(main())
