#!/usr/bin/python3
"""GDB "dump binary memory" of 1 MB from a MIPS target on probesim, through the debug handler
and through EJTAG DMA, each against the same link's raw block read of probe memory measured
in the same run (the driver serves probe memory from its own block reads, with no handler).

Every run is one probesim on the CH341 link (a pseudo-terminal) and one driver, with the target
description served from the XML folder of the driver's working folder; gdb-multiarch first
restores 1 MB of random bytes at the dumped address (not timed), then dumps it, and the dump
must equal the bytes. The time and the driver's read system calls (its link round trips: every
reply of the probe is waited for by a read) are taken inside gdb around the dump alone.

Usage: bench_mips_dump.py BUILD_DIR [--runs N]   (the host preset's build folder)"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SIZE = 1 << 20
RAW_SIZE = SIZE // 2  # probe memory from the data window on
DUMP = 0x80100000  # the second megabyte of RAM, clear of the program
SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARGET = 0.8

# Timed inside gdb: the dump alone, and the driver's read system calls around it.
TIMED = """python
import time
def _reads(pid):
    for line in open("/proc/%d/io" % pid):
        if line.startswith("syscr:"):
            return int(line.split()[1])
_t0, _r0 = time.monotonic(), _reads({pid})
gdb.execute("dump binary memory {out} {start:#x} {end:#x}")
_t1, _r1 = time.monotonic(), _reads({pid})
print("BENCH %.6f %d" % (_t1 - _t0, _r1 - _r0))
end
"""


def run(tmp, name, target, conf_extra, chain, start, size, restore):
    # The core runs a program from RAM, so that what gdb reads around the pc when it connects
    # is memory that answers.
    target += f",elf={os.path.join(os.environ['ZOR_BUILD_DIR'], 'fixtures', 'mips', 'spin-be.elf')}"
    from gdb_driver import Driver, free_port  # noqa: E402
    from test_bringup import Probesim  # noqa: E402
    port = free_port()
    work = os.path.join(tmp, name)
    os.makedirs(work)
    shutil.copytree(os.path.join(SRC, "zor_vivod20_driver", "XML"), os.path.join(work, "XML"))
    sim = Probesim("--pty", os.path.join(work, "ch341_p0"), "--gen", "0x16", "--chain", chain,
                   "--target", target)
    os.environ["ZOR_CH341_DEVICE"] = os.path.join(work, "ch341_p")
    drv = Driver(__import__("pathlib").Path(work), slots=("",), ports=[port])
    (drv.conf / "zor_probe0.cfg").write_text(
        f"port {port}\nQUIT_DEAD_AUTO YES\nTCK_FREQUENCY 32M\nLOAD_XML_EN YES\n" + conf_extra)
    drv.start()
    try:
        assert drv.wait_output("SUCCESS to Trigger this Core", 30), drv.output()
        out = os.path.join(work, "dump.bin")
        blob = os.path.join(work, "blob.bin")
        data = os.urandom(size)
        with open(blob, "wb") as f:
            f.write(data)
        script = os.path.join(work, "timed.gdb")
        with open(script, "w") as f:
            f.write(TIMED.format(pid=drv.proc.pid, out=out, start=start, end=start + size))
        # The targets are big-endian; gdb has no program file to tell it.
        cmd = ["gdb-multiarch", "-nx", "-batch", "-ex", "set endian big",
               "-ex", "set remotetimeout 60", "-ex", f"target remote 127.0.0.1:{port}"]
        if restore:
            cmd += ["-ex", f"restore {blob} binary {start:#x}"]
        cmd += ["-x", script, "-ex", "detach"]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=900)
        text = r.stdout + r.stderr
        line = [x for x in text.splitlines() if x.startswith("BENCH ")]
        assert r.returncode == 0 and line, text
        _, secs, reads = line[0].split()
        with open(out, "rb") as f:
            got = f.read()
        assert len(got) == size, text
        if restore:
            assert got == data, f"{name}: the dump differs from the bytes restored"
        log = drv.output()
        return size / float(secs), int(reads), log
    finally:
        drv.stop()
        sim.stop()


def median(values):
    v = sorted(values)
    return v[len(v) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build/host")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(SRC, "tests", "e2e"))
    os.environ.setdefault("ZOR_DRIVER",
                          os.path.join(build, "zor_vivod20_driver", "zor_probe_driver"))
    os.environ.setdefault("ZOR_PROBESIM", os.path.join(build, "probesim", "probesim"))
    os.environ.setdefault("ZOR_FIXTURES", os.path.join(SRC, "tests", "fixtures"))
    os.environ.setdefault("ZOR_BUILD_DIR", build)
    if not shutil.which("gdb-multiarch"):
        sys.exit("gdb-multiarch is needed")
    figures = {"raw": [], "handler": [], "dma": []}
    with tempfile.TemporaryDirectory() as tmp:
        for turn in range(args.runs):
            # probe memory: the link's own block reads, through the same driver and gdb
            figures["raw"].append(run(tmp, f"raw{turn}", "0:mips", "PROCESSOR MIPS24K\n", "mips",
                                      0xFF220000, RAW_SIZE, False))
            figures["handler"].append(run(tmp, f"handler{turn}", "0:mips",
                                          "PROCESSOR MIPS24K\n", "mips", DUMP, SIZE, True))
            dma = run(tmp, f"dma{turn}", "0:mips,ejtag=2.0,dma=1", "PROCESSOR 9470\n", "mips20",
                      DUMP, SIZE, True)
            # every read of the dump went by DMA (none fell back to the handler)
            assert dma[2].count("DMA Read, Address:") >= SIZE // 65472, dma[2][-2000:]
            figures["dma"].append(dma)
    raw_speed = median([f[0] for f in figures["raw"]])
    raw_rt = median([f[1] / (RAW_SIZE / 1024) for f in figures["raw"]])
    print(f"{args.runs} runs, medians; CH341 link over a pseudo-terminal")
    print(f"raw probe-memory block read through the driver: {raw_speed / 1024:.0f} KB/s, "
          f"{raw_rt:.2f} round trips per KB")
    for key, name in (("handler", "the debug handler"), ("dma", "EJTAG DMA")):
        speed = median([f[0] for f in figures[key]])
        rt = median([f[1] / (SIZE / 1024) for f in figures[key]])
        ratio = speed / raw_speed
        print(f"dump of 1 MB through {name}: {speed / 1024:.0f} KB/s, ratio {ratio:.2f} "
              f"(target {TARGET}){'' if ratio >= TARGET else ' MISS'}; "
              f"{rt:.2f} round trips per KB, {rt / raw_rt:.2f} times the fewest")


if __name__ == "__main__":
    main()
