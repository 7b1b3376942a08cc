"""gdb-multiarch debugging a C program (built with -g) on probesim's MIPS 24K through the real
driver, over the pseudo-terminal and over Ethernet, big- and little-endian, with the target
description served from the XML folder of the driver's working folder. One probesim and one
driver per configuration serve several gdb sessions in turn: memory (reads across odd
boundaries, stores of every width at every alignment, restore, compare-sections), registers and
run control (steps, a branch with its delay slot, SDBBP, a break-in, detach and a second
session), breakpoints and watchpoints, and last a read-only MC region.

gdb runs under its machine interface and every wait is for one of its records, bounded by a
time-out. What gdb wrote is checked afterwards by a raw remote-protocol client reading the
target's RAM, and what it read against the program image probesim loaded."""
import ast
import os
import re
import select
import subprocess
import time

import pytest

from gdb_driver import Client
from test_mips_gdb_queries import GDB, gdb_rig
from test_mips_memory import load_segments
from test_mips_regs_run import NM, PROBESIM, PROGRAMS

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "mips",
                      "sessions.c")
pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not GDB
    or not os.path.exists(os.path.join(PROGRAMS, "sessions-be.elf")),
    reason="probesim, gdb-multiarch and the MIPS test programs are needed")

CASES = [("pty", "be"), ("pty", "le"), ("ethernet", "be"), ("ethernet", "le")]
WAIT = 20  # the longest any one gdb record may take
SCRATCH = 0x80010000  # RAM the program does not use
RECONNECT = "Please reconnect to ZOR Probe..."


def marked_lines():
    """line number of every "line:NAME" marker of the program's source"""
    lines = {}
    with open(SOURCE) as f:
        for n, text in enumerate(f, 1):
            m = re.search(r"line:(\w+)", text)
            if m:
                lines[m.group(1)] = n
    return lines


LINE = marked_lines()


class Gdb:
    """One gdb-multiarch under its machine interface, connected to the rig's slot."""

    def __init__(self, rig):
        self.rig = rig
        self.proc = subprocess.Popen([GDB, "-nx", "-q", "--interpreter=mi3"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.pending = b""
        self.stream = []  # console and log text since the last command
        self.mi("-gdb-set mi-async on")  # commands are read while the core runs
        for c in ("set pagination off", "set confirm off", "set remotetimeout 30",
                  "set width 0", f"file {rig.elf}"):
            self.cli(c)
        out = self.cli(f"target remote 127.0.0.1:{rig.port}")
        assert "Remote debugging using" in out, out

    def _line(self, deadline):
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            assert left > 0, f"gdb said nothing more; last: {self.pending[-400:]!r}"
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                assert chunk, "gdb ended: " + "".join(self.stream)
                self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode(errors="replace").rstrip("\r")

    def _record(self, deadline):
        line = self._line(deadline)
        if line[:1] in ("~", "&", "@"):
            self.stream.append(ast.literal_eval(line[1:]))
        return line

    def mi(self, command, expect=("done",)):
        """Sends one MI command; returns (result record, stream text)."""
        self.stream = []
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + WAIT
        while True:
            line = self._record(deadline)
            m = re.match(r"\^(\w+)", line)
            if m:
                text = "".join(self.stream)
                assert m.group(1) in expect, f"{command}: {line}\n{text}"
                return line, text

    def cli(self, command, expect=("done",)):
        quoted = command.replace("\\", "\\\\").replace('"', '\\"')
        return self.mi(f'-interpreter-exec console "{quoted}"', expect)[1]

    def fails(self, command):
        line, text = self.mi(f'-interpreter-exec console "{command}"', ("done", "error"))
        assert line.startswith("^error"), f"{command} did not fail: {text}"
        return line + text

    def wait_stop(self):
        """The next *stopped record."""
        deadline = time.monotonic() + WAIT
        while True:
            line = self._record(deadline)
            if line.startswith("*stopped"):
                return line

    def resume(self, command="continue"):
        """A command that runs the core; the stop record and what the CLI printed about it."""
        self.stream = []
        self.mi(f'-interpreter-exec console "{command}"', ("running",))
        deadline = time.monotonic() + WAIT
        while True:
            line = self._record(deadline)
            if line.startswith("*stopped"):
                return line, "".join(self.stream)

    def value(self, expr):
        out = self.cli(f"output/x (unsigned int)({expr})")
        return int(out.strip(), 16)

    def quit(self):
        """detach (the core runs on), then gdb's end."""
        try:
            gone = self.rig.drv.output().count(RECONNECT)
            self.cli("detach")
            # the slot listens again before the next session connects
            assert self.rig.drv.wait_output(RECONNECT, count=gone + 1), self.rig.drv.output()
            self.proc.stdin.write(b"-gdb-exit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=WAIT)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()


def frame_line(stop):
    m = re.search(r'line="(\d+)"', stop)
    return int(m.group(1)) if m else None


@pytest.fixture(scope="module", params=CASES, ids=["-".join(c) for c in CASES])
def rig(request, tmp_path_factory):
    link, endian = request.param
    r = gdb_rig(tmp_path_factory.mktemp(f"{link}-{endian}"), link, endian, program="sessions")
    r.image = dict(load_segments(r.elf))
    yield r
    r.stop()


def image_bytes(r, addr, n):
    for base, data in r.image.items():
        if base <= addr and addr + n <= base + len(data):
            return data[addr - base:addr - base + n]
    raise AssertionError(f"{addr:#x} is not in the image")


def raw_read(r, addr, n):
    """The target's RAM as a raw client reads it once gdb has gone."""
    with Client(r.port) as c:
        gone = r.drv.output().count(RECONNECT)
        reply = c.request(f"m{addr:x},{n:x}".encode())
    assert r.drv.wait_output(RECONNECT, count=gone + 1), r.drv.output()
    assert len(reply) == 2 * n, reply[:40]
    return bytes.fromhex(reply.decode())


def examined(text):
    """The values of an "x" command's output, in order."""
    return [int(v, 16) for row in text.splitlines() if ":" in row
            for v in re.findall(r"\b0x([0-9a-f]+)\b", row.split(":", 1)[1])]


def test_memory(rig):
    r = rig
    order = "big" if r.big else "little"
    s = r.syms
    g = Gdb(r)
    try:
        # The core ran from reset before the driver stopped it: put the image back first.
        g.cli(f"restore {r.elf}")
        out = g.cli("compare-sections")
        assert "MIS-MATCHED" not in out and out.count("matched.") >= 2, out
        # Reads across odd boundaries of code and data, against the image.
        for addr in (s["main"] + 1, s["pattern"] + 3, s["pattern"] - 3):
            out = g.cli(f"x/64xb {addr:#x}")
            assert bytes(examined(out)) == image_bytes(r, addr, 64), (hex(addr), out)
        for addr in (s["main"] + 3, s["pattern"] + 1, s["pattern"] + 2):
            out = g.cli(f"x/16xw {addr:#x}")
            want = image_bytes(r, addr, 64)
            assert examined(out) == [int.from_bytes(want[i:i + 4], order)
                                     for i in range(0, 64, 4)], (hex(addr), out)
        # Stores of every width at every alignment, mirrored.
        mirror = bytearray(g.value(f"*(unsigned char *){SCRATCH + i:#x}") for i in range(64))
        for width, ctype in ((1, "char"), (2, "short"), (4, "int")):
            for off in range(4):
                addr = SCRATCH + 20 * (width // 2) + 5 * off
                value = (0x7D23242A ^ (0x01010101 * (off + 16 * width))) & ((1 << 8 * width) - 1)
                g.cli(f"set {{{ctype}}}{addr:#x} = {value:#x}")
                mirror[addr - SCRATCH:addr - SCRATCH + width] = value.to_bytes(width, order)
                out = g.cli(f"x/64xb {SCRATCH:#x}")
                assert bytes(examined(out)) == bytes(mirror), (ctype, off, out)
        # restore of a binary file at an odd address, with the characters X escapes
        blob = bytes((i * 151 + 7) & 0xFF for i in range(1000)) + b"}#$*" * 8
        path = os.path.join(str(r.drv.workdir), "blob.bin")
        open(path, "wb").write(blob)
        g.cli(f"restore {path} binary {SCRATCH + 0x103:#x}")
        # compare-sections tells a changed byte of the program
        g.cli(f"set {{char}}{s['pattern'] + 5:#x} = 0x5b")
        out = g.cli("compare-sections .data")
        assert "MIS-MATCHED" in out, out
        g.cli(f"set {{char}}{s['pattern'] + 5:#x} = {image_bytes(r, s['pattern'] + 5, 1)[0]}")
        out = g.cli("compare-sections")
        assert "MIS-MATCHED" not in out, out
    finally:
        g.quit()
    assert raw_read(r, SCRATCH, 64) == bytes(mirror)
    assert raw_read(r, SCRATCH + 0x103, len(blob)) == blob


def test_registers_and_run_control(rig):
    r = rig
    s = r.syms
    g = Gdb(r)
    try:
        out = g.cli("info registers")
        for name in ("zero", "sp", "ra", "pc", "status"):
            assert re.search(rf"\b{name}\b", out), out
        # the description came from the XML folder
        assert "NO xml file found!" not in r.drv.output()
        assert "org.gnu.gdb.mips.cp0" in g.cli("maint print xml-tdesc")
        g.cli("set $pc = main")
        assert g.value("$pc") == s["main"]
        assert re.search(r"\$\d+ = \(void \(\*\)\(\)\) 0x%x <main>" % s["main"],
                         g.cli("p $pc")), g.cli("p $pc")
        g.cli("set $t0 = 5")
        assert g.cli("p $t0").strip().endswith("= 5")
        # stepi moves the pc by one instruction...
        stop, _ = g.resume("stepi")
        assert 'reason="end-stepping-range"' in stop, stop
        assert g.value("$pc") == s["main"] + 4
        # ... and takes a branch together with its delay slot
        g.cli("set $pc = jump_step")
        g.cli("set $s0 = 0")
        g.resume("stepi")
        assert g.value("$pc") == s["after_step"]
        assert g.value("$s0") == 9
        # continue runs main to its end: crt0's SDBBP
        g.cli("set $pc = _start")
        stop, out = g.resume()
        assert 'signal-name="SIGTRAP"' in stop, stop
        assert g.value("$pc") == s["exit_break"]
        # A break-in while the core runs
        g.cli("set $pc = spin")
        g.cli("set var ticks = 0")
        g.mi("-exec-continue", ("running",))
        g.mi("-exec-interrupt")
        stop = g.wait_stop()
        assert 'signal-name="SIGINT"' in stop, stop
        pc = g.value("$pc")
        assert s["spin"] <= pc < s["main"], hex(pc)
        before = g.value("ticks")
    finally:
        # detach lets the core run on
        g.quit()
    g = Gdb(r)
    try:
        # a second session finds it ran on
        assert g.value("ticks") > before
        pc = g.value("$pc")
        assert s["spin"] <= pc < s["main"], hex(pc)
    finally:
        g.quit()


def test_breakpoints_and_watchpoints(rig):
    r = rig
    s = r.syms
    g = Gdb(r)
    try:
        g.cli(f"set var watched = {0x11223344}")
        g.cli("set var counter = 0")
        g.cli("set $pc = _start")
        # a software breakpoint stops at the function's line, and again after steps over it
        g.cli("break add")
        stop, out = g.resume()
        assert 'reason="breakpoint-hit"' in stop and frame_line(stop) == LINE["add"], stop
        assert g.value("$pc") == s["add"]
        g.resume("stepi")
        g.resume("stepi")
        stop, out = g.resume()
        assert 'reason="breakpoint-hit"' in stop and frame_line(stop) == LINE["add"], stop
        assert "already hit 2 times" in g.cli("info breakpoints")
        # a hardware breakpoint, stepped over as well
        g.cli("delete")
        g.cli(f"hbreak sessions.c:{LINE['add']}")
        assert re.search(r"hw breakpoint\s+keep\s+y", g.cli("info breakpoints"))
        g.cli("set debug remote 1")
        stop, out = g.resume()
        g.cli("set debug remote 0")
        assert re.search(r"Sending packet: \$Z1,%x,4#" % s["add"], out), out
        assert 'reason="breakpoint-hit"' in stop and frame_line(stop) == LINE["add"], stop
        g.resume("stepi")
        stop, out = g.resume()
        assert 'reason="breakpoint-hit"' in stop and g.value("$pc") == s["add"], stop
        g.cli("delete")
        # a temporary breakpoint goes once it is hit
        g.cli(f"tbreak sessions.c:{LINE['sum']}")
        stop, out = g.resume()
        assert "Temporary breakpoint" in out and frame_line(stop) == LINE["sum"], out
        assert "No breakpoints or watchpoints." in g.cli("info breakpoints")
        # a read watchpoint stops at the loading line
        g.cli("rwatch watched")
        stop, out = g.resume()
        assert "Hardware read watchpoint" in out and "Value = 287454020" in out, out
        assert frame_line(stop) == LINE["load"], stop
        g.cli("delete")
        # a write watchpoint at the storing line with the old and the new value
        g.cli("watch watched")
        stop, out = g.resume()
        assert "Hardware watchpoint" in out, out
        assert "Old value = 287454020" in out and "New value = " in out, out
        # stopped just after the store: the instruction before the pc is the storing line's
        assert f"Line {LINE['store']} of" in g.cli("info line *($pc - 4)"), stop
        new = g.value("watched")
        assert new != 0x11223344 and f"New value = {new}" in out, out
        g.cli("delete")
        # an access watchpoint on the read and the store of one line
        g.cli("awatch counter")
        stop, out = g.resume()
        assert "Hardware access (read/write) watchpoint" in out, out
        assert frame_line(stop) == LINE["bump"], stop
        g.cli("delete")
        # Sub-word channels, both at once: a byte store beside the watched byte stops nothing,
        # the halfword store stops the write watchpoint, the byte store the access watchpoint.
        g.cli("awatch flags[0]")
        g.cli("watch halves[1]")
        stop, out = g.resume()
        assert "Hardware watchpoint" in out and "New value = 4660" in out, out
        assert f"Line {LINE['half']} of" in g.cli("info line *($pc - 4)"), stop
        stop, out = g.resume()
        assert "Hardware access (read/write) watchpoint" in out and "New value = 165" in out, out
        assert f"Line {LINE['flag0']} of" in g.cli("info line *($pc - 4)"), stop
        assert g.value("flags[1]") == 0x5A
        # with everything deleted the program runs to its end
        g.cli("delete")
        stop, out = g.resume()
        assert 'signal-name="SIGTRAP"' in stop, stop
        assert g.value("$pc") == s["exit_break"]
        assert g.value("counter") == g.value("~watched") + 1
    finally:
        g.quit()
    # no SDBBP left behind
    assert raw_read(r, s["add"], 8) == image_bytes(r, s["add"], 8)
    order = "big" if r.big else "little"
    assert raw_read(r, s["flags"], 2) == bytes([0xA5, 0x5A])
    assert raw_read(r, s["halves"] + 2, 2) == (0x1234).to_bytes(2, order)


def test_a_read_only_region_refuses_writes(rig):
    r = rig
    g = Gdb(r)
    try:
        assert 'received: "OK"' in g.cli("maint packet Ymc0,100000,ro")
        assert r.drv.wait_output("Set MC region base: 0x00000000 ~ 0x00100000 Read Only!")
        out = g.cli("maint packet M80000010,4:01020304")
        assert 'received: "E01"' in out, out
        assert r.drv.wait_output("Read only address:0x00000010 can't be write into"), \
            r.drv.output()
        out = g.fails("set {int}0x80000010 = 1")
        assert "Cannot access memory at address 0x80000010" in out, out
    finally:
        g.quit()
