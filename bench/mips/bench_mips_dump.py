#!/usr/bin/python3
"""GDB "dump binary memory" of 1 MB from a MIPS target on probesim, through the debug handler
(over the CH341 link on a pseudo-terminal and over Ethernet) and through EJTAG DMA (the pty),
against a minimal client on the same link measured in the same run: it stops a probesim core of
its own with an EJTAG break request and reads the same blocks with the handler's read command
(mips_min_client.py), no driver and no GDB. Also printed: the driver's own block reads of probe
memory (no handler) and the link round trips per KB.

Every run is one probesim and one driver, with the target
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
import time

SIZE = 1 << 20
RAW_SIZE = SIZE // 2  # probe memory from the data window on
DUMP = 0x80100000  # the second megabyte of RAM, clear of the program
SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARGET = 0.8
# GDB's "m" requests: the driver's packet size (PacketSize=fffc) lets gdb ask for 32766 bytes
# a packet, from the dumped address on (so every second request starts at an odd halfword).
BLOCK = 32766

# Timed inside gdb: the dump alone, and the driver's read system calls around it.
TIMED = """python
import time
def _reads(pid):
    for line in open("/proc/%d/io" % pid):
        if line.startswith("syscr:"):
            return int(line.split()[1])
def _cpu(pid):
    f = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")
import os
_t0, _r0, _c0, _d0 = time.monotonic(), _reads({pid}), time.process_time(), _cpu({pid})
gdb.execute("dump binary memory {out} {start:#x} {end:#x}")
_t1, _r1, _c1, _d1 = time.monotonic(), _reads({pid}), time.process_time(), _cpu({pid})
print("BENCH %.6f %d %.6f %.6f" % (_t1 - _t0, _r1 - _r0, _c1 - _c0, _d1 - _d0))
end
"""


def baseline(tmp, name, link):
    """The minimal client's handler reads of SIZE bytes at DUMP in gdb's blocks of BLOCK."""
    import mips_min_client as mc  # noqa: E402
    from gdb_driver import free_port  # noqa: E402
    from test_bringup import Probesim  # noqa: E402
    work = os.path.join(tmp, name)
    os.makedirs(work)
    spin = os.path.join(os.environ["ZOR_BUILD_DIR"], "fixtures", "mips", "spin-be.elf")
    if link == "pty":
        where = os.path.join(work, "ch341_p0")
        args = ["--pty", where]
    else:
        where = free_port()
        args = ["--ethernet", str(where)]
    sim = Probesim(*args, "--gen", "0x16", "--chain", "mips", "--target",
                   f"0:mips,endian=be,elf={spin}")
    try:
        lnk = mc.PtyLink(where) if link == "pty" else mc.NicLink(where)
        client = mc.Client(lnk, big_endian=True)
        client.stop_core()
        t0 = time.monotonic()
        got = 0
        for off in range(0, SIZE, BLOCK):
            # The words that hold gdb's request, as the driver's handler read takes them.
            first = (DUMP + off) & ~3
            end = (DUMP + min(off + BLOCK, SIZE) + 3) & ~3
            got += len(client.read(first, end - first))
        dt = time.monotonic() - t0
        assert got >= SIZE
        lnk.close()
        return SIZE / dt
    finally:
        sim.stop()


def run(tmp, name, target, conf_extra, chain, start, size, restore, link="pty"):
    # The core runs a program from RAM, so that what gdb reads around the pc when it connects
    # is memory that answers.
    target += f",elf={os.path.join(os.environ['ZOR_BUILD_DIR'], 'fixtures', 'mips', 'spin-be.elf')}"
    from gdb_driver import Driver, free_port  # noqa: E402
    from test_bringup import Probesim  # noqa: E402
    port = free_port()
    work = os.path.join(tmp, name)
    os.makedirs(work)
    shutil.copytree(os.path.join(SRC, "zor_vivod20_driver", "XML"), os.path.join(work, "XML"))
    if link == "pty":
        sim = Probesim("--pty", os.path.join(work, "ch341_p0"), "--gen", "0x16", "--chain",
                       chain, "--target", target)
        os.environ["ZOR_CH341_DEVICE"] = os.path.join(work, "ch341_p")
    else:
        nic = free_port()
        sim = Probesim("--ethernet", str(nic), "--gen", "0x16", "--chain", chain, "--target",
                       target)
        conf_extra += f"IF_TYPE ETHERNET\nPROBE_NIC_ADDR 127.0.0.1:{nic}\n"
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
        _, secs, reads, gdb_cpu, drv_cpu = line[0].split()
        with open(out, "rb") as f:
            got = f.read()
        assert len(got) == size, text
        if restore:
            assert got == data, f"{name}: the dump differs from the bytes restored"
        log = drv.output()
        # gdb's own CPU time and the driver's over the dump, as shares of its time
        return (size / float(secs), int(reads), log, float(gdb_cpu) / float(secs),
                float(drv_cpu) / float(secs))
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
    sys.path.insert(0, os.path.join(SRC, "bench", "mips"))
    os.environ.setdefault("ZOR_DRIVER",
                          os.path.join(build, "zor_vivod20_driver", "zor_probe_driver"))
    os.environ.setdefault("ZOR_PROBESIM", os.path.join(build, "probesim", "probesim"))
    os.environ.setdefault("ZOR_FIXTURES", os.path.join(SRC, "tests", "fixtures"))
    os.environ.setdefault("ZOR_BUILD_DIR", build)
    if not shutil.which("gdb-multiarch"):
        sys.exit("gdb-multiarch is needed")
    figures = {"raw": [], "handler": [], "dma": [], "handler-eth": [], "min-pty": [],
               "min-eth": []}
    with tempfile.TemporaryDirectory() as tmp:
        for turn in range(args.runs):
            # probe memory: the link's own block reads, through the same driver and gdb
            figures["raw"].append(run(tmp, f"raw{turn}", "0:mips", "PROCESSOR MIPS24K\n", "mips",
                                      0xFF220000, RAW_SIZE, False))
            figures["handler"].append(run(tmp, f"handler{turn}", "0:mips",
                                          "PROCESSOR MIPS24K\n", "mips", DUMP, SIZE, True))
            figures["handler-eth"].append(run(tmp, f"handler-eth{turn}", "0:mips",
                                              "PROCESSOR MIPS24K\n", "mips", DUMP, SIZE, True,
                                              "ethernet"))
            figures["min-pty"].append(baseline(tmp, f"min-pty{turn}", "pty"))
            figures["min-eth"].append(baseline(tmp, f"min-eth{turn}", "ethernet"))
            dma = run(tmp, f"dma{turn}", "0:mips,ejtag=2.0,dma=1", "PROCESSOR 9470\n", "mips20",
                      DUMP, SIZE, True)
            # every read of the dump went by DMA (none fell back to the handler)
            assert dma[2].count("DMA Read, Address:") >= SIZE // 65472, dma[2][-2000:]
            figures["dma"].append(dma)
    raw_speed = median([f[0] for f in figures["raw"]])
    raw_rt = median([f[1] / (RAW_SIZE / 1024) for f in figures["raw"]])
    print(f"{args.runs} runs, medians (ratios: the median of the runs' ratios)")
    print(f"pty: raw probe-memory block read through the driver: {raw_speed / 1024:.0f} KB/s, "
          f"{raw_rt:.2f} round trips per KB")
    minimal = {"pty": median(figures["min-pty"]), "ethernet": median(figures["min-eth"])}
    for link in ("pty", "ethernet"):
        print(f"{link}: minimal client, handler reads of gdb's {BLOCK}-byte blocks: "
              f"{minimal[link] / 1024:.0f} KB/s")
    base = {"pty": figures["min-pty"], "ethernet": figures["min-eth"]}
    for key, name, link in (("handler", "the debug handler", "pty"),
                            ("handler-eth", "the debug handler", "ethernet"),
                            ("dma", "EJTAG DMA", "pty")):
        speed = median([f[0] for f in figures[key]])
        rt = median([f[1] / (SIZE / 1024) for f in figures[key]])
        # The ratio of each turn (the dump against the minimal client of the same turn), the
        # median of them: a moment of load on the shared machine falls on one turn.
        ratio = median([f[0] / b for f, b in zip(figures[key], base[link])])
        gdb_share = median([f[3] for f in figures[key]])
        drv_share = median([f[4] for f in figures[key]])
        print(f"{link}: dump of 1 MB through {name}: {speed / 1024:.0f} KB/s, ratio {ratio:.2f} "
              f"to the minimal client (target {TARGET}){'' if ratio >= TARGET else ' MISS'}; "
              f"{rt:.2f} read system calls per KB; CPU time of gdb {gdb_share:.0%}, of the "
              f"driver {drv_share:.0%} of the dump's time")

if __name__ == "__main__":
    main()
