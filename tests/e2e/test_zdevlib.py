"""Programs linked with zdevlib end to end: probesim runs them on a MIPS core, the real driver
serves it and gdb-multiarch carries out their GDB File-I/O calls on the host: console text,
a host file written and read back, stat and gettimeofday; the profiler's "zdev_mon.out" on a
known call graph; a coverage data file; the CP3 counters printed around loops of two lengths."""
import os
import re
import select
import shutil
import struct
import subprocess

import pytest

from gdb_driver import NO_PROBESIM, Driver, free_port, probe_link

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
SOURCE = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
XML = os.path.join(SOURCE, "zor_vivod20_driver", "XML")
# The 24K's target description as gdb puts it together (annex: served file).
TDESC = {"target.xml": "zor-target.xml", "mips-cpu.xml": "mips-cpu.xml",
         "mips-cp0.xml": "mips-cp0-4k.xml"}
FIXTURES = os.environ.get("ZOR_FIXTURES", "")
BUILD = os.environ.get("ZOR_BUILD_DIR", "")
# Beside the MIPS test programs (the host build's for the Windows tests).
MIPS_PROGRAMS = os.environ.get("ZOR_MIPS_PROGRAMS") or os.path.join(BUILD, "fixtures", "mips")
PROGRAMS = os.path.join(os.path.dirname(MIPS_PROGRAMS.rstrip("/")), "zdevlib")
GDB = shutil.which("gdb-multiarch")
NM = shutil.which("mips-linux-gnu-nm")
pytestmark = [
    pytest.mark.skipif(not PROBESIM or not GDB or not NM
                       or not os.path.exists(os.path.join(PROGRAMS, "fileio-be.elf")),
                       reason="gdb-multiarch and the zdevlib programs are needed; " + NO_PROBESIM),
]
ORDERS = ["be", "le"]
GDB_TIMEOUT = 20


def symbols(elf):
    out = subprocess.run([NM, elf], capture_output=True, text=True, check=True).stdout
    return {p[2]: int(p[0], 16) & 0xFFFFFFFF for p in (l.split() for l in out.splitlines())
            if len(p) == 3}


def run_program(tmp_path, name, endian):
    """Runs the program under the driver and gdb to its end; gdb's output and its folder."""
    elf = os.path.join(PROGRAMS, f"{name}-{endian}.elf")
    port = free_port()
    lines = []
    if probe_link("pty") == "pty":
        link = ["--pty", str(tmp_path / "ch341_p0")]
    else:
        nic = free_port()
        link = ["--ethernet", str(nic)]
        lines = ["IF_TYPE ETHERNET", f"PROBE_NIC_ADDR 127.0.0.1:{nic}"]
    sim = subprocess.Popen([PROBESIM, *link, "--gen", "0x16", "--chain", "mips", "--target",
                            f"0:mips,elf={elf},endian={endian}"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           start_new_session=True)
    drv = None
    try:
        ready, _, _ = select.select([sim.stdout], [], [], 10)
        assert ready and sim.stdout.readline() == b"probesim ready\n"
        for f in os.listdir(os.path.join(FIXTURES, "fw")):
            if f.endswith(".bin"):
                shutil.copy(os.path.join(FIXTURES, "fw", f), tmp_path / f)
        drv = Driver(tmp_path, slots=("",), ports=[port])
        (drv.conf / "zor_probe0.cfg").write_text("\n".join([
            f"port {port}", "PROCESSOR MIPS24K", "QUIT_DEAD_AUTO YES", "ERROR_NO_EXIT YES",
            f"BIG_ENDIAN {'yes' if endian == 'be' else 'no'}", *lines]) + "\n")
        os.environ["ZOR_CH341_DEVICE"] = str(tmp_path / "ch341_p")
        try:
            drv.start()
        finally:
            os.environ.pop("ZOR_CH341_DEVICE", None)
        host = tmp_path / "host"
        host.mkdir()
        tdesc = tmp_path / "tdesc"
        tdesc.mkdir()
        for annex, served in TDESC.items():
            shutil.copy(os.path.join(XML, served), tdesc / annex)
        gdb = subprocess.run(
            [GDB, "-nx", "-batch", "-ex", "set confirm off", "-ex", "set pagination off",
             "-ex", f"set endian {'big' if endian == 'be' else 'little'}",
             "-ex", "set remotetimeout 10",
             "-ex", f"set tdesc filename {tdesc}/target.xml",
             "-ex", f"file {elf}", "-ex", f"target remote 127.0.0.1:{port}",
             "-ex", "continue", "-ex", "info registers pc"],
            cwd=host, capture_output=True, text=True, timeout=GDB_TIMEOUT)
        out = gdb.stdout + gdb.stderr
        # The program ends at the SDBBP after main.
        assert re.search(r"pc:?\s+0x%x" % symbols(elf)["exit_break"], out), out
        return out, host
    finally:
        if drv is not None:
            drv.stop()
        if sim.poll() is None:
            sim.terminate()
        sim.wait(timeout=5)


@pytest.mark.parametrize("endian", ORDERS)
def test_printf_files_stat_and_time_reach_the_host(tmp_path, endian):
    out, host = run_program(tmp_path, "fileio", endian)
    assert "zdevlib says -42| 0x00c0ffee|hello\n" in out
    assert (host / "zdev_io.txt").read_text() == "line 7\n"
    assert "read back 7: line 7\n" in out
    assert "size 7\n" in out and "stat size 7\n" in out
    assert "time ok 1\n" in out


@pytest.mark.parametrize("endian", ORDERS)
def test_profiler_writes_the_call_graph(tmp_path, endian):
    out, host = run_program(tmp_path, "profile", endian)
    assert "profile saved 0\n" in out
    data = (host / "zdev_mon.out").read_bytes()
    order = ">" if endian == "be" else "<"
    funcs_at, n, arcs_at, m, ctrl = struct.unpack_from(order + "5I", data, 8)
    assert (funcs_at, arcs_at, ctrl) == (64, 64 + 72 * n, 0x1B1A1110)
    assert len(data) == arcs_at + 12 * m
    syms = symbols(os.path.join(PROGRAMS, f"profile-{endian}.elf"))
    arcs = {}
    for i in range(m):
        pc, _, count = struct.unpack_from(order + "3I", data, arcs_at + 12 * i)
        arcs[pc] = arcs.get(pc, 0) + count
    assert arcs[syms["a"]] == 3 and arcs[syms["b"]] == 1 and arcs[syms["c"]] == 3
    assert arcs[syms["f"]] == 3  # one call from main, two from f itself
    funcs = {}
    for i in range(n):
        rec = struct.unpack_from(order + "2I8Q", data, funcs_at + 72 * i)
        funcs[rec[0]] = rec[2:]
    # Inclusive instructions (counter 1): f only for its outermost activation, so no more than
    # its self count; a covers c.
    assert funcs[syms["f"]][1] == funcs[syms["f"]][5]
    assert funcs[syms["a"]][1] > funcs[syms["c"]][1]


@pytest.mark.parametrize("endian", ORDERS)
def test_coverage_file_layout(tmp_path, endian):
    out, host = run_program(tmp_path, "coverage", endian)
    assert "coverage closed 0\n" in out
    data = (host / "zdev_test.gcda").read_bytes()
    words = struct.unpack(("<" if endian == "le" else ">") + "%dI" % (len(data) // 4), data)
    assert len(words) == 2 + 1200 + 11
    assert words[:2] == (0x01A10000, 1200)
    for i in (0, 1, 511, 512, 599):  # low word first, across the 1,024-word block
        assert words[2 + 2 * i:4 + 2 * i] == (i * 3, i)
    assert words[1202:] == (0xA1000000, 9, 0x12345678, 600, 1, 600, 1, 599, 0, 0, 2)


@pytest.mark.parametrize("endian", ORDERS)
def test_cp3_counts_grow_with_the_loop(tmp_path, endian):
    out, _ = run_program(tmp_path, "cp3print", endian)
    counts = [int(v) for v in re.findall(r"counter1 = (\d{12}) Instructions\.", out)]
    assert len(counts) == 2, out
    assert re.search(r"counter0 = \d{12} CPU cycles\.", out)
    assert counts[1] > 50 * counts[0]
