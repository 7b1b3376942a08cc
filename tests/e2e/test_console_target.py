"""The console's target commands end to end: probesim runs a MIPS 24K with a test program, the
real driver serves it with slot 0 as a console slot at a pseudo-terminal, and the commands are
typed there as a person would type them."""
import os
import pty
import select
import shutil
import signal
import subprocess
import threading
import time

import pytest

from gdb_driver import DRIVER, REPLY_TIMEOUT, START_TIMEOUT, free_port
from gdb_driver import NO_PROBESIM

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
FIXTURES = os.environ.get("ZOR_FIXTURES", "")
BUILD = os.environ.get("ZOR_BUILD_DIR", "")
PROGRAMS = os.environ.get("ZOR_MIPS_PROGRAMS") or os.path.join(BUILD, "fixtures", "mips")
NM = shutil.which("mips-linux-gnu-nm")
pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not os.path.exists(os.path.join(PROGRAMS, "breaks-be.elf")),
    reason=NO_PROBESIM)


class ConsoleRig:
    """probesim with one MIPS 24K, and the driver with a console slot on a terminal."""

    def __init__(self, tmp_path, extra_lines=(), second_slot=None, sim_args=()):
        self.elf = os.path.join(PROGRAMS, "breaks-be.elf")
        out = subprocess.run([NM, self.elf], capture_output=True, text=True, check=True).stdout
        self.syms = {p[2]: int(p[0], 16) & 0xFFFFFFFF for p in (l.split() for l in out.splitlines())
                     if len(p) == 3}
        self.port = free_port()
        chain = "mips,mips" if second_slot is not None else "mips"
        args = ["--pty", str(tmp_path / "ch341_p0"), "--gen", "0x16", "--chain", chain,
                "--target", f"0:mips,elf={self.elf},endian=be", *sim_args]
        if second_slot is not None:
            args += ["--target", f"1:mips,elf={self.elf},endian=be"]
        self.sim = subprocess.Popen([PROBESIM, *args], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.sim.stdout], [], [], 10)
        assert ready and self.sim.stdout.readline() == b"probesim ready\n"
        for f in os.listdir(os.path.join(FIXTURES, "fw")):
            if f.endswith(".bin"):
                shutil.copy(os.path.join(FIXTURES, "fw", f), tmp_path / f)
        conf = tmp_path / "conf"
        conf.mkdir()
        lines = [f"port {self.port}", "PROCESSOR MIPS24K", "QUIT_DEAD_AUTO YES",
                 "ERROR_NO_EXIT YES", "BIG_ENDIAN yes", *extra_lines, "console"]
        (conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n")
        self.gdb_port = free_port() if second_slot is not None else None
        if second_slot is not None:
            (conf / "zor_probe1.cfg").write_text(
                "\n".join([f"port {self.gdb_port}", "PROCESSOR MIPS24K", "QUIT_DEAD_AUTO YES",
                           "ERROR_NO_EXIT YES", "BIG_ENDIAN yes", *second_slot]) + "\n")
        env = dict(os.environ, ZOR_CH341_DEVICE=str(tmp_path / "ch341_p"))
        master, slave = pty.openpty()
        self.master = master
        self.drv = subprocess.Popen([DRIVER, "conf"], cwd=tmp_path, stdin=slave, stdout=slave,
                                    stderr=slave, start_new_session=True, env=env)
        os.close(slave)
        self._out = bytearray()
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        assert self.wait("\n>", START_TIMEOUT), self.output()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            with self._cond:
                if not chunk:
                    self._cond.notify_all()
                    return
                self._out += chunk
                self._cond.notify_all()

    def output(self):
        with self._cond:
            return self._out.decode(errors="replace").replace("\r\n", "\n")

    def wait(self, text, timeout=REPLY_TIMEOUT, count=1):
        deadline = time.monotonic() + timeout
        with self._cond:
            while self._out.decode(errors="replace").replace("\r\n", "\n").count(text) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(min(left, 0.5))
            return True

    def type(self, text):
        """Types `text` at the terminal (a line ends with "\\n")."""
        os.write(self.master, text.encode())

    def run(self, line, answer):
        """Types a line and returns what the terminal showed after it, once `answer` is there."""
        before = len(self.output())
        os.write(self.master, (line + "\n").encode())
        deadline = time.monotonic() + REPLY_TIMEOUT
        while True:
            out = self.output()[before:]
            if answer in out:
                return out
            assert time.monotonic() < deadline, f"no {answer!r} after {line!r}: {out!r}"
            self.wait(answer, 0.5, self.output().count(answer) + 1)

    def stop(self):
        for p in (self.drv, self.sim):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            p.wait(timeout=30)
        os.close(self.master)


@pytest.fixture
def rig(tmp_path):
    r = ConsoleRig(tmp_path)
    yield r
    r.stop()


def test_word_written_and_read_back(rig):
    out = rig.run("ew 80000000 12345678", "write value 0x12345678 to address")
    assert "0x0000000080000000" in out
    out = rig.run("mw 80000000", "80000000: ")
    assert "80000000: 12345678" in out


def test_jtag_idcode_and_probe_registers(rig):
    out = rig.run("mj .IDCODE", "EJTAG register num 00000001(named IDCODE): ")
    idcode = out.split("(named IDCODE): ")[1].split()[0]
    assert int(idcode, 16) != 0
    out = rig.run("epr 31 5", "to Probe register num: 0x00000031 .")
    assert "write value 0x00000005" in out
    out = rig.run("mpr 31", "Probe register num 00000031: ")
    assert "Probe register num 00000031: 00000005" in out
    out = rig.run("ep ff200100 1234", "Write to probe memory address ff200100: 00001234")
    out = rig.run("mp ff200100", "Probe memory address ff200100: ")
    assert "Probe memory address ff200100: 00001234" in out
    out = rig.run("mp ff200000 l 10", "Probe memory address ff200024: ")
    assert out.count("Probe memory address ff2000") == 10
    out = rig.run("etck 1M", "\n>")
    out = rig.run("mtck", "TCK Frequency is ")
    assert "TCK Frequency is 1M Hz" in out
    out = rig.run("epr .NO_SUCH_REG 1", "Unknown register name: NO_SUCH_REG !")


def test_breakpoint_run_and_stop(rig):
    addr = rig.syms["add"]
    out = rig.run(f"bs 0x{addr:x}", "Breakpoint set at address")
    assert f"0x{addr:x}" in out
    rig.run("s", "step ...")
    rig.run("g", "Run ...")
    out = rig.run("stop", "Stop at Address: 0x")
    assert "Back to debug mode ..." in out
    # The program stops at its first SDBBP before it reaches the breakpoint.
    assert "Stop at Address: 0x" in out


def test_breakpoint_reached_and_stop_shows_it(rig):
    add = rig.syms["add"]
    rig.run(f"bs 0x{add:x}", "Breakpoint set at address")
    rig.run(f"g ={rig.syms['main']:x}", "Run ...")
    rig.run("stop", "Stop at Address: 0x")
    assert rig.wait(f"Stop at Address: 0x{add:08x}!"), rig.output()[-400:]


def test_commands_refused_while_the_core_runs(rig):
    rig.run(f"g ={rig.syms['idle']:x}", "Run ...")
    # A register read, and a memory read that only the stopped core's handler can answer.
    for line in ("md 80000000", "mw 80000000"):
        out = rig.run(line, "please use")
        assert ("CPU in free run status, can't execute command,please use 'stop' command to "
                "stop it" in out), out
    # The stop line is complete once the prompt follows it.
    out = rig.run("stop", "!\n\n>").split("Stop at Address: 0x")[-1]
    stopped = int(out[:8], 16)
    assert stopped in (rig.syms["idle"], rig.syms["idle"] + 4), out
    # Stopped again, the same command is carried out.
    out = rig.run("mw 80000000", "80000000: ")


@pytest.fixture
def two_slots(tmp_path):
    r = ConsoleRig(tmp_path, extra_lines=["ACC_JTAG_TAP_NUM 1"],
                   second_slot=["ACC_JTAG_TAP_NUM 2"])
    yield r
    r.stop()


def test_config_moves_the_console_and_refuses_a_slot_beyond_the_last(two_slots):
    out = two_slots.run("config 7", "The first config number is 0.")
    assert ("The config or tap number exceed the max config/tap number !  The first config "
            "number is 0.") in out
    two_slots.run("config 1", "\n>")
    # The console now serves slot 1: its core answers the register read.
    out = two_slots.run("mw .pc", "register $37:")
    assert "register $37:  80002090" in out, out


# ---- what probesim was told: its record of register, word and block writes ---------------------

RAM_DUMP = 0x40  # bytes of target RAM from physical 0 that probesim writes out when it ends


def recorded_rig(tmp_path, extra_lines=()):
    """A console rig whose probesim records every write it receives and dumps the start of the
    target's RAM when it ends."""
    rig = ConsoleRig(tmp_path, extra_lines=extra_lines,
                     sim_args=["--record", str(tmp_path / "writes.txt"),
                               "--ram-dump", f"0+{RAM_DUMP}={tmp_path / 'ram.bin'}"])
    rig.record = tmp_path / "writes.txt"
    rig.ram = tmp_path / "ram.bin"
    return rig


def record_fence(rig):
    """The record as it stands once probesim has carried out everything the driver sent: a
    register read is answered only after every command before it has run."""
    rig.run("mpr 0", "Probe register num 00000000: ")
    return rig.record.read_text().splitlines()


def writes_of(rig, line, answer="\n>"):
    """The writes that one typed line makes the probe carry out, in order."""
    before = record_fence(rig)
    rig.run(line, answer)
    after = record_fence(rig)
    assert after[:len(before)] == before
    return after[len(before):]


def ram_at_end(rig):
    """Ends the driver; probesim ends with it and leaves the target's RAM in its dump."""
    os.killpg(rig.drv.pid, signal.SIGKILL)
    rig.drv.wait(timeout=30)
    rig.sim.wait(timeout=REPLY_TIMEOUT)
    return rig.ram.read_bytes()


def block_words(line):
    """The little-endian words of a recorded block write."""
    _, addr, count, data = line.split()
    raw = bytes.fromhex(data)
    assert len(raw) == int(count)
    return int(addr, 16), [int.from_bytes(raw[i:i + 4], "little") for i in range(0, len(raw), 4)]


def handler_commands(writes):
    """The values written to the debug handler's command word, in order."""
    out = []
    for w in writes:
        kind, addr, rest = w.split(" ", 2)
        if int(addr, 16) != 0xFF20001C:
            continue
        out.append(int(rest, 16) if kind == "word" else block_words(w)[1][0])
    return out


@pytest.fixture
def recorded(tmp_path):
    r = recorded_rig(tmp_path)
    yield r
    r.stop()


PROBE_WRITES = [
    # Register numbers and values of "epr" are hex: one write of register 0x31.
    ("epr 31 5", ["reg 31 05"]),
    # A name compares without case; it names register 49, the TCK divisor.
    ("epr .spp_tck_clk 7", ["reg 31 07"]),
    # A list at the prompt (not a fast script) writes register after register.
    ("epr 49 l 2 = 1 2", ["reg 49 01", "reg 4a 02"]),
    # One probe-memory word, address and value hex.
    ("ep ff200100 1234", ["word ff200100 00001234"]),
    # A list reads each word before writing it; only the writes are in the record.
    ("ep ff200200 l 2 = 5 6", ["word ff200200 00000005", "word ff200204 00000006"]),
    # Reading ten probe words (the count is decimal) writes nothing.
    ("mp ff200000 l 10", []),
    ("mpr .SPP_TCK_CLK", []),
    # On a MIPS probe generation the clock is set with handler polling stopped (register 13 bit
    # 0 cleared), code 15 in register 49 and the clock on in register 209, then polling is
    # started again (register 17 set for the EJTAG 2.6 core, register 13 bit 0 set).
    ("etck 1M", ["reg 0d 08", "reg 31 0f", "reg d1 01", "reg 11 48", "reg 0d 09"]),
    # A refused frequency still sets the clock again from the code it keeps.
    ("etck 3M", ["reg 0d 08", "reg 31 0f", "reg d1 01", "reg 11 48", "reg 0d 09"]),
    ("mtck", []),
    # tck_dis turns the clock off in the probe; etck turns it on again.
    ("tck_dis", ["reg d1 00"]),
    ("etck 2M", ["reg 0d 08", "reg 31 07", "reg d1 01", "reg 11 48", "reg 0d 09"]),
]


def test_probe_commands_make_exactly_their_writes(recorded):
    for line, want in PROBE_WRITES:
        assert writes_of(recorded, line) == want, line


def test_word_write_reaches_target_ram(recorded):
    out = recorded.run("ew 80000000 12345678", "write value 0x12345678 to address")
    assert "0x0000000080000000" in out
    out = recorded.run("mw 80000000", "80000000: ")
    assert "80000000: 12345678" in out
    # The core is big-endian: the word's bytes stand most significant first.
    assert ram_at_end(recorded)[:4] == bytes.fromhex("12345678")


def test_fast_script_carries_its_writes_in_one_handler_command(tmp_path):
    rig = recorded_rig(tmp_path, extra_lines=["FAST_SCRIPT_ENABLE"])
    try:
        (tmp_path / "fill.cmd").write_text(
            "ew 80000000 11111111\new 80000004 22222222\neh 80000008 3333\neb 8000000b 44\n"
            "ew 80000010 l 3 = a b c\n")
        writes = writes_of(rig, "exec fill.cmd")
        # One handler command 32 carries the whole script: the only command the handler was
        # given, then the mailbox cleared. Its list stands in the data window.
        assert handler_commands(writes) == [0x20, 0], writes
        window = [w for w in writes if w.startswith("block ff20a000 ")]
        assert len(window) == 1, writes
        _, words = block_words(window[0])
        records = [tuple(words[i:i + 3]) for i in range(0, len(words), 3)]
        assert records == [(4, 0x80000000, 0x11111111), (4, 0x80000004, 0x22222222),
                           (2, 0x80000008, 0x3333), (1, 0x8000000B, 0x44),
                           (4, 0x80000010, 0xA), (4, 0x80000014, 0xB), (4, 0x80000018, 0xC)]
        assert "word ff200014 00000007" in writes  # the record count
        assert ram_at_end(rig)[:0x1C] == bytes.fromhex(
            "11111111" "22222222" "33330044" "00000000" "0000000a" "0000000b" "0000000c")
    finally:
        rig.stop()
