#!/usr/bin/python3
"""GDB "load" of a 1 MB image into a MIPS target on probesim through the driver, over the CH341
link (a pty) and over Ethernet, each against a minimal client measured in the same run on the same
link: it stops a probesim core of its own with an EJTAG break request and posts the same debug-
handler write commands for the same bytes (command 16, the fast load, with --fast-load; else
command 3, the block write), in blocks of the driver's largest write (mips_min_client.py). Also
printed: the driver's CPU time (user and system) per MB of the load.

A load of 1 MB takes some 50 ms, less than the spread between runs on a shared machine: each link
runs the pair --runs times (5), client and load taking turns, and the ratio printed is the median
of the runs' ratios, with their range.

Usage: bench_mips_load.py BUILD_DIR [--fast-load] [--runs N]   (the host preset's build folder)"""
import os
import pathlib
import statistics
import select
import shutil
import subprocess
import sys
import tempfile
import time

SIZE = 1 << 20
SRC = pathlib.Path(__file__).resolve().parents[2]
TARGET = 0.8
LOAD_AT = 0x80100000
BLOCK = 0xFFC0  # the driver's largest handler write (its default X size)


def probesim(link, work, *args):
    from gdb_driver import free_port  # noqa: E402
    exe = os.environ["ZOR_PROBESIM"]
    if link == "pty":
        argv = [exe, "--pty", str(work / "ch341_p0")]
        where = str(work / "ch341_p0")
    else:
        port = free_port()
        argv = [exe, "--ethernet", str(port)]
        where = port
    p = subprocess.Popen(argv + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    ready, _, _ = select.select([p.stdout], [], [], 10)
    assert ready and p.stdout.readline() == b"probesim ready\n"
    return p, where


def stop(p):
    p.terminate()
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()


def baseline(work, link, data, fast_load):
    """The minimal client of the same handler write commands for the same bytes, on the same link,
    to a probesim with the same core: blocks of the driver's largest write (its default X size)."""
    import mips_min_client as mc  # noqa: E402
    spin = pathlib.Path(os.environ["ZOR_BUILD_DIR"]) / "fixtures" / "mips" / "spin-be.elf"
    p, where = probesim(link, work, "--gen", "0x16", "--chain", "mips",
                        "--target", f"0:mips,endian=be,elf={spin}")
    try:
        lnk = mc.PtyLink(where) if link == "pty" else mc.NicLink(where)
        client = mc.Client(lnk, big_endian=True)
        client.stop_core()
        t0 = time.monotonic()
        for off in range(0, len(data), BLOCK):
            client.write(LOAD_AT + off, data[off:off + BLOCK], fast_load)
        client.sync()
        dt = time.monotonic() - t0
        assert client.read(LOAD_AT, 256) == data[:256]
        lnk.close()
        return len(data) / dt
    finally:
        stop(p)


def cpu_seconds(pid):
    """User and system time of a process so far."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def gdb_load(work, link, elf, endian, fast_load):
    from gdb_driver import Driver, free_port  # noqa: E402
    from test_bringup import Probesim  # noqa: E402
    port = free_port()
    spin = pathlib.Path(os.environ["ZOR_BUILD_DIR"]) / "fixtures" / "mips" / f"spin-{endian}.elf"
    args = ["--gen", "0x16", "--chain", "mips", "--target", f"0:mips,endian={endian},elf={spin}"]
    lines = [f"port {port}", "QUIT_DEAD_AUTO YES", "PROCESSOR MIPS24K", "TCK_FREQUENCY 32M",
             f"BIG_ENDIAN {'yes' if endian == 'be' else 'no'}", "LOAD_XML_EN YES"]
    if fast_load:
        lines.append("FAST_LOAD_ENABLE")
    if link == "pty":
        args = ["--pty", str(work / "ch341_p0")] + args
        os.environ["ZOR_CH341_DEVICE"] = str(work / "ch341_p")
    else:
        nic = free_port()
        args = ["--ethernet", str(nic)] + args
        lines += ["IF_TYPE ETHERNET", f"PROBE_NIC_ADDR 127.0.0.1:{nic}"]
    sim = Probesim(*args)
    shutil.copytree(SRC / "zor_vivod20_driver" / "XML", work / "XML")
    drv = Driver(work, slots=("",), ports=[port])
    (drv.conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n")
    drv.start()
    try:
        assert drv.wait_output("SUCCESS to Trigger this Core", 30), drv.output()
        cmd = ["gdb-multiarch", "-nx", "-batch", "-ex", "set remotetimeout 60",
               "-ex", f"file {elf}", "-ex", f"target remote 127.0.0.1:{port}"]
        # The load and a read that closes the driver's last gathered run (its reply comes after
        # every write), timed inside gdb.
        cpu0 = cpu_seconds(drv.proc.pid)
        timed = cmd + ["-ex", "python import time; t0 = time.monotonic()", "-ex", "load",
                       "-ex", "x/x 0x80100000",
                       "-ex", "python print('ELAPSED %.6f' % (time.monotonic() - t0))"]
        r = subprocess.run(timed, capture_output=True, text=True, timeout=600)
        out = r.stdout + r.stderr
        assert "Transfer rate" in out and "ELAPSED" in out, out
        dt = float(out.split("ELAPSED ")[1].split()[0])
        cpu = cpu_seconds(drv.proc.pid) - cpu0
        check = subprocess.run(cmd + ["-ex", "compare-sections"], capture_output=True, text=True,
                               timeout=600)
        assert "matched." in check.stdout and "MIS-MATCHED" not in check.stdout, check.stdout
        return SIZE / dt, cpu * (1 << 20) / SIZE
    finally:
        drv.stop()
        sim.stop()


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/host").resolve()
    fast_load = "--fast-load" in sys.argv
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
    sys.path.insert(0, str(SRC / "tests" / "e2e"))
    sys.path.insert(0, str(SRC / "bench" / "mips"))
    os.environ.setdefault("ZOR_DRIVER", str(build / "zor_vivod20_driver" / "zor_probe_driver"))
    os.environ.setdefault("ZOR_PROBESIM", str(build / "probesim" / "probesim"))
    os.environ.setdefault("ZOR_FIXTURES", str(SRC / "tests" / "fixtures"))
    os.environ.setdefault("ZOR_BUILD_DIR", str(build))
    objcopy = shutil.which("mips-linux-gnu-objcopy")
    if not shutil.which("gdb-multiarch") or not objcopy:
        sys.exit("gdb-multiarch and mips-linux-gnu-objcopy are needed")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        raw = tmp / "image.bin"
        raw.write_bytes(os.urandom(SIZE))
        elf = tmp / "image.elf"
        subprocess.run([objcopy, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
                        "--change-addresses", "0x80100000", str(raw), str(elf)], check=True)
        data = raw.read_bytes()
        rows = []
        for link in ("pty", "ethernet"):
            turns = []
            for n in range(runs):
                (tmp / f"raw-{link}-{n}").mkdir()
                (tmp / f"load-{link}-{n}").mkdir()
                base = baseline(tmp / f"raw-{link}-{n}", link, data, fast_load)
                load, cpu = gdb_load(tmp / f"load-{link}-{n}", link, elf, "be", fast_load)
                turns.append((load / base, base, load, cpu))
            rows.append((link, turns))
    what = "command 16 (fast load)" if fast_load else "command 3 (block write)"
    for link, turns in rows:
        ratios = [t[0] for t in turns]
        ratio = statistics.median(ratios)
        base = statistics.median(t[1] for t in turns)
        load = statistics.median(t[2] for t in turns)
        cpu = statistics.median(t[3] for t in turns)
        print(f"{link}: minimal client of {what} {base / 1024:.0f} KB/s, GDB load of 1 MB "
              f"{load / 1024:.0f} KB/s (medians of {len(turns)} runs), ratio {ratio:.2f} "
              f"({min(ratios):.2f} to {max(ratios):.2f}; target {TARGET})"
              f"{'' if ratio >= TARGET else ' MISS'}; driver CPU {cpu * 1000:.0f} ms per MB")


if __name__ == "__main__":
    main()
