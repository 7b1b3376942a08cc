"""The probesim program with an 8051 target: its command line refuses a bad Intel HEX file
(status 2, the line named), and over the Ethernet link the probe's 8051 mode reaches the
program it loaded: the identification word, a halt, an injected instruction, a sequencer list
and a memory-access transfer, in the probe's own command set."""
import os
import socket
import struct
import subprocess
import tempfile
import time

import pytest

PROBESIM = os.environ.get("ZOR_PROBESIM", "")


def probesim():
    assert PROBESIM and os.path.exists(PROBESIM), "ZOR_PROBESIM names no built probesim"
    return PROBESIM


def record(body):
    b = bytes.fromhex(body)
    return ":" + body + "%02X" % ((-sum(b)) & 0xFF)


@pytest.mark.parametrize("lines,line,reason", [
    ([record("03000000020030"), ":03001000020030FF", ":00000001FF"], 2, "bad checksum"),
    ([record("0300000002003000"[:-2]), record("04FFFE0001020304")], 2, "a record past 64 KB"),
    (["hello"], 1, "not a HEX record"),
])
def test_bad_hex_is_refused(lines, line, reason):
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "prog.ihx")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        r = subprocess.run([probesim(), "--ethernet", "0", "--chain", "r8051", "--target",
                            f"0:r8051,ihx={path}"], capture_output=True, text=True, timeout=20)
        assert r.returncode == 2, r.stdout + r.stderr
        assert f"{path}:{line}: {reason}" in r.stderr, r.stderr


def test_target_keys_are_checked():
    for target in ["0:r8051,comparators=9", "0:r8051,pmw=2", "0:r8051,colour=1", "1:r8051"]:
        r = subprocess.run([probesim(), "--ethernet", "0", "--chain", "r8051", "--target", target],
                           capture_output=True, text=True, timeout=20)
        assert r.returncode == 2, target


class Link:
    def __init__(self, port):
        deadline = time.time() + 10
        while True:
            try:
                self.s = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)

    def wr(self, reg, value):
        self.s.sendall(bytes([16, reg, value & 0xFF]))

    def rd(self, reg):
        self.s.sendall(bytes([12, reg]))
        return self.s.recv(1)[0]

    def word_wr(self, addr, value):
        self.s.sendall(bytes([8]) + struct.pack("<II", addr, value))

    def word_rd(self, addr):
        self.s.sendall(bytes([4]) + struct.pack("<I", addr))
        data = b""
        while len(data) < 4:
            data += self.s.recv(4 - len(data))
        return struct.unpack("<I", data)[0]

    def wait(self, reg, bit):
        for _ in range(100):
            v = self.rd(reg)
            if v & bit:
                return v
        pytest.fail(f"register {reg} bit {bit:#x} never came")

    def captured(self, n):
        raw = sum(self.rd(36 + i) << (8 * i) for i in range(4))
        return raw >> (32 - n)

    def ir(self, code):
        self.wr(23, code | 0x60)
        self.wr(22, 1)
        self.wait(48, 1)
        self.wr(22, 3)
        self.wr(22, 0)

    def access(self, reg, value, n, read):
        """One OCDS register access as the newer probes make it."""
        self.ir(11)
        w = value * 256 + reg * 2 + (1 if read else 0)
        self.wr(28, n)
        self.wr(23, 0x80 if read else 0xC0)
        self.wr(22, 0x50)
        for i in range(4):
            self.wr(24 + i, w >> (8 * i))
        self.wr(22, 0x51)
        self.wait(48, 1)
        self.wr(22, 3)
        self.wr(22, 0)
        self.wr(54, 0)
        return self.captured(n)


def test_ocds_session_over_ethernet():
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "prog.ihx")
        with open(path, "w") as f:  # 0x0000: inc a; sjmp 0
            f.write(record("0300000004 80FD".replace(" ", "")) + "\n:00000001FF\n")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        p = subprocess.Popen([probesim(), "--ethernet", str(port), "--gen", "33", "--chain",
                              "r8051", "--target", f"0:r8051,ihx={path},idcode=0x3C51E04D"],
                             stdout=subprocess.PIPE, text=True)
        try:
            assert p.stdout.readline().strip() == "probesim ready"
            link = Link(port)
            link.wr(101, 0x40)
            link.wr(18, 0x10)
            link.wr(29, 3)
            link.wr(28, 32)
            link.ir(1)
            link.wr(23, 0x81)
            link.wr(22, 1)
            link.wait(48, 1)
            link.wr(22, 0)
            assert link.captured(32) == 0x3C51E04D
            link.access(64, 0x10, 11, False)  # run
            assert link.access(64, 0, 11, True) & 0x18 == 0x10
            link.access(64, 0x14, 11, False)  # halt
            assert link.access(64, 0, 11, True) & 0x18 == 0x18
            pc = link.access(66, 0, 16, True)
            assert pc in (0, 1)
            # A sequencer list at 0x0000: MOV A,#0x42, execute, read A, end; results at 0x8000.
            words = [0xD4001480, 0x74420086, 0x84011780, 0x02000083, 0x05001480]
            for i, w in enumerate(words):
                link.word_wr(4 * i, w)
            for reg, v in ((8, 0), (9, 0), (4, 0), (5, 0x80), (16, 0x40), (1, 1)):
                link.wr(reg, v)
            assert link.wait(12, 0x81) & 0x83 == 0x01
            link.wr(1, 0)
            link.wr(16, 0)
            assert link.word_rd(0x8000) == 0x42000000
            # The memory-access engine: 8 bytes of code from DPTR 0 into probe memory at 0x100.
            link.access(67, 0x900000, 24, False)  # MOV DPTR,#0
            link.access(64, 0x117, 11, False)
            link.access(64, 0x14, 11, False)
            link.access(68, 4, 8, False)  # code read
            for reg, v in ((1, 0), (2, 8), (3, 0), (32, 0), (33, 0), (8, 0), (9, 1), (10, 0),
                           (11, 0), (1, 1)):
                link.wr(reg, v)
            assert link.wait(12, 1) & 3 == 1
            link.wr(1, 0)
            assert link.word_rd(0x100) == 0x00FD8004
        finally:
            p.terminate()
            p.wait(timeout=10)
