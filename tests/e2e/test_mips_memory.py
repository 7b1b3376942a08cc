"""MIPS target memory end to end: probesim runs a MIPS core (big- and little-endian) with a test
program, the real driver serves it, and a raw GDB remote-protocol client reads with "m", writes
the same bytes with "M" and "X" across word boundaries at every alignment, and asks qCRC. Reads
are checked byte for byte against the program image probesim loaded into its RAM, writes against
a mirror of what was sent, CRCs against an independent CRC-32/MPEG-2. Also: the breakpoint
channels the initialisation reports, and a non-intrusive (EJTAG DMA) slot that reads a counter
while the program runs and changes it."""
import os
import struct
import time

import pytest

from gdb_driver import REPLY_TIMEOUT, Client, gdb_crc
from gdb_driver import NO_PROBESIM
from test_mips_bringup import Rig
from test_mips_regs_run import NM, PROGRAMS, symbols

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not os.path.exists(os.path.join(PROGRAMS, "breaks-be.elf")),
    reason=NO_PROBESIM)

CHUNK = 0x100  # DBG_WRITE_MEMORY_SIZE: long reads and writes go in several chunks


def load_segments(elf):
    """(virtual address, bytes) of every loaded segment of a 32-bit ELF file."""
    data = open(elf, "rb").read()
    end = ">" if data[5] == 2 else "<"
    phoff, = struct.unpack_from(end + "I", data, 28)
    phentsize, phnum = struct.unpack_from(end + "HH", data, 42)
    out = []
    for i in range(phnum):
        p_type, p_offset, p_vaddr, _, p_filesz, _, _, _ = struct.unpack_from(
            end + "8I", data, phoff + i * phentsize)
        if p_type == 1 and p_filesz:
            out.append((p_vaddr, data[p_offset:p_offset + p_filesz]))
    return out


def escape_x(data):
    out = bytearray()
    for b in data:
        if b in b"}#$*":
            out += bytes([0x7D, b ^ 0x20])
        else:
            out.append(b)
    return bytes(out)


class Session:
    def __init__(self, tmp_path, rigs, endian, program="breaks", extra="", target="",
                 processor="MIPS24K", chain="mips"):
        self.elf = os.path.join(PROGRAMS, f"{program}-{endian}.elf")
        self.big = endian == "be"
        self.rig = Rig(tmp_path, chain=chain, processor=processor,
                       target=f"0:mips,endian={endian},elf={self.elf}{target}",
                       extra=f"BIG_ENDIAN {'yes' if self.big else 'no'}\n"
                             f"DBG_WRITE_MEMORY_SIZE {CHUNK}\n" + extra)
        rigs.append(self.rig)
        self.rig.start()
        assert self.rig.drv.wait_output("SUCCESS to Trigger this Core", 30), self.rig.drv.output()
        self.client = Client(self.rig.port)
        rigs.append(self)

    def stop(self):
        self.client.close()

    def req(self, data):
        return self.client.request(data.encode() if isinstance(data, str) else data)

    def read(self, addr, n):
        reply = self.req(f"m{addr:x},{n:x}")
        assert len(reply) == 2 * n, reply[:40]
        return bytes.fromhex(reply.decode())

    def write_m(self, addr, data):
        assert self.req(f"M{addr:x},{len(data):x}:{data.hex()}") == b"OK"

    def write_x(self, addr, data):
        assert self.req(f"X{addr:x},{len(data):x}:".encode() + escape_x(data)) == b"OK"

    def crc(self, addr, n):
        reply = self.req(f"qCRC:{addr:x},{n:x}").decode()
        assert reply.startswith("C") and len(reply) == 9, reply
        return int(reply[1:], 16)


@pytest.fixture
def rigs():
    made = []
    yield made
    for r in reversed(made):
        r.stop()


@pytest.mark.parametrize("endian", ["be", "le"])
def test_reads_match_the_loaded_program(tmp_path, rigs, endian):
    s = Session(tmp_path, rigs, endian)
    for vaddr, image in load_segments(s.elf):
        n = min(len(image), 3 * CHUNK + 7)
        # every alignment and lengths across word and chunk boundaries, cached and uncached
        for base in (vaddr, vaddr | 0x20000000):
            for off in range(4):
                for length in (1, 2, 3, 5, 8, CHUNK + 1, n - off):
                    assert s.read(base + off, length) == image[off:off + length], (off, length)
        assert s.crc(vaddr, n) == gdb_crc(image[:n])


@pytest.mark.parametrize("endian", ["be", "le"])
def test_m_and_x_store_the_bytes_sent(tmp_path, rigs, endian):
    s = Session(tmp_path, rigs, endian)
    base = 0x80010000  # RAM the program does not use
    mirror = bytearray(s.read(base, 64))
    for off in range(4):
        for length in range(1, 9):
            for kind in ("M", "X"):
                data = bytes((0x7D, 0x23, 0x24, 0x2A, 0x5A, 0xA5, off, length)[(i + off) % 8] ^ i
                             for i in range(length))
                addr = base + 16 * off + length
                (s.write_m if kind == "M" else s.write_x)(addr, data)
                mirror[addr - base:addr - base + length] = data
                assert s.read(base, 64) == bytes(mirror), (kind, off, length)
    # a long write in several chunks, then its CRC
    big = bytes((i * 37 + 11) & 0xFF for i in range(3 * CHUNK + 3))
    s.write_x(base + 0x201, big)
    assert s.read(base + 0x201, len(big)) == big
    assert s.crc(base + 0x201, len(big)) == gdb_crc(big)
    assert s.req("qCRC:80010000,0") == b"OK"


def test_the_breakpoint_channels_are_reported(tmp_path, rigs):
    s = Session(tmp_path, rigs, "be", target=",ib=6,db=3")
    out = s.rig.drv.output()
    assert "There are 6 instruction address break channels!" in out, out
    assert "There are 3 data address/value break channels!" in out, out


def test_the_default_core_has_four_instruction_channels(tmp_path, rigs):
    s = Session(tmp_path, rigs, "le")
    out = s.rig.drv.output()
    assert "There are 4 instruction address break channels!" in out, out
    assert "There are 2 data address/value break channels!" in out, out


@pytest.mark.parametrize("endian", ["be", "le"])
def test_a_non_intrusive_slot_reads_a_running_counter(tmp_path, rigs, endian):
    s = Session(tmp_path, rigs, endian, program="spin", processor="9470", chain="mips20",
                target=",ejtag=2.0,dma=1", extra="NON_INTRUSIVE_DEBUG\n")
    ticks = symbols(s.elf)["ticks"]
    order = "big" if s.big else "little"
    # The program keeps running and counting while it is read. How far it gets between two
    # reads is the scheduler's business (probesim holds the core for each probe access, and on
    # a loaded machine its thread may not run again before the next one): the slot reads until
    # the counter has moved twice, within the reply time-out.
    seen = [int.from_bytes(s.read(ticks, 4), order)]
    deadline = time.monotonic() + REPLY_TIMEOUT
    while len(set(seen)) < 3 and time.monotonic() < deadline:
        seen.append(int.from_bytes(s.read(ticks, 4), order))
    assert len(set(seen)) >= 3, seen[-5:]
    assert all(b >= a for a, b in zip(seen, seen[1:])), seen
    # the driver's message may reach its output after the reply reached the client
    assert s.rig.drv.wait_output("DMA Read, Address:"), s.rig.drv.output()
