"""The console's 8051 commands end to end: the real driver with an 8051 console slot over the CH341
pseudo-terminal to probesim's 8051 target, driven through a pipe as its standard input, one line
after the other once the one before has answered. A small program is loaded with "l" (Intel HEX
and a hand-made OMF-51 file with debug items), breakpoints, counted and software breakpoints and
a watchpoint stop it through the breakpoint watcher, "disa" lists from the PC, "ls" lists the
symbols ("file" takes them from a file that matches the target's code), a banked address switches the code bank register and back (probesim's record of probe
writes shows both injections), and "g" then "stop" is raced a hundred times.

The program, at code address 0: INC A sixteen times; at 0x10 MOV DPTR,#0x0100; at 0x13 MOVX
@DPTR,A; at 0x14 INC A; at 0x15 SJMP back to 0.
"""
import os
import re
import select
import subprocess
import threading
import time

import pytest

from gdb_driver import DRIVER, REPLY_TIMEOUT, START_TIMEOUT

PROBESIM = os.environ.get("ZOR_PROBESIM", "")

CODE = bytes([0x04] * 16 + [0x90, 0x01, 0x00, 0xF0, 0x04, 0x80, 0xE9])


def hex_file(path, code, at=0):
    rec = bytes([len(code), at >> 8, at & 0xFF, 0]) + code
    path.write_text(f":{rec.hex().upper()}{(-sum(rec)) & 0xFF:02X}\n:00000001FF\n")


def omf_record(kind, content):
    n = len(content) + 1
    return bytes([kind, n & 0xFF, n >> 8]) + content + bytes([0])


def omf_file(path, code):
    """A module "blink" with a public function, a variable and the program as content."""
    def item(seg, usage, off, kind, name):
        return bytes([seg, usage, off & 0xFF, off >> 8, kind, len(name)]) + name.encode()

    data = (omf_record(0x02, b"\x05blink\x00") + omf_record(0x10, b"\x00\x05blink")
            + omf_record(0x24, b"\x00\x00\x00\x05blink")
            + omf_record(0x22, b"\x01" + item(0, 0, 0x0010, 0, "store_loop")
                         + item(0x12, 1, 0x0200, 6, "level"))
            + omf_record(0x06, b"\x00\x00\x00" + code) + omf_record(0x10, b"\x03\x00")
            + omf_record(0x04, b"\x00"))
    path.write_bytes(data)


class Rig:
    """probesim's 8051 target and the driver with an 8051 console slot reading a pipe."""

    def __init__(self, tmp_path, gen=0x30, keys=""):
        assert PROBESIM, "probesim was not built (ZOR_PROBESIM empty)"
        assert DRIVER, "zor_probe_driver was not built (ZOR_DRIVER empty)"
        self.record = tmp_path / "record.txt"
        self.sim = subprocess.Popen(
            [PROBESIM, "--pty", str(tmp_path / "ch341_p0"), "--gen", hex(gen), "--chain", "r8051",
             "--target", f"0:r8051{keys}", "--record", str(self.record), "--stay"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.sim.stdout], [], [], 10)
        assert ready and self.sim.stdout.readline() == b"probesim ready\n", self.sim.stderr.read()
        conf = tmp_path / "conf"
        conf.mkdir()
        (conf / "zor_probe0.cfg").write_text(
            "port 0\nPROCESSOR R8051XC2\nQUIT_DEAD_AUTO YES\nconsole\n")
        hex_file(tmp_path / "prog.hex", CODE)
        omf_file(tmp_path / "blink", CODE)
        self.drv = subprocess.Popen([DRIVER, "conf"], cwd=tmp_path, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    start_new_session=True,
                                    env=dict(os.environ, ZOR_CH341_DEVICE=str(tmp_path / "ch341_p")))
        self._out = bytearray()
        self._cond = threading.Condition()
        self.marks = 0
        threading.Thread(target=self._read, daemon=True).start()
        for line in ["Target IDCODE is 0x2b00e04d;", "Calibration DMA XDATA memory Read Write OK!"]:
            assert self.wait(line, 0, START_TIMEOUT), self.output()

    def _read(self):
        while True:
            chunk = self.drv.stdout.read1(65536)
            with self._cond:
                if not chunk:
                    self._cond.notify_all()
                    return
                self._out += chunk
                self._cond.notify_all()

    def output(self):
        with self._cond:
            return self._out.decode(errors="replace").replace("\r\n", "\n")

    def wait(self, text, start, timeout=REPLY_TIMEOUT):
        deadline = time.monotonic() + timeout
        with self._cond:
            while text not in self._out.decode(errors="replace").replace("\r\n", "\n")[start:]:
                left = deadline - time.monotonic()
                if left <= 0 or self.drv.poll() is not None:
                    return False
                self._cond.wait(min(left, 0.2))
            return True

    def run(self, line, *answers):
        """Types a line; what the console printed after it once every answer is there. A "dv"
        line after it (run at any time) prints a mark of its own: the command's own output
        has all come when the mark has."""
        self.marks += 1
        mark = f"=mark {self.marks}="
        start = len(self.output())
        self.drv.stdin.write(f'{line}\ndv "{mark}\\n"\n'.encode())
        self.drv.stdin.flush()
        for a in (*answers, mark):
            assert self.wait(a, start), f"no {a!r} after {line!r}: {self.output()[start:]!r}"
        out = self.output()[start:]
        return out[:out.index(mark)] + out[out.index(mark) + len(mark):]

    def bank_switches(self):
        """The code bank values of the MOV 0x94,#bank injections in probesim's record."""
        regs = [tuple(int(x, 16) for x in l.split()[1:]) for l in self.record.read_text().splitlines()
                if l.startswith("reg ")]
        found = []
        for i in range(len(regs) - 3):
            if [r[0] for r in regs[i:i + 4]] == [0x18, 0x19, 0x1A, 0x1B] and \
                    (regs[i][1], regs[i + 2][1], regs[i + 3][1]) == (0x86, 0x94, 0x75):
                found.append(regs[i + 1][1])
        return found

    def stop(self):
        for p in (self.drv, self.sim):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, 9)
                except ProcessLookupError:
                    pass
            p.wait(timeout=30)
        for f in (self.drv.stdin, self.drv.stdout, self.sim.stdout, self.sim.stderr):
            f.close()


@pytest.fixture
def rig(tmp_path, request):
    gen, keys = getattr(request, "param", (0x30, ""))
    r = Rig(tmp_path, gen, keys)
    yield r
    r.stop()


def halted(rig):
    out = rig.run("mj .ocdsctrl", "(named ocdsctrl): 0x")
    value = int(re.search(r"\(named ocdsctrl\): 0x([0-9a-fA-F]+)", out).group(1), 16)
    return value & 0x08 != 0


@pytest.mark.parametrize("rig", [(0x30, ""), (0x35, "")], ids=["gen48", "gen53"], indirect=True)
def test_load_breakpoints_watchpoint_and_listing(rig):
    rig.run("l prog.hex", "Write to code memory: Address 0x00000000 Many 0x17",
            "Code download verification ok .", "Run ...")
    rig.run("stop", "Stop at ")
    rig.run("hb c:0x0010")
    out = rig.run("g", "Breakpoint polling ...!", "Target stopped at hardware breakpoint C:0x0010",
                  "Exit breakpoint polling...")
    assert "Set hardware breakpoint at address C:0x0010" in out, out
    assert halted(rig)
    out = rig.run("disa 5", "MOVX @DPTR, A")
    assert "   -->   C:0x0010  90 01 00   MOV DPTR,  #0x0100\n" in out, out
    assert "\t C:0x0013  F0         MOVX @DPTR, A \n" in out, out

    # A software breakpoint passed once ("...") and then stopped at.
    rig.run("bc")
    rig.run("bs c:0x0014,2")
    out = rig.run("g", "Target stopped at software breakpoint C:0x0014", "Exit breakpoint polling...")
    assert out.index("...") < out.index("Target stopped at software breakpoint"), out
    assert "Clear software breakpoint at address C:0x0014" in out, out
    out = rig.run("mbc 0014", "ff000014: ")
    assert "ff000014: 00000004" in out, out  # the program's byte is back

    # A write watchpoint on xdata 0x0100 stops after the MOVX.
    rig.run("bc")
    rig.run("watch xb 0100")
    rig.run("g", "Watchpoint: Target stopped at C:0x0014", "Exit breakpoint polling...")

    # "stop" ends a watcher that never sees a hit.
    rig.run("bc")
    rig.run("hb c:0x0030")
    rig.run("g", "Breakpoint polling ...!", "Set hardware breakpoint at address C:0x0030")
    # A second "g" starts nothing: refused by the watcher's check, or by the console's own once
    # the watcher has let the core run.
    out = rig.run("g")
    assert "Breakpoint polling is running already!" in out or "CPU in free run status" in out, out
    assert "Breakpoint polling ...!" not in out, out
    rig.run("stop", "Exit breakpoint polling...", "Stop at ")
    assert halted(rig)

    # A banked address switches the code bank register to 3 and back to 1.
    before = len(rig.bank_switches())
    rig.run("ebc b3:9000 a7", "write value 0x000000A7 to address 0x00000000ff839000")
    out = rig.run("mbc b3:9000", "ff839000: ")
    assert "ff839000: 000000a7" in out, out
    out = rig.run("mbc b1:9000", "ff819000: ")
    assert "ff819000: 00000000" in out, out
    rig.run("dv \"end\\n\"", "end")
    assert rig.bank_switches()[before:] == [3, 1, 3, 1], rig.bank_switches()


@pytest.mark.parametrize("rig", [(0x30, ",comparators=0")], ids=["no-comparators"], indirect=True)
def test_software_breakpoint_without_comparators(rig):
    assert "Maximum 0 hardware breakpoints can be used." in rig.output()
    rig.run("l prog.hex", "Code download verification ok .", "Run ...")
    rig.run("stop", "Stop at ")
    rig.run("bs c:0x0010")
    rig.run("hb c:0x0013")
    out = rig.run("g", "Target stopped at software breakpoint C:0x0010", "Exit breakpoint polling...")
    assert "No more hardware breakpoints for C:0x0013 (0 totally supported)" in out, out
    out = rig.run("B", "recount")
    assert "1 : Software Breakpoint at address C:0x0010 recount 1" in out, out
    assert "2* : Hardware Breakpoint at address C:0x0013 recount 1" in out, out


def test_omf_symbols(rig):
    rig.run("l blink", "Write to code memory: Address 0x00000000 Many 0x17",
            "Code download verification ok .", "Run ...")
    rig.run("stop", "Stop at ")
    out = rig.run("ls", "Symbol_type\tName\t\tSeg_ID", "-" * 76 + "\n\n")
    assert "Module name: blink\n" in out, out
    assert "Public\t\tstore_loop\t00\t04\tCODE\t\t0010\n" in out, out
    assert "Public\t\tlevel\t\t12\t04\tXDATA\t\t0200\n" in out, out
    # A breakpoint by function name.
    rig.run("hb store_loop")
    rig.run("g", "Target stopped at hardware breakpoint C:0x0010", "Exit breakpoint polling...")
    # "file": the debug information of a file that matches the code in the target.
    rig.run("file blink.omf", "Error: only AOMF-51 file format is supported!")
    rig.run("file blink", "Load OMF-51 file success.")
    rig.run("ls", "Public\t\tstore_loop")
    rig.run("file nosuch", 'Open file "nosuch" failed: no such file!')
    rig.run("ebc 0001 ff", "write value")
    rig.run("file blink", "The OMF-51 file does not match the code existing in the target.")


def test_go_and_stop_race(rig):
    rig.run("l prog.hex", "Code download verification ok .", "Run ...")
    rig.run("stop", "Stop at ")
    rig.run("hb c:0x0030")  # never reached: every run ends by "stop"
    for i in range(100):
        # "stop" returns once the watcher has ended: the next "g" starts the next one at once.
        out = rig.run("g", "Breakpoint polling ...!")
        assert "running already" not in out and "free run" not in out, (i, out)
        out = rig.run("stop", "Stop at ")
        # Stopped before the watcher got going, it ends without a word; else with its line.
        assert halted(rig), (i, out)
        time.sleep(0.01 * (i % 5))
        assert halted(rig), (i, out)
