"""OpenOCD (Debian's openocd 0.12, a black-box peer) debugs probesim's RISC-V hart over the
remote_bitbang front end: its `riscv` target halts, steps, reads registers and memory, writes
memory and resets the hart behind the debug module, and gdb-multiarch drives it through
OpenOCD's GDB port. OpenOCD only takes its program buffer, system bus and busy recovery paths
when the debug module offers them, so every run is repeated over those keys. Only commands of
OpenOCD's and GDB's manuals are used; the configuration is written here."""
import os
import re
import select
import shutil
import subprocess

import pytest

from gdb_driver import free_port

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
BUILD = os.environ.get("ZOR_BUILD_DIR", "")
OPENOCD = shutil.which("openocd")
GDB = shutil.which("gdb-multiarch")
OBJDUMP = shutil.which("riscv64-unknown-elf-objdump")
RISCV_ID = 0x20E10A6D
COUNTER = 0x80000030
pytestmark = pytest.mark.skipif(not PROBESIM, reason="probesim is built for the host only")

# (progbuf, sba, busy): abstract commands only, the program buffer, system bus access, and the
# DTM's busy answer that OpenOCD recovers from with dmireset.
FEATURES = [(2, 0, 0), (0, 0, 0), (0, 32, 0), (2, 32, 3), (0, 0, 3)]


def program():
    path = os.path.join(BUILD, "fixtures", "riscv", "count.elf")
    assert os.path.exists(path), "the RISC-V test program is missing (riscv64-unknown-elf-gcc)"
    return path


class Sim:
    def __init__(self, progbuf, sba, busy, extra="", elf=None):
        self.port = free_port()
        target = "0:riscv,elf=%s,progbuf=%d,sba=%d,busy=%d%s" % (elf or program(), progbuf, sba,
                                                                   busy, extra)
        self.p = subprocess.Popen([PROBESIM, "--remote-bitbang", str(self.port), "--chain",
                                   "riscv", "--target", target], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.p.stdout], [], [], 10)
        assert ready, "probesim did not get ready"
        assert self.p.stdout.readline() == b"probesim ready\n"

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
        _, err = self.p.communicate(timeout=10)
        err = err.decode()
        assert "Sanitizer" not in err, err
        return err


def config(port, gdb_port=None):
    lines = [
        "adapter driver remote_bitbang",
        "remote_bitbang host 127.0.0.1",
        "remote_bitbang port %d" % port,
        "transport select jtag",
        "jtag newtap riscv cpu -irlen 5 -expected-id 0x%08x" % RISCV_ID,
        "target create riscv.cpu riscv -chain-position riscv.cpu",
        "gdb_port %s" % (gdb_port if gdb_port else "disabled"),
        "telnet_port disabled",
        "tcl_port disabled",
        "init",
    ]
    return lines


def openocd(port, commands, timeout=60):
    assert OPENOCD, "OpenOCD is missing: the peer of these tests is Debian's openocd package"
    lines = config(port)
    for i, c in enumerate(commands):
        lines.append('echo "@%d@ [%s]"' % (i, c))
    lines.append("shutdown")
    p = subprocess.run([OPENOCD, "-c", "; ".join(lines)], capture_output=True, timeout=timeout)
    text = p.stdout.decode() + p.stderr.decode()
    out = {}
    for m in re.finditer(r"@(\d+)@ (.*)", text):
        out[int(m.group(1))] = m.group(2).strip()
    assert len(out) == len(commands), text
    return out, text


def words(reply):
    return [int(w, 16) for w in reply.split(":", 1)[1].split()]


@pytest.mark.parametrize("progbuf,sba,busy", FEATURES)
def test_halt_step_registers_memory_reset(progbuf, sba, busy):
    sim = Sim(progbuf, sba, busy)
    try:
        data = " ".join("0x%08x" % (0x11111111 * i) for i in range(1, 9))
        cmds = [
            "halt",
            "reg pc",
            "step",
            "reg pc",
            "mdw 0x80000000 4",
            "mww 0x80001000 0xcafef00d",
            "mdw 0x80001000",
            "mdw %#x" % COUNTER,
            "resume",
            "sleep 100",
            "halt",
            "mdw %#x" % COUNTER,
            "reg a4 0x5a5a5a5a",
            "reg a4",
            "write_memory 0x80002000 32 {%s}" % data,
            "read_memory 0x80002000 32 8",
            "reset halt",
            "reg pc",
        ]
        out, text = openocd(sim.port, cmds)
        pc1 = int(out[1].split(":")[1], 16)
        pc2 = int(out[3].split(":")[1], 16)
        assert 0x8000000C <= pc1 <= 0x8000002A, text
        assert pc2 != pc1, text
        assert words(out[4]) == [0x00040117, 0x00010113, 0xA0012011, 0x06374705], text
        assert words(out[6]) == [0xCAFEF00D], text
        # The program counted on between the two halts.
        assert words(out[11])[0] != words(out[7])[0], text
        assert int(out[13].split(":")[1], 16) == 0x5A5A5A5A, text
        assert [int(w, 0) for w in out[15].split()] == [0x11111111 * i for i in range(1, 9)], text
        assert int(out[17].split(":")[1], 16) == 0x80000000, text
    finally:
        err = sim.stop()
    assert "unknown bytes" not in err


@pytest.mark.parametrize("progbuf", [0, 2])
def test_hardware_breakpoint_and_watchpoint(progbuf):
    """OpenOCD finds the mcontrol triggers and sets an execute and a store trigger on them."""
    sim = Sim(progbuf, 0, 0, ",triggers=4")
    try:
        cmds = ["halt", "bp 0x80000024 2 hw", "resume", "sleep 100", "halt", "reg pc",
                "rbp 0x80000024", "wp %#x 4 w" % COUNTER, "resume", "sleep 100", "halt",
                "reg pc", "rwp %#x" % COUNTER]
        out, text = openocd(sim.port, cmds)
        assert "Found 4 triggers" in text, text
        assert int(out[5].split(":")[1], 16) == 0x80000024, text
        # The store to counter (sw a5,48(a2) at 0x80000020) stops before it.
        assert int(out[11].split(":")[1], 16) == 0x80000020, text
    finally:
        sim.stop()


def test_gdb_through_openocd():
    assert GDB, "gdb-multiarch is missing: the GDB of these tests is Debian's gdb-multiarch"
    assert OBJDUMP, "riscv64-unknown-elf-objdump is missing (binutils-riscv64-unknown-elf)"
    assert OPENOCD, "OpenOCD is missing: the peer of these tests is Debian's openocd package"
    elf = program()
    sim = Sim(2, 0, 0, ",triggers=4")
    gport = free_port()
    oc = subprocess.Popen([OPENOCD, "-c", "; ".join(config(sim.port, gport))],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          start_new_session=True)
    try:
        # Wait until OpenOCD listens for GDB.
        seen = b""
        while b"Listening on port %d" % gport not in seen:
            ready, _, _ = select.select([oc.stdout], [], [], 20)
            assert ready, seen.decode()
            chunk = os.read(oc.stdout.fileno(), 4096)
            assert chunk, seen.decode()
            seen += chunk
        ex = ["set pagination off", "set confirm off", "file " + elf,
              "target extended-remote 127.0.0.1:%d" % gport, "monitor reset halt", "maintenance flush register-cache",
              "printf \"PC0 %x\\n\", $pc", "break main", "continue",
              "printf \"MAIN %x\\n\", $pc"]
        for _ in range(10):
            ex += ["stepi", "printf \"STEP %x\\n\", $pc"]
        ex += ["x/4xw 0x80000000", "info registers sp", "load", "compare-sections",
               "monitor reset halt", "maintenance flush register-cache", "delete", "watch counter",
               "continue", "printf \"WATCH %x\\n\", $pc", "delete",
               "monitor resume", "monitor halt", "print counter", "kill"]
        args = [GDB, "-nx", "-batch"]
        for e in ex:
            args += ["-ex", e]
        g = subprocess.run(args, capture_output=True, timeout=120)
        text = g.stdout.decode() + g.stderr.decode()
        assert "PC0 80000000" in text, text
        assert "MAIN 8000000c" in text, text
        steps = [int(s, 16) for s in re.findall(r"STEP ([0-9a-f]+)", text)]
        # The program's own instruction sequence from main, from its disassembly.
        dis = subprocess.run([OBJDUMP, "-d", elf], capture_output=True, text=True).stdout
        addrs = [int(a, 16) for a in re.findall(r"^([0-9a-f]{8}):", dis, re.M)]
        loop = [a for a in addrs if 0x80000016 <= a <= 0x8000002A]
        expect = [0x8000000E, 0x80000012] + (loop * 2)[:8]
        assert steps == expect, (steps, text)
        assert re.search(r"0x80000000 <_start>:\s+0x00040117\s+0x00010113", text), text
        assert "matched" in text and "MIS-MATCHED" not in text, text
        # The hardware watchpoint stops the hart just after the store to counter.
        assert "Hardware watchpoint" in text, text
        assert re.search(r"WATCH 800000(24|20)", text), text
    finally:
        oc.terminate()
        oc.communicate(timeout=10)
        sim.stop()


def test_bad_programs_are_refused(tmp_path):
    good = open(program(), "rb").read()
    bad = {
        "elf64": good[:4] + b"\x02" + good[5:],
        "arm": good[:18] + b"\x28\x00" + good[20:],
        "text": b"not a program\n",
    }
    for name, data in bad.items():
        path = tmp_path / (name + ".elf")
        path.write_bytes(data)
        p = subprocess.run([PROBESIM, "--remote-bitbang", "0", "--chain", "riscv", "--target",
                            "0:riscv,elf=%s" % path], capture_output=True, timeout=10)
        assert p.returncode == 2, (name, p)
        assert str(path) in p.stderr.decode(), (name, p.stderr)
    # A key out of range, and a riscv target on a TAP that is not one.
    p = subprocess.run([PROBESIM, "--remote-bitbang", "0", "--chain", "riscv", "--target",
                        "0:riscv,elf=%s,progbuf=3" % program()], capture_output=True,
                       timeout=10)
    assert p.returncode == 2 and b"progbuf" in p.stderr, p
    p = subprocess.run([PROBESIM, "--remote-bitbang", "0", "--chain", "mips", "--target",
                        "0:riscv,elf=%s" % program()], capture_output=True, timeout=10)
    assert p.returncode == 2 and b"no riscv TAP" in p.stderr, p


# A program written here: it sets x1..x31 to REGS, then spins on one jump; 16 KB of
# pseudo-random bytes (BLOB) follow at BLOB_ADDR and are never executed nor written.
BLOB_ADDR = 0x80001000
REGS = [(0x9E3779B9 * n ^ 0x00A5F00F) & 0xFFFFFFFF for n in range(1, 32)]
ABI = ["ra", "sp", "gp", "tp", "t0", "t1", "t2", "fp", "s1", "a0", "a1", "a2", "a3", "a4", "a5",
       "a6", "a7", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5",
       "t6"]


def blob():
    state, out = 0x2545F491, bytearray()
    while len(out) < 16384:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out += state.to_bytes(4, "little")
    return bytes(out)


def registers_program(path):
    code = bytearray()
    for rd, v in enumerate(REGS, 1):
        hi = ((v + 0x800) >> 12) & 0xFFFFF
        lo = (v - (hi << 12)) & 0xFFF
        code += ((hi << 12) | (rd << 7) | 0x37).to_bytes(4, "little")  # lui rd, hi
        code += ((lo << 20) | (rd << 15) | (rd << 7) | 0x13).to_bytes(4, "little")  # addi
    spin = len(code)
    code += (0x0000006F).to_bytes(4, "little")  # j .
    image = bytes(code) + bytes(BLOB_ADDR - 0x80000000 - len(code)) + blob()
    header = (b"\x7fELF\x01\x01\x01" + bytes(9) + (2).to_bytes(2, "little") +
              (243).to_bytes(2, "little") + (1).to_bytes(4, "little") +
              (0x80000000).to_bytes(4, "little") + (52).to_bytes(4, "little") + bytes(8) +
              (52).to_bytes(2, "little") + (32).to_bytes(2, "little") + (1).to_bytes(2, "little") +
              bytes(6))
    offset = 0x100
    phdr = b"".join(x.to_bytes(4, "little") for x in
                    [1, offset, 0x80000000, 0x80000000, len(image), len(image), 7, 4])
    path.write_bytes(header + phdr + bytes(offset - 84) + image)
    return 0x80000000 + spin


class GdbOnOpenocd:
    """OpenOCD serving GDB on probesim's hart, and gdb-multiarch sessions against it."""

    def __init__(self, sim):
        assert GDB, "gdb-multiarch is missing: the GDB of these tests is Debian's gdb-multiarch"
        assert OPENOCD, "OpenOCD is missing: the peer of these tests is Debian's openocd package"
        self.port = free_port()
        self.oc = subprocess.Popen([OPENOCD, "-c", "; ".join(config(sim.port, self.port))],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        seen = b""
        try:
            while b"Listening on port %d" % self.port not in seen:
                ready, _, _ = select.select([self.oc.stdout], [], [], 20)
                assert ready, seen.decode()
                chunk = os.read(self.oc.stdout.fileno(), 4096)
                assert chunk, seen.decode()
                seen += chunk
        except AssertionError:
            self.stop()
            raise

    def run(self, commands, timeout=120):
        args = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
                "-ex", "set architecture riscv:rv32",
                "-ex", "target extended-remote 127.0.0.1:%d" % self.port]
        for c in commands:
            args += ["-ex", c]
        g = subprocess.run(args, capture_output=True, timeout=timeout)
        return g.stdout.decode() + g.stderr.decode()

    def stop(self):
        self.oc.terminate()
        self.oc.communicate(timeout=10)


def gdb_registers(text):
    """The values of one `info registers` listing, by name."""
    return {m.group(1): int(m.group(2), 16)
            for m in re.finditer(r"^(\w+)\s+(0x[0-9a-f]+)", text, re.M)}


# (progbuf, sba, the way OpenOCD reads memory then): it prefers the program buffer, then the
# system bus, then abstract Access Memory commands.
DUMP_WAYS = [(0, 0, "abstract access"), (0, 32, "system bus"), (2, 0, "program buffer")]


@pytest.mark.parametrize("progbuf,sba,way", DUMP_WAYS)
def test_gdb_dump_through_openocd_equals_ram(progbuf, sba, way, tmp_path):
    """16 KB dumped by gdb through OpenOCD, by abstract memory access (sba=0), by the system bus
    (sba=32) and by the program buffer, are the bytes the hart's RAM holds."""
    elf = tmp_path / "regs.elf"
    registers_program(elf)
    sim = Sim(progbuf, sba, 0, elf=str(elf))
    peer = None
    try:
        peer = GdbOnOpenocd(sim)
        out = tmp_path / "dump.bin"
        log = tmp_path / "openocd.log"
        # OpenOCD's debug log names the way it read a word: the path the dump takes.
        text = peer.run(["monitor halt", "monitor log_output %s" % log, "monitor debug_level 3",
                         "x/1xw %#x" % BLOB_ADDR, "monitor debug_level 2",
                         "dump binary memory %s %#x %#x" % (out, BLOB_ADDR, BLOB_ADDR + 16384)])
        ways = re.findall(r"Succeeded to read memory via ([a-z ]+)", log.read_text())
        assert ways and set(ways) == {way}, (ways, text)
        assert out.exists(), text
        got = out.read_bytes()
        assert len(got) == 16384, text
        want = blob()
        bad = [i for i in range(16384) if got[i] != want[i]]
        assert not bad, "first differing byte at %#x: %s" % (BLOB_ADDR + bad[0], text)
    finally:
        if peer:
            peer.stop()
        sim.stop()


@pytest.mark.parametrize("progbuf", [0, 2])
def test_gdb_info_registers_through_openocd(progbuf, tmp_path):
    """`info registers` in gdb shows every general register the hart holds: first the values
    the program set itself, then values written with OpenOCD's `reg`, read back after the hart
    ran again (so from the hart, not from a cache)."""
    elf = tmp_path / "regs.elf"
    spin = registers_program(elf)
    sim = Sim(progbuf, 0, 0, elf=str(elf))
    peer = None
    try:
        peer = GdbOnOpenocd(sim)
        written = [(0x5A000000 + 0x01010101 * n) & 0xFFFFFFFF for n in range(1, 32)]
        ex = ["monitor halt", "maintenance flush register-cache", "echo @SET@\\n",
              "info registers"]
        ex += ["monitor reg %s %#x" % (name, v) for name, v in zip(ABI, written)]
        ex += ["monitor resume", "monitor halt", "maintenance flush register-cache",
               "echo @WRITTEN@\\n", "info registers"]
        text = peer.run(ex)
        assert "@WRITTEN@" in text, text
        first, second = text.split("@SET@", 1)[1].split("@WRITTEN@", 1)
        for listing, want in ((first, REGS), (second, written)):
            got = gdb_registers(listing)
            # x8 may be shown as fp or as s0.
            missing = [n for n in ABI if n not in got and not (n == "fp" and "s0" in got)]
            assert not missing, (missing, text)
            unchecked = set(got) - set(ABI) - {"s0", "pc"}
            assert not unchecked, (unchecked, text)
            for n, name in enumerate(ABI):
                key = name if name in got else "s0"
                assert got[key] == want[n], (name, hex(got[key]), hex(want[n]), text)
            assert got["pc"] == spin, text
    finally:
        if peer:
            peer.stop()
        sim.stop()
