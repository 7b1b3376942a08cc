#!/usr/bin/python3
"""gdb-multiarch `dump binary memory` of 16 KB from probesim's RISC-V hart through OpenOCD
(Debian's openocd, a black-box peer, over probesim's remote_bitbang front end), by the debug
module's system bus access (sba=32) against abstract Access Memory commands (sba=0), in the same
run. Both runs offer the same other features (no program buffer, no busy answers), so OpenOCD
takes its system bus path in one and its abstract path in the other and nothing else differs.
The dump is timed inside gdb around the dump alone, and must equal the image's bytes.

Usage: bench_riscv_dump.py BUILD_DIR [--runs N]   (the host preset's build folder)"""
import argparse
import os
import statistics
import sys
import tempfile

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

TIMED = """python
import time
_t0 = time.monotonic()
gdb.execute("dump binary memory {out} {start:#x} {end:#x}")
print("BENCH %.6f" % (time.monotonic() - _t0))
end"""


def dump_once(peer_mod, elf, sba, out):
    sim = peer_mod.Sim(0, sba, 0, elf=elf)
    peer = None
    try:
        peer = peer_mod.GdbOnOpenocd(sim)
        start = peer_mod.BLOB_ADDR
        script = out + ".gdb"
        with open(script, "w") as f:
            f.write(TIMED.format(out=out, start=start, end=start + 16384) + "\n")
        text = peer.run(["monitor halt", "source " + script])
        seconds = [float(line.split()[1]) for line in text.splitlines()
                   if line.startswith("BENCH ")]
        if not seconds:
            sys.exit("the dump did not run:\n" + text)
        if open(out, "rb").read() != peer_mod.blob():
            sys.exit("the dump (sba=%d) is not the image's bytes" % sba)
        return seconds[0]
    finally:
        if peer:
            peer.stop()
        sim.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    os.environ["ZOR_BUILD_DIR"] = build
    os.environ["ZOR_PROBESIM"] = os.path.join(build, "probesim", "probesim")
    sys.path.insert(0, os.path.join(SRC, "tests", "e2e"))
    import pathlib
    import test_riscv_openocd_peer as peer_mod  # noqa: E402
    with tempfile.TemporaryDirectory() as tmp:
        elf = os.path.join(tmp, "regs.elf")
        peer_mod.registers_program(pathlib.Path(elf))
        times = {0: [], 32: []}
        for i in range(args.runs):
            for sba in (0, 32):  # alternated, so a change of the machine's load hits both
                times[sba].append(dump_once(peer_mod, elf, sba,
                                            os.path.join(tmp, "dump%d-%d.bin" % (sba, i))))
    rate = {sba: 16.0 / statistics.median(t) for sba, t in times.items()}
    print("16 KB gdb dump through OpenOCD, medians of %d runs" % args.runs)
    print("  abstract Access Memory (sba=0): %8.1f KiB/s" % rate[0])
    print("  system bus access     (sba=32): %8.1f KiB/s" % rate[32])
    print("  system bus / abstract: %.2f (no target: shows what system bus access gains)"
          % (rate[32] / rate[0]))


if __name__ == "__main__":
    main()
