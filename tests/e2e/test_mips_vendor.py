"""The vendor packets, kill, reset, the File-I/O reply and the vendor memory test end to end:
the driver serves probesim's MIPS 24K, a raw remote-protocol client sends the packets (as
gdb's "maint packet" does) and gdb-multiarch runs a program that uses the host's files and
console through File-I/O."""
import os
import re
import stat
import subprocess
import time

import pytest

from gdb_driver import NO_PROBESIM, packet
import test_mips_regs_run
from test_mips_gdb_queries import GDB, GDB_TIMEOUT, gdb_rig
from test_mips_regs_run import NM, PROBESIM, PROGRAMS, Rig, rigs  # noqa: F401

pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not os.path.exists(os.path.join(PROGRAMS, "fileio-be.elf")),
    reason=NO_PROBESIM)

# Packet, then the exact reply or a pattern it must match.
VENDOR = [
    ("QQUENLOR.IMEMWREN", "OK"),
    ("QQuenlor.imemwrdis", "OK"),
    ("QQuenlor,imemwren", ""),            # a comma at position 8: no vendor packet
    ("QQuenlor.tcset1", ""),              # no "." after the word: nothing matches
    ("QQuenlor.tck.8mhz", "OK"),
    ("qQuenlor.tck", "8MHz"),
    ("QQuenlor.tck.16k", "OK"),
    ("qQuenlor.TCK", "16KHz"),
    ("QQuenlor.tck.8M", "OK"),
    ("QQuenlor.cache.d.wbinx", "OK"),     # write-back only
    ("QQuenlor.cache.d.wbinv", "OK"),
    ("QQuenlor.cache.d.x", ""),
    ("qQuenlor.hwbnum", "OK00000004"),
    ("qQuenlor.hwwnum", "OK00000002"),
    ("QQuenlor.ejtag.control.write.1", ""),  # no value: no scan
    ("qQuenlor.ejtag.control.read.1", re.compile(r"[0-9a-f]{8}")),
    ("qQuenlor.ejtag.control.read.2", "E01"),  # past the chain of one TAP
    ("qQuenlor.ejtag.control.read.99", "E01"),
    ("QQuenlor.ejtag.control.write.2.c000", "E01"),
    ("qQuenlor.ejr,1", "1e1b9a3f"),       # probesim's IDCODE
    ("qQuenlor.ejr,10001", "E04"),
    ("QQuenlor.ejr,a=0", "OK"),
    ("QQuenlor.msize.0", "E01"),
    ("QQuenlor.msize.ffc4", "E01"),
    ("QQuenlor.msize.3", "E01"),
    ("QQuenlor.msize.400", "OK"),
    ("QQuenlor.interrupt.enable", "OK"),
    ("qQuenlor.interrupt.disable", "OK"),
    ("QQuenlor.none", ""),
]


def test_vendor_packets_through_the_gdb_port(tmp_path, rigs):
    r = Rig(tmp_path, "pty", "spin", "be")
    rigs.append(r)
    for text, want in VENDOR:
        got = r.req(text)
        if isinstance(want, str):
            assert got == want, (text, got, r.drv.output()[-2000:])
        else:
            assert want.fullmatch(got), (text, got)
    out = r.drv.output()
    assert "TCK Frequency setting value error!" not in out, out
    # The transfer size the packet left moves memory in pieces of 0x400 bytes.
    assert len(r.req("m80000000,1000")) == 0x2000


def test_clock_off_guards_the_target_words(tmp_path, rigs):
    r = Rig(tmp_path, "pty", "spin", "be")
    rigs.append(r)
    assert r.req("QQuenlor.tck.disable") == "OK"
    assert r.req("QQuenlor.tcset.1") == "E01"
    assert r.req("QQuenlor.cache.d.wbinv") == "E01"  # the handler cannot answer without a clock
    assert r.req("qQuenlor.ejr,1") == "E01"
    assert r.req("r") == "E01"
    # console lines leave when the driver idles: wait for the line, not for an instant
    assert r.drv.wait_output("Warning: Please enable TCK!", 10), r.drv.output()
    assert r.req("qQuenlor.hwbnum") == "OK00000004"
    assert r.req("QQuenlor.tck.en") == "OK"
    assert r.req("qQuenlor.ejr,1") == "1e1b9a3f"


def test_cache_words_refuse_a_running_core(tmp_path, rigs):
    """The cache words run the debug handler, which a running core does not serve: "E01" at
    once (they held the driver for a minute and then said "OK"), and the break-in still stops
    the core."""
    r = Rig(tmp_path, "pty", "spin", "be")
    rigs.append(r)
    r.client.send(packet("c"))
    assert r.client.read_bytes(1) == b"+"
    for word in ("d.wbinv", "d.wb", "d.inv", "i.inv"):
        start = time.monotonic()
        assert r.req("QQuenlor.cache." + word) == "E01", (word, r.drv.output()[-2000:])
        assert time.monotonic() - start < 5, word
    r.client.send(b"\x03")
    assert r.client.read_reply().startswith(b"T"), r.drv.output()[-2000:]
    assert r.req("QQuenlor.cache.d.wbinv") == "OK"


def knob_rig(tmp_path, monkeypatch, knobs, program="spin"):
    """A rig whose probesim plays the given knobs."""
    wrapper = tmp_path / "probesim-knobs"
    args = " ".join(f"--knob {k}" for k in knobs)
    wrapper.write_text(f'#!/bin/sh\nexec "{PROBESIM}" "$@" {args}\n')
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    monkeypatch.setattr(test_mips_regs_run, "PROBESIM", str(wrapper))
    return Rig(tmp_path, "pty", program, "be")


@pytest.mark.parametrize("knobs,lines,absent", [
    ([], ["Walking 1 data test Success.", "Walking 0 data test Success.",
          "Rotating address test Success.", "Memory scan Success", "Partial write test Success",
          "Partial read test Success", "Memory test success !"],
     ["Error: write data", "Error in address", "overlapped"]),
    # Bit 0 of the word at physical 0x10000 (its lowest byte on a big-endian core) reads 1.
    (["stuck-bit=0x10003:0:1"],
     ["Error: write data 0x0 , read data 0x1 . ",
      "Error: write data 0xfffffffe , read data 0xFFFFFFFF ."], []),
    # Physical 0x11000.. reaches RAM at 0x10000: address line 12 is not decoded.
    (["alias=0x11000:0x10000:0x1000"],
     ["read 0xABCD123F from memory address 0x80010000!",
      "Data wrote to address 0x80011000 overlapped with address 0x80010000!"],
     ["Rotating address test Success."]),
])
def test_vendor_memory_test(tmp_path, rigs, monkeypatch, knobs, lines, absent):
    r = knob_rig(tmp_path, monkeypatch, knobs)
    rigs.append(r)
    assert r.req("QQuenlor.mt80010000,80012000") == "OK"
    # the reply can overtake the test's last lines on their way through the driver's output
    for line in lines:
        assert r.drv.wait_output(line), (line, r.drv.output()[-3000:])
    out = r.drv.output()
    for line in absent:
        assert line not in out, (line, out[-3000:])


def test_reset_and_kill(tmp_path, rigs):
    r = Rig(tmp_path, "pty", "spin", "be", extra=("DETACH_FREE_RUN",))
    rigs.append(r)
    assert r.req("Z1,80002000,4") == "OK"
    assert r.req("r") == "OK"
    assert r.req("k") == "OK"
    assert r.client.closed_by_peer(), "the driver keeps a killed client"
    assert r.drv.wait_output("Please reconnect to ZOR Probe..."), r.drv.output()


@pytest.mark.skipif(GDB is None, reason="gdb-multiarch is needed")
@pytest.mark.parametrize("endian", ["be", "le"])
def test_file_io_through_gdb(tmp_path, rigs, endian):
    r = gdb_rig(tmp_path, "pty", endian, program="fileio")
    rigs.append(r)
    work = tmp_path / "gdb"
    work.mkdir()
    args = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
            "-ex", "set remotetimeout 30", "-ex", f"file {r.elf}",
            "-ex", f"target remote 127.0.0.1:{r.port}", "-ex", "set $pc = _start",
            "-ex", "continue", "-ex", "p results", "-ex", "p errnos", "-ex", "p input",
            "-ex", "detach"]
    p = subprocess.run(args, input="abcde\n", capture_output=True, text=True,
                       timeout=GDB_TIMEOUT, cwd=work)
    out = p.stdout + p.stderr
    assert re.search(r"^hello$", out, re.M), out
    # write 6, open a descriptor, write 21, close 0, read 5, a failing open -1 with ENOENT.
    m = re.search(r"\$1 = \{(-?\d+), (-?\d+), (-?\d+), (-?\d+), (-?\d+), (-?\d+)\}", out)
    assert m, out
    res = [int(x) for x in m.groups()]
    assert res[0] == 6 and res[1] >= 0 and res[2] == 21 and res[3] == 0, out
    assert res[4] == 5 and res[5] == -1, out
    assert re.search(r"\$2 = \{0, 0, 0, 0, 0, 2\}", out), out
    assert '"abcde' in out, out
    assert (work / "fileio_out.txt").read_bytes() == b"written by the target"
