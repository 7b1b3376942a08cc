#!/usr/bin/python3
"""GDB "dump binary memory" of 64 KB from probesim's RISC-V hart through the driver, in one run:
Access Memory through the probe's RISC-V transfer engine (the default), the program buffer
through the engine ("RISCV_PROGBUF_MEM_ACCESS") and single traced scans ("SHOW_ALL_STEP"), each
given as a ratio to the engine's Access Memory; and the same dump through OpenOCD 0.12 on the
same probesim hart (remote_bitbang) as a second baseline. The time is taken inside gdb around
the dump alone; every dump must equal the bytes gdb restored there first (not timed).

Usage: bench_riscv_dump.py BUILD_DIR   (the host preset's build folder)"""
import os
import random
import select
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SRC = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SRC / "tests" / "e2e"))
SIZE = 0x10000
DUMP = 0x80010000  # clear of the program

TIMED = """python
import time
_t0 = time.monotonic()
gdb.execute("dump binary memory {out} {start:#x} {end:#x}")
print("BENCH %.6f" % (time.monotonic() - _t0))
end
"""


def gdb_dump(target_cmd, tmp, name, data, extra=()):
    src = tmp / ("%s.src" % name)
    out = tmp / ("%s.bin" % name)
    src.write_bytes(data)
    script = tmp / ("%s.gdb" % name)
    script.write_text(TIMED.format(out=out, start=DUMP, end=DUMP + SIZE))
    args = ["gdb-multiarch", "-nx", "-batch", "-ex", "set pagination off", "-ex",
            "set architecture riscv:rv32", "-ex", "set remotetimeout 60", "-ex", target_cmd]
    for e in extra:
        args += ["-ex", e]
    args += ["-ex", "restore %s binary %#x" % (src, DUMP), "-x", str(script)]
    g = subprocess.run(args, capture_output=True, text=True, timeout=1800)
    text = g.stdout + g.stderr
    secs = [float(l.split()[1]) for l in text.splitlines() if l.startswith("BENCH ")]
    assert secs, text
    assert out.read_bytes() == data, "the %s dump differs from the bytes restored" % name
    return secs[0]


def driver_run(build, tmp, name, lines, data):
    os.environ["ZOR_PROBESIM"] = str(build / "probesim" / "probesim")
    os.environ["ZOR_DRIVER"] = str(build / "zor_vivod20_driver" / "zor_probe_driver")
    os.environ["ZOR_BUILD_DIR"] = str(build)
    import gdb_driver
    gdb_driver.DRIVER = os.environ["ZOR_DRIVER"]
    import riscv_session
    riscv_session.PROBESIM = os.environ["ZOR_PROBESIM"]
    riscv_session.BUILD = str(build)
    rig = riscv_session.RiscvRig(tmp / name, extra=lines)
    try:
        return gdb_dump(rig.target(), tmp, name, data)
    finally:
        rig.stop()


def openocd_run(build, tmp, data):
    from gdb_driver import free_port
    elf = build / "fixtures" / "riscv" / "count.elf"
    port, gport = free_port(), free_port()
    sim = subprocess.Popen([str(build / "probesim" / "probesim"), "--remote-bitbang", str(port),
                            "--chain", "riscv", "--target", "0:riscv,elf=%s" % elf],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    oc = None
    try:
        ready, _, _ = select.select([sim.stdout], [], [], 10)
        assert ready and sim.stdout.readline() == b"probesim ready\n"
        cfg = ["adapter driver remote_bitbang", "remote_bitbang host 127.0.0.1",
               "remote_bitbang port %d" % port, "transport select jtag",
               "jtag newtap riscv cpu -irlen 5", "target create riscv.cpu riscv "
               "-chain-position riscv.cpu", "gdb_port %d" % gport, "telnet_port disabled",
               "tcl_port disabled", "init"]
        oc = subprocess.Popen(["openocd", "-c", "; ".join(cfg)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        seen = b""
        while b"Listening on port %d" % gport not in seen:
            ready, _, _ = select.select([oc.stdout], [], [], 20)
            assert ready, seen.decode()
            seen += os.read(oc.stdout.fileno(), 4096)
        return gdb_dump("target extended-remote 127.0.0.1:%d" % gport, tmp, "openocd", data,
                        extra=["monitor halt"])
    finally:
        if oc:
            oc.terminate()
            oc.wait(timeout=10)
        sim.terminate()
        sim.wait(timeout=10)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = Path(sys.argv[1]).resolve()
    data = random.Random(58).randbytes(SIZE)
    with tempfile.TemporaryDirectory() as d:
        tmp = Path(d)
        runs = [("engine, Access Memory", ()),
                ("engine, program buffer", ("RISCV_PROGBUF_MEM_ACCESS",)),
                ("traced scans (SHOW_ALL_STEP)", ("SHOW_ALL_STEP",))]
        times = []
        for i, (label, lines) in enumerate(runs):
            times.append((label, driver_run(build, tmp, "run%d" % i, lines, data)))
        oc = openocd_run(build, tmp, data)
    base = times[0][1]
    print("64 KB gdb dump from probesim's RISC-V hart (Ethernet link), ratio to the engine's "
          "Access Memory:")
    for label, t in times:
        print("  %-32s %8.3f s  %6.2f" % (label, t, t / base))
    print("  %-32s %8.3f s  %6.2f" % ("OpenOCD 0.12 (remote_bitbang)", oc, oc / base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
