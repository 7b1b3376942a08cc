"""PC sampling of probesim's running ARM cores through the driver over the CH341 pty link.

A slot with "PCSAMPLE_ENABLE" samples its core at the bring-up instead of halting it. On the
Cortex-M4 the DWT's PC sample register goes to the two-column file; the vendor query of an
M-profile part answers "Time Out!" and touches no file. On the Cortex-A9 and the Cortex-A72 the
debug unit's PC sample and context ID go to the three-column file (ARMv8's PC in 64 bits); a
raw remote-protocol client starts further runs with the vendor packet: one ended by the sample
limit adds its samples behind the first run's without a second header, one ended by the
interrupt byte 0x03 ends sampling (the file is closed, the next run writes a new one). At a terminal a line typed at the console ends a run
too. The client is never dropped and the driver goes on.

A client cannot start a run on an M-profile part (the vendor query and packet answer "Time
Out!"); its connection can: a slot with "TRIG_WHEN_CONNECT" is brought up, and so sampled, when
a client connects. The client's interrupt byte ends that run and the client is served; GDB's
Ctrl-C while it waits for the answer to its first packet gives up the connection, which ends
the run the same way, and the next GDB session reaches the core."""
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

from gdb_driver import Client
from test_arm_a_gdb_session import program as a_program
from test_arm_console import ArmConsole, consoles  # noqa: F401
from test_arm_m_openocd import program as m_program
from test_mips_bringup import PROBESIM, Rig
from test_mips_bringup import rigs  # noqa: F401

GDB = shutil.which("gdb-multiarch")
M_HEADER = "Num\t\t\t\t\t  PC\n"
AR_HEADER = "Num\t\t\t\t\t  PC\t\t\t\t\t          ASID\t\t\t\t\tTC\n"
M_LINE = re.compile(r"^( {0,7}\d{1,8})\t\t\t0x([0-9a-f]{8})\t\t\t$")
# ARMv7: the PC space-padded to eight places, then the context ID.
AR_LINE = re.compile(r"^( {0,7}\d{1,8})\t\t\t0x([ 0-9a-f]{8})\t\t\t( {0,7}-?\d{1,8})\t\t\t$")
# ARMv8: the 64-bit PC as two eight-digit halves, then the context ID.
V8_LINE = re.compile(r"^( {0,7}\d{1,8})\t\t\t0x([0-9a-f]{16})\t\t\t( {0,7}-?\d{1,8})\t\t\t$")
# The A/R cores: target, PROCESSOR, program, line, what the sampled PC adds to the instruction's
# address (ARMv7 in ARM state: 8; ARMv8: nothing). probesim's ARMv8 core runs from the start
# with run=1 (it waits halted otherwise and samples read all ones).
AR_CORES = {
    "a9": ("system=a7,core=a9,sysregs=keep", "CORTEX-A9", "breaks_arm", AR_LINE, 8),
    "a72": ("system=a8,core=a72,run=1", "CORTEX-A72", "breaks_a64", V8_LINE, 0),
}


def text_range(elf):
    readelf = shutil.which("arm-none-eabi-readelf") or shutil.which("readelf")
    assert readelf, "readelf is missing (binutils)"
    out = subprocess.run([readelf, "-S", "-W", elf], capture_output=True, text=True,
                         check=True).stdout
    m = re.search(r"\]\s+\.text\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", out)
    assert m, out
    lo = int(m.group(1), 16)
    return lo, lo + int(m.group(2), 16)


def runs(text, header, line_re):
    """The file's runs: lists of (number, pc) in order; a run starts at sample 0."""
    assert text.startswith(header), text[:200]
    assert text.count(header) == 1, "a second header"
    body = text[len(header):]
    assert body == "" or body.endswith("\n"), body[-200:]
    out = []
    for line in body.splitlines():
        m = line_re.match(line)
        assert m, repr(line)
        num, pc = int(m.group(1)), int(m.group(2).replace(" ", ""), 16)
        if num == 0:
            out.append([])
        assert out and num == len(out[-1]), (num, line)
        out[-1].append(pc)
    return out


def up(tmp_path, rigs, target, processor, limit, extra=""):
    assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    r = Rig(tmp_path, gen="0x30", chain="armdp", target=target, processor=processor,
            extra="TCK_FREQUENCY 2M\nBIG_ENDIAN NO\nERROR_NO_EXIT YES\nPCSAMPLE_ENABLE\n"
                  f"PCSAMPLE_FILE_NAME pcs.txt\nPCSAMPLE_LIMIT {limit}\n" + extra)
    rigs.append(r)
    r.start(wait=False)
    return r


def test_m4_samples_at_bring_up_and_refuses_the_vendor_query(tmp_path, rigs):
    elf = m_program("breaks")
    r = up(tmp_path, rigs, f"0:arm,system=m,core=m4,elf={elf}", "CORTEX-M4", 300)
    assert r.drv.wait_output("Initialize Over", 60), r.drv.output()
    out = r.drv.output()
    assert "PC Sample file name: pcs.txt \n" in out, out
    assert "Begin the " in out and " PC sample ......\n" in out, out
    assert "Cannot Trigger this core!" not in out, out

    pcs_file = tmp_path / "pcs.txt"
    text = pcs_file.read_text()
    (run,) = runs(text, M_HEADER, M_LINE)
    assert len(run) == 300  # the limit ended the run
    lo, hi = text_range(elf)
    outside = sorted({hex(pc) for pc in run if not lo <= pc < hi})
    assert not outside, (hex(lo), hex(hi), outside[:10])
    # (probesim's core runs a fixed number of instructions at each bus access, so the loop of
    # the program may be sampled at one address every time: the addresses are not compared.)

    with Client(r.port) as c:
        # An M-profile part asked through the vendor query and packet: "Time Out!", no file.
        assert c.request(b"qQuenlor.pcsample") == b"Time Out!"
        assert c.request(b"QQuenlor.pcsample") == b"Time Out!"
        assert c.request(b"QQuenlor.pcsample.c") == b"OK"
        assert c.request(b"qQuenlor.tck") == b"2MHz"  # the client is still served
    assert pcs_file.read_text() == text
    assert r.drv.alive(), r.drv.output()[-2000:]


@pytest.mark.parametrize("core", sorted(AR_CORES))
def test_ar_runs_end_on_the_limit_and_on_the_break_in(tmp_path, rigs, core):
    spec, processor, prog, line, offset = AR_CORES[core]
    elf = a_program(prog)
    r = up(tmp_path, rigs, f"0:arm,{spec},elf={elf}", processor, 500)
    assert r.drv.wait_output("SUCCESS to Trigger this Core", 60), r.drv.output()
    pcs_file = tmp_path / "pcs.txt"
    lo, hi = text_range(elf)

    def check(run):
        outside = sorted({hex(pc) for pc in run if not lo + offset <= pc < hi + offset})
        assert not outside, (hex(lo), hex(hi), outside[:10])
        assert len(set(run)) > 1

    (first,) = runs(pcs_file.read_text(), AR_HEADER, line)
    assert len(first) == 500
    check(first)
    with Client(r.port) as c:
        # A run ended by the limit: its samples follow the first run's, numbered from 0.
        assert c.request(b"QQuenlor.pcsample") == b"OK"
        first_again, second = runs(pcs_file.read_text(), AR_HEADER, line)
        assert first_again == first and len(second) == 500
        check(second)
        # A run ended by the interrupt byte: fewer samples than the limit; sampling ends, so the
        # next run writes the file anew.
        c.send(b"$QQuenlor.pcsample#" + b"%02x" % (sum(b"QQuenlor.pcsample") & 0xFF))
        c.send(b"\x03")
        assert c.read_bytes(1) == b"+"
        assert c.read_reply() == b"OK"
        done = runs(pcs_file.read_text(), AR_HEADER, line)
        assert done[:2] == [first, second] and len(done) <= 3, len(done)
        assert sum(len(x) for x in done[2:]) < 500
        assert c.request(b"QQuenlor.pcsample") == b"OK"
        (fresh,) = runs(pcs_file.read_text(), AR_HEADER, line)
        assert len(fresh) == 500
        check(fresh)
        assert c.request(b"qQuenlor.tck") == b"2MHz"  # the client is still served
    assert r.drv.alive(), r.drv.output()[-2000:]


def test_a_console_key_ends_the_bring_ups_run(tmp_path, consoles):
    assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    elf = m_program("breaks")
    c = ArmConsole(tmp_path, "CORTEX-M4", f"0:arm,system=m,core=m4,elf={elf}",
                   lines=["ERROR_NO_EXIT YES", "PCSAMPLE_ENABLE", "PCSAMPLE_FILE_NAME pcs.txt",
                          "PCSAMPLE_LIMIT 100000000"], wait_prompt=False)
    consoles.append(c)
    assert c.wait("PC sample ......\n", 60), c.output()
    pcs_file = tmp_path / "pcs.txt"
    deadline = time.monotonic() + 60
    while pcs_file.read_text().count("\n") < 50:  # the run is under way
        assert time.monotonic() < deadline, pcs_file.read_text()[:500]
        time.sleep(0.05)
    os.write(c.master, b"\n")
    assert c.wait("Initialize Over", 60), c.output()[-2000:]
    assert c.wait("\n>", 60), c.output()[-2000:]
    (run,) = runs(pcs_file.read_text(), M_HEADER, M_LINE)
    assert 50 <= len(run) < 100000000
    # The key ended sampling: the file is closed, and nothing more is written to it.
    time.sleep(0.2)
    assert len(runs(pcs_file.read_text(), M_HEADER, M_LINE)[0]) == len(run)
    assert c.drv.poll() is None, c.output()[-2000:]


def wait_samples(path, n, timeout=60):
    deadline = time.monotonic() + timeout
    while not path.exists() or path.read_text().count("\n") < n + 1:  # the header and n lines
        assert time.monotonic() < deadline, path.read_text()[:500] if path.exists() else "no file"
        time.sleep(0.05)


def gdb(*args):
    return subprocess.Popen([GDB, "-nx", "-q", "-batch", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, start_new_session=True)


@pytest.mark.parametrize("client", ["break-in-byte", "gdb-ctrl-c"])
def test_m4_run_of_a_connection_ends_on_the_clients_interrupt(tmp_path, rigs, client):
    assert client == "break-in-byte" or GDB, "gdb-multiarch is not installed"
    elf = m_program("breaks")
    limit = 100000000
    r = up(tmp_path, rigs, f"0:arm,system=m,core=m4,elf={elf}", "CORTEX-M4", limit,
           extra="TRIG_WHEN_CONNECT\n")
    assert r.drv.wait_output(f"bind port {r.port}", 60), r.drv.output()
    pcs_file = tmp_path / "pcs.txt"
    assert not pcs_file.exists()  # nothing sampled before a client came
    listening = r.drv.output().count("Socket created successfully!!")
    if client == "break-in-byte":
        c = Client(r.port)
        wait_samples(pcs_file, 50)
        c.send(b"\x03")
    else:
        g = gdb("-ex", "set remotetimeout 60", "-ex", f"target remote 127.0.0.1:{r.port}")
        wait_samples(pcs_file, 50)
        os.killpg(g.pid, signal.SIGINT)
        out, _ = g.communicate(timeout=60)
        assert "Quit" in out, out
    assert r.drv.wait_output("Initialize Over", 60), r.drv.output()[-2000:]
    out = r.drv.output()
    assert "PC Sample file name: pcs.txt \n" in out and "Begin the CORTEX-M4 PC sample ......\n" \
        in out, out
    (run,) = runs(pcs_file.read_text(), M_HEADER, M_LINE)
    assert 50 <= len(run) < limit
    lo, hi = text_range(elf)
    assert all(lo <= pc < hi for pc in run), sorted({hex(pc) for pc in run})[:10]
    # The run ended sampling: the file is closed and nothing more goes into it.
    time.sleep(0.3)
    assert len(runs(pcs_file.read_text(), M_HEADER, M_LINE)[0]) == len(run)

    if client == "break-in-byte":
        with c:  # the client that broke in is served
            assert c.request(b"?").startswith((b"S", b"T"))
            assert c.request(b"m40,4") == b"4f52504d"
    else:
        # GDB's connection is gone: the slot listens again.
        assert r.drv.wait_output("Socket created successfully!!", 30, count=listening + 1), \
            r.drv.output()[-2000:]
        g = gdb(elf, "-ex", f"target remote 127.0.0.1:{r.port}", "-ex", "x/wx 0x40")
        out, _ = g.communicate(timeout=120)
        assert "0x4d50524f" in out, out
    assert r.drv.alive(), r.drv.output()[-2000:]
