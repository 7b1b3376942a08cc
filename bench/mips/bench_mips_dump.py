#!/usr/bin/python3
"""GDB "dump binary memory" of 1 MB from a MIPS target on probesim, through the debug handler
and through EJTAG DMA, each against the same link's raw block read of probe memory measured
in the same run (the driver serves probe memory from its own block reads, with no handler).

Usage: bench_mips_dump.py BUILD_DIR   (the host preset's build folder)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SIZE = 1 << 20
SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARGET = 0.8


def run(build, tmp, name, target, conf_extra, chain, start, size):
    from gdb_driver import Driver, free_port  # noqa: E402
    from test_bringup import Probesim  # noqa: E402
    port = free_port()
    work = os.path.join(tmp, name)
    os.makedirs(work)
    sim = Probesim("--pty", os.path.join(work, "ch341_p0"), "--gen", "0x16", "--chain", chain,
                   "--target", target)
    os.environ["ZOR_CH341_DEVICE"] = os.path.join(work, "ch341_p")
    drv = Driver(__import__("pathlib").Path(work), slots=("",), ports=[port])
    (drv.conf / "zor_probe0.cfg").write_text(
        f"port {port}\nQUIT_DEAD_AUTO YES\nTCK_FREQUENCY 32M\n" + conf_extra)
    drv.start()
    try:
        assert drv.wait_output("SUCCESS to Trigger this Core", 30), drv.output()
        out = os.path.join(work, "dump.bin")
        xml = os.path.join(SRC, "zor_vivod20_driver", "XML")
        for annex, served in (("target.xml", "zor-target.xml"), ("mips-cpu.xml", "mips-cpu.xml"),
                              ("mips-cp0.xml", "mips-cp0-4k.xml")):
            shutil.copy(os.path.join(xml, served), os.path.join(work, annex))
        cmd = ["gdb-multiarch", "-nx", "-batch",
               "-ex", f"set tdesc filename {os.path.join(work, 'target.xml')}",
               "-ex", "set remotetimeout 60", "-ex", f"target remote 127.0.0.1:{port}",
               "-ex", f"dump binary memory {out} {start:#x} {start + size:#x}"]
        t0 = time.monotonic()
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
        assert r.returncode == 0, r.stdout + r.stderr
        dt = time.monotonic() - t0
        assert os.path.getsize(out) == size
        return size / dt
    finally:
        drv.stop()
        sim.stop()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/host")
    src = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    sys.path.insert(0, os.path.join(src, "tests", "e2e"))
    os.environ.setdefault("ZOR_DRIVER", os.path.join(build, "zor_vivod20_driver", "zor_probe_driver"))
    os.environ.setdefault("ZOR_PROBESIM", os.path.join(build, "probesim", "probesim"))
    os.environ.setdefault("ZOR_FIXTURES", os.path.join(src, "tests", "fixtures"))
    if not shutil.which("gdb-multiarch"):
        sys.exit("gdb-multiarch is needed")
    with tempfile.TemporaryDirectory() as tmp:
        # probe memory: 512 KB of it (the data window onwards), the link's own block reads
        raw = run(build, tmp, "raw", "0:mips", "PROCESSOR MIPS24K\n", "mips", 0xFF220000,
                  SIZE // 2)
        handler = run(build, tmp, "handler", "0:mips", "PROCESSOR MIPS24K\n", "mips",
                      0x80000000, SIZE)
        dma = run(build, tmp, "dma", "0:mips,ejtag=2.0,dma=1", "PROCESSOR 9470\n", "mips20",
                  0x80000000, SIZE)
    print(f"raw probe-memory block read through the driver: {raw / 1024:.0f} KB/s")
    for name, v in (("handler", handler), ("EJTAG DMA", dma)):
        ratio = v / raw
        print(f"dump of 1 MB through the {name}: {v / 1024:.0f} KB/s, ratio {ratio:.2f} "
              f"(target {TARGET}){'' if ratio >= TARGET else ' MISS'}")


if __name__ == "__main__":
    main()
