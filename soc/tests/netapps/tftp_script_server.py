#!/usr/bin/python3
"""A scripted TFTP server on 127.0.0.1 for the replies that a real server rarely sends: lost
and repeated packets, packets from another port or address, ERROR packets, unknown opcodes,
silence.

    tftp_script_server.py SCENARIO [SIZE]

It prints "ready PORT" once it listens, then one line per event on standard output:
    rrq NAME MODE / wrq NAME MODE      a request on the server port
    got SOCKET OPCODE NUMBER LENGTH    a packet on one of its sockets (NUMBER: block or code)
    error SOCKET CODE MESSAGE          an ERROR packet on one of its sockets
    stored LENGTH SHA256               the file of a put, once its last block came
    end                                before it exits

The test that runs the client lets time-outs fall due without waiting through the stand-in's
wait hook: when the client's select finds nothing, the test sends "CTL sync R" (R: datagrams
the client has received) from a socket of its own to the server port. The server first handles
every packet that has reached it, then answers "wait" when it has sent the client more than R
datagrams (one is on its way, so the client waits for it) or "expire" (nothing will come: the
client's time-out falls due at once). After "expire" the scenario may send what a real server
sends when its own time-out falls due. "CTL quit" ends the server.
"""

import hashlib
import select
import socket
import struct
import sys

DATA, ACK, ERROR = 3, 4, 5


def content(size):
    return bytes((i * 131 + 7) & 0xFF for i in range(size))


def data_packet(block, payload):
    return struct.pack("!HH", DATA, block & 0xFFFF) + payload


def ack_packet(block):
    return struct.pack("!HH", ACK, block & 0xFFFF)


def error_packet(code, message, terminated=True):
    return struct.pack("!HH", ERROR, code) + message + (b"\0" if terminated else b"")


class Server:
    def __init__(self, scenario, size):
        self.scenario = scenario
        self.size = size
        self.main = self.bind("127.0.0.1")
        self.sockets = {"main": self.main}
        self.client = None
        self.sent = 0
        self.transfers = 0
        self.tid = None
        self.blocks = []
        self.withheld = None
        self.stored = b""
        self.expected = 1
        self.last_block = None
        self.done = False

    @staticmethod
    def bind(addr):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((addr, 0))
        # a sync handles what has come in while an outer loop still holds a list of sockets
        # that were ready: a socket is read only when it really holds a packet
        s.setblocking(False)
        return s

    def receive(self, ready):
        for sock in ready:
            try:
                packet, peer = sock.recvfrom(2048)
            except (BlockingIOError, ConnectionRefusedError):
                continue
            self.handle(sock, packet, peer)

    def log(self, *words):
        print(" ".join(str(w) for w in words), flush=True)

    def name_of(self, sock):
        for name, s in self.sockets.items():
            if s is sock:
                return name
        return "?"

    def send(self, sock, packet):
        sock.sendto(packet, self.client)
        self.sent += 1

    def new_tid(self):
        self.transfers += 1
        name = "tid%d" % self.transfers
        self.tid = self.bind("127.0.0.1")
        self.sockets[name] = self.tid
        return self.tid

    def extra(self, name, addr):
        if name not in self.sockets:
            self.sockets[name] = self.bind(addr)
        return self.sockets[name]

    # ---- requests ---------------------------------------------------------------------------

    def request(self, packet, peer):
        opcode = struct.unpack("!H", packet[:2])[0]
        parts = packet[2:].split(b"\0")
        name = parts[0].decode(errors="replace")
        mode = parts[1].decode(errors="replace") if len(parts) > 1 else ""
        self.log("rrq" if opcode == 1 else "wrq", name, mode)
        self.client = peer
        if self.scenario == "silent":
            return
        self.withheld = None
        if opcode == 1:
            self.start_get()
        else:
            self.start_put()

    def start_get(self):
        sc = self.scenario
        data = content(self.size)
        # full blocks, then a shorter one, empty when the size is a multiple of 512
        self.blocks = [data[i:i + 512] for i in range(0, len(data) + 1, 512)]
        self.expected = 1
        tid = self.new_tid()
        if sc == "get-error":
            self.send(tid, error_packet(1, b"File not found"))
            return
        if sc == "get-tid-relearn" and self.transfers == 1:
            # the first transfer dies after its first block
            self.send(tid, data_packet(1, self.blocks[0]))
            return
        if sc == "get-opcode6":
            self.send(tid, struct.pack("!HH", 6, 1) + b"JUNK")
        if sc == "get-short":
            self.send(tid, b"\0\3")
        self.send_block(1)

    def send_block(self, block):
        sc = self.scenario
        if block > len(self.blocks):
            return
        packet = data_packet(block, self.blocks[block - 1])
        if sc == "get-loss" and block == 2 and self.withheld is None and not self.done:
            self.withheld = (self.tid, packet)
            self.done = True
            return
        if sc == "get-other-port" and block == 2:
            self.send(self.extra("other", "127.0.0.1"), packet)
        if sc == "get-other-addr" and block == 2:
            self.send(self.extra("addr2", "127.0.0.2"), packet)
        if sc == "get-error-unterminated" and block == 2:
            self.send(self.tid, error_packet(0, b"abc", terminated=False))
            return
        self.send(self.tid, packet)
        if sc == "get-dup-data" and block == 1:
            self.send(self.tid, packet)

    def start_put(self):
        sc = self.scenario
        tid = self.new_tid()
        self.stored = b""
        self.expected = 1
        if sc == "put-error":
            self.send(tid, error_packet(2, b"Access violation"))
            return
        if sc == "put-no-ack-wrq":
            return
        if sc == "put-opcode6":
            self.send(tid, struct.pack("!HH", 6, 0) + b"JUNK")
        self.send(tid, ack_packet(0))

    # ---- packets of a transfer --------------------------------------------------------------

    def packet(self, sock, packet, peer):
        name = self.name_of(sock)
        if len(packet) < 4:
            self.log("got", name, "short", len(packet))
            return
        opcode, number = struct.unpack("!HH", packet[:4])
        if opcode == ERROR:
            self.log("error", name, number, packet[4:].split(b"\0")[0].decode(errors="replace"))
            return
        self.log("got", name, opcode, number, len(packet))
        if sock is not self.tid or peer != self.client:
            return
        if opcode == ACK:
            self.get_ack(number)
        elif opcode == DATA:
            self.put_data(number, packet[4:])

    def get_ack(self, block):
        # the next block follows the first ACK of the last one sent, not a repeated ACK
        if self.scenario == "get-tid-relearn" and self.transfers == 1:
            return
        if block == self.expected:
            self.expected += 1
            self.send_block(block + 1)

    def put_data(self, block, payload):
        sc = self.scenario
        if block == self.expected - 1:
            # a repeated block is acknowledged again, as RFC 1350 servers do
            self.send(self.tid, ack_packet(block))
            return
        if block != self.expected:
            return
        last = len(payload) < 512
        if last and sc == "put-last-never-acked":
            return
        if last and sc == "put-lost-last" and not self.done:
            self.done = True
            self.withheld = (self.tid, ack_packet(block - 1))
            return
        self.stored += payload
        self.expected += 1
        self.send(self.tid, ack_packet(block))
        if sc == "put-dup-ack" and block == 1:
            self.send(self.tid, ack_packet(block))
        if last:
            self.log("stored", len(self.stored), hashlib.sha256(self.stored).hexdigest())

    # ---- control ------------------------------------------------------------------------------

    def drain(self):
        while True:
            ready, _, _ = select.select(list(self.sockets.values()), [], [], 0)
            if not ready:
                return
            self.receive(ready)

    def handle(self, sock, packet, peer):
        if sock is self.main and packet.startswith(b"CTL "):
            words = packet[4:].decode().split()
            if words[0] == "quit":
                # what the client sent before the quit is logged first, or a late ACK is lost
                self.drain()
                self.log("end")
                sock.sendto(b"bye", peer)
                sys.exit(0)
            if words[0] == "sync":
                self.drain()
                if self.sent > int(words[1]):
                    sock.sendto(b"wait", peer)
                else:
                    sock.sendto(b"expire", peer)
                    self.expired()
            return
        if sock is self.main and len(packet) >= 2 and packet[1] in (1, 2) and packet[0] == 0:
            self.request(packet, peer)
            return
        self.packet(sock, packet, peer)

    def expired(self):
        # the server's own time-out falls due with the client's: what it held back goes out
        if self.withheld is not None:
            sock, packet = self.withheld
            self.withheld = None
            self.send(sock, packet)

    def run(self):
        self.log("ready", self.main.getsockname()[1])
        while True:
            ready, _, _ = select.select(list(self.sockets.values()), [], [], 30)
            if not ready:
                self.log("end")
                return
            self.receive(ready)


if __name__ == "__main__":
    Server(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1000).run()
