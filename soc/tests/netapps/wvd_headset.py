#!/usr/bin/env python3
"""A simulated headset of the audio-dongle link, over UDP on 127.0.0.1 (python3-scapy).

The dongle side (the SDK stand-in of the tests) sends datagrams that begin with one byte:
  'A' mac(6) bssid(6)  who the headset is and which access point it joined
  'M' text             the mode: normal, silent, short, foreign, repeat, reconnect
  'F' frame            a frame the dongle sent over the air
  'T' time(4)          a tick of the virtual clock
  'Q'                  the end: a SUMMARY line goes to standard output
and each is answered by the frames the headset sends ('F' frame) and then 'E'.

Vendor frames, the same layout both ways: frame control 0x08 0x42, duration 0, address 1 the
headset, addresses 2 and 3 the BSSID, sequence control 0, an 8-byte CCMP header (packet number
bytes 0 and 1, reserved, key id 0x20, packet number bytes 2 to 5), "quenlor", the type, the body.
Dongle types and lengths: 0 music 1198, 1 command 60, 2 data 1194, 3 application command 60,
5 sync 42. The headset sends sync (type 5) and microphone frames (type 4: sequence, 1152 bytes).
"""
import socket
import struct
import sys

from scapy.layers.dot11 import Dot11
from scapy.packet import Raw, raw

TAG = b"quenlor"
LENGTHS = {0: 1198, 1: 60, 2: 1194, 3: 60, 5: 42}
FOREIGN = "02:00:00:00:00:99"


def mac_text(b):
    return ":".join("%02x" % x for x in b)


def mic_bytes(seq):
    return bytes((seq * 3 + i) & 0xFF for i in range(1152))


class Headset:
    def __init__(self):
        self.mac = None
        self.bssid = None
        self.mode = "normal"
        self.seq = 0
        self.pn = 0
        self.need_sync = True
        self.counts = {t: 0 for t in LENGTHS}
        self.frames = 0
        self.errors = []
        self.last_pn = None
        self.last_music_seq = None
        self.last_cmd_seq = 0
        self.cmds = []
        self.mic_sent = 0
        self.last_mic_seq = 0
        self.last_good_seq = 0

    def error(self, text):
        self.errors.append(text.replace(" ", "_"))

    # ---- what the dongle sent ----
    def check(self, f):
        self.frames += 1
        d = Dot11(f)
        n = self.frames
        if d.type != 2 or d.subtype != 0:
            self.error("frame %d: not a data frame (type %d subtype %d)" % (n, d.type, d.subtype))
        fc = int(d.FCfield)
        if fc & 0x03 != 0x02 or not fc & 0x40:
            self.error("frame %d: flags 0x%02x, not from-DS and protected" % (n, fc))
        if d.ID != 0 or d.SC != 0:
            self.error("frame %d: duration or sequence control set" % n)
        if d.addr1 != self.mac or d.addr2 != self.bssid or d.addr3 != self.bssid:
            self.error("frame %d: addresses %s %s %s" % (n, d.addr1, d.addr2, d.addr3))
        if len(f) < 40:
            self.error("frame %d: %d bytes" % (n, len(f)))
            return
        pn = f[24] | f[25] << 8
        if f[26] != 0 or f[27] != 0x20 or f[28:32] != b"\0\0\0\0":
            self.error("frame %d: CCMP header %s" % (n, f[24:32].hex()))
        if self.last_pn is not None and pn <= self.last_pn:
            self.error("frame %d: packet number %d after %d" % (n, pn, self.last_pn))
        self.last_pn = pn
        if f[32:39] != TAG:
            self.error("frame %d: no tag" % n)
        t = f[39]
        if t not in LENGTHS:
            self.error("frame %d: type %d" % (n, t))
            return
        if len(f) != LENGTHS[t]:
            self.error("frame %d: type %d with %d bytes" % (n, t, len(f)))
            return
        self.counts[t] += 1
        if t == 0:
            seq = struct.unpack_from("<H", f, 44)[0]
            if self.last_music_seq is not None and seq <= self.last_music_seq:
                self.error("frame %d: music sequence %d after %d" % (n, seq, self.last_music_seq))
            self.last_music_seq = seq
        elif t in (1, 3):
            if f[40:44] != b"\0\0\0\0":
                self.error("frame %d: command padding" % n)
            cseq = struct.unpack_from("<H", f, 44)[0]
            if t == 1:
                if cseq == 0 or cseq == self.last_cmd_seq:
                    self.error("frame %d: command sequence %d" % (n, cseq))
                self.last_cmd_seq = cseq
                self.cmds.append("%02X" % f[46])
            elif cseq != self.last_cmd_seq:
                self.error("frame %d: application command sequence %d" % (n, cseq))
        elif f[40:42] != b"\0\0":
            self.error("frame %d: body does not start with two zero bytes" % n)

    # ---- what the headset sends ----
    def frame(self, ftype, body, addr1=None, addr3=None):
        self.pn = (self.pn + 1) & 0xFFFF
        ccmp = bytes([self.pn & 0xFF, self.pn >> 8, 0, 0x20, 0, 0, 0, 0])
        p = Dot11(type=2, subtype=0, FCfield=0x42, ID=0, SC=0, addr1=addr1 or self.mac,
                  addr2=self.bssid, addr3=addr3 or self.bssid)
        return raw(p / Raw(ccmp + TAG + bytes([ftype]) + body))

    def next_seq(self):
        self.seq = (self.seq + 1) & 0xFFFF or 1
        return self.seq

    def mic(self, seq, **kw):
        self.mic_sent += 1
        self.last_mic_seq = seq
        return self.frame(4, struct.pack("<H", seq) + mic_bytes(seq), **kw)

    def tick(self):
        if self.mac is None or self.mode == "silent":
            return []
        out = []
        if self.mode == "short":
            out.append(self.frame(4, struct.pack("<H", self.next_seq()))[:41])
            out.append(self.frame(4, struct.pack("<H", self.next_seq()) + mic_bytes(0)[:1151]))
            return out
        if self.mode == "foreign":
            seq = self.next_seq()
            out.append(self.frame(4, struct.pack("<H", seq) + mic_bytes(seq), addr1=FOREIGN))
            out.append(self.frame(4, struct.pack("<H", seq) + mic_bytes(seq), addr3=FOREIGN))
            out.append(self.frame(5, struct.pack("<H", self.next_seq()), addr1=FOREIGN))
            return out
        if self.mode == "repeat":
            seq = self.last_good_seq
            out.append(self.frame(4, struct.pack("<H", seq) + mic_bytes(seq + 1)))
            return out
        if self.need_sync:
            self.need_sync = False
            out.append(self.frame(5, struct.pack("<H", self.next_seq())))
        out.append(self.mic(self.next_seq()))
        self.last_good_seq = self.seq
        return out

    def summary(self):
        c = self.counts
        return ("SUMMARY frames=%d errors=%d music=%d cmd=%d data=%d appcmd=%d sync=%d "
                "cmds=%s mic_sent=%d last_mic_seq=%d first_error=%s" % (
                    self.frames, len(self.errors), c[0], c[1], c[2], c[3], c[5],
                    ",".join(self.cmds) or "-", self.mic_sent, self.last_mic_seq,
                    self.errors[0] if self.errors else "-"))


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    s.bind(("127.0.0.1", 0))
    s.settimeout(60)
    print("PORT %d" % s.getsockname()[1], flush=True)
    h = Headset()
    while True:
        try:
            d, peer = s.recvfrom(65535)
        except socket.timeout:
            print("SUMMARY timeout", flush=True)
            return 1
        kind, body = d[:1], d[1:]
        out = []
        if kind == b"A":
            h.mac, h.bssid = mac_text(body[0:6]), mac_text(body[6:12])
        elif kind == b"M":
            h.mode = body.decode()
            if h.mode == "reconnect":
                h.need_sync = True
                h.mode = "normal"
        elif kind == b"F":
            h.check(body)
        elif kind == b"T":
            out = h.tick()
        elif kind == b"Q":
            print(h.summary(), flush=True)
            for e in h.errors[:20]:
                print("ERROR " + e, flush=True)
            s.sendto(b"E", peer)
            return 0
        for f in out:
            s.sendto(b"F" + f, peer)
        s.sendto(b"E", peer)


if __name__ == "__main__":
    sys.exit(main())
