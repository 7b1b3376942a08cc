#!/usr/bin/python3
"""GDB sessions on probesim's Cortex-M4 and Cortex-A9 (the ARM table's cores and session
programs, tests/fixtures/arm), through the driver over the CH341 link (a pseudo-terminal) and
through OpenOCD 0.12 over probesim's remote_bitbang front end, on the same simulated core, in
one run:

- `load` of a 1 MB image (random bytes in RAM at 0x20100000) and 1000 `stepi` (one gdb command,
  `stepi 1000`, from the session program's entry): the driver's time against OpenOCD's as a
  ratio (OpenOCD's time / the driver's; target 1.0, "MISS" when short), and beside it the link
  round trips of each operation (a receive after a send on the link's descriptor, strace on a
  counted pass of its own: a load of the image's first 64 KB scaled to the 1 MB, 100 steps on
  the M4 and 10 on the A9), the driver's on the pty and OpenOCD's on its remote_bitbang socket;
- `load` of the 1 MB image and `dump binary memory` of the same 1 MB through the driver against
  the same link's raw probe-memory block throughput for the same bytes (a minimal client on the
  pty: block writes and block reads of the driver's CH341 pieces into the 1 MB of probe memory,
  bench/mips/mips_min_client.py); target 0.8. Beside the dump, the share of the same raw reads
  asked as the driver's CH341 link asked them before its read requests went into the write of
  their command (a 32-byte read request at a time, each answered before the next), no target.

gdb's own work is alike in both runs; the times are taken around each gdb command (its machine
interface, as the session tests drive it).

Usage: bench_arm_session.py BUILD_DIR [--cores m4,a9-arm] [--steps N]
(the host preset's build folder; needs gdb-multiarch, openocd and strace)"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

SRC = pathlib.Path(__file__).resolve().parents[2]
SIZE = 1 << 20
LOAD_AT = 0x20100000
TARGET_PEER = 1.0
TARGET_LINK = 0.8
# steps of the counted pass, by core: strace on OpenOCD's bit-banging through the A9's DCC
# records some 6 MB a step, and 100 of them did not end within the pass's five minutes
COUNT_STEPS = {"m4": 100, "a9-arm": 10}
COUNT_SIZE = 64 << 10
RAM = {"m4": ",ram=0x00000000+0x40000,ram=0x20000000+0x200000",
       "a9-arm": ",ram=0x20000000+0x200000"}


def setup_env(build):
    os.environ.setdefault("ZOR_BUILD_DIR", str(build))
    os.environ.setdefault("ZOR_SOURCE_DIR", str(SRC))
    os.environ.setdefault("ZOR_FIXTURES", str(SRC / "tests" / "fixtures"))
    os.environ.setdefault("ZOR_PROBESIM", str(build / "probesim" / "probesim"))
    os.environ.setdefault("ZOR_DRIVER", str(build / "zor_vivod20_driver" / "zor_probe_driver"))
    os.environ.setdefault("ZOR_ARM_PROGRAMS", str(build / "fixtures" / "arm"))
    sys.path.insert(0, str(SRC / "tests" / "e2e"))
    sys.path.insert(0, str(SRC / "bench" / "mips"))


def image(path, data):
    """An ARM ELF file of one loadable section: `data` at LOAD_AT (arm-none-eabi-objcopy)."""
    raw = path.with_suffix(".bin")
    raw.write_bytes(data)
    subprocess.run(["arm-none-eabi-objcopy", "-I", "binary", "-O", "elf32-littlearm", "-B", "arm",
                    "--rename-section", ".data=.image,alloc,load,contents",
                    "--change-section-address", f".data={LOAD_AT:#x}", f"--set-start={LOAD_AT:#x}",
                    str(raw), str(path)],
                   check=True, capture_output=True)


def fd_of(pid, pred):
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if pred(target):
            return int(fd)
    raise RuntimeError(f"no such descriptor in {pid}")


def socket_to(pid, port):
    """The descriptor of `pid`'s TCP connection to 127.0.0.1:`port`."""
    inodes = set()
    with open(f"/proc/{pid}/net/tcp") as f:
        for line in f.readlines()[1:]:
            cols = line.split()
            if int(cols[2].split(":")[1], 16) == port and cols[3] == "01":
                inodes.add(cols[9])
    return fd_of(pid, lambda t: t.startswith("socket:[") and t[8:-1] in inodes)


def round_trips(trace, fd):
    """Receives after a send on `fd` in an strace record."""
    call = re.compile(r'^\d+\s+(read|write|recvfrom|sendto|recvmsg|sendmsg)\((\d+),')
    n, last = 0, None
    for line in trace.splitlines():
        m = call.match(line)
        if not m or int(m.group(2)) != fd:
            continue
        receive = m.group(1).startswith(("read", "recv"))
        if receive and last == "send":
            n += 1
        last = "recv" if receive else "send"
    return n


def timed(g, cmd, timeout=900):
    t0 = time.monotonic()
    out = g.cli(cmd, timeout=timeout)
    return time.monotonic() - t0, out


def session(g, connect, blob, prog, steps, pid, fd, work, count_steps, who):
    """One run: the timed load and steps, then the counted pass under strace. Every gdb wait is
    bounded by the session's time-out."""
    from bench_mips_session import Strace
    r = {}
    out = g.cli(connect)
    assert "Remote debugging using" in out, out
    g.cli(f"file {blob}")
    r["load"], out = timed(g, "load")
    assert "Start address" in out, out
    print(f"  {who}: load {r['load']:.2f} s", file=sys.stderr, flush=True)
    out = g.cli(f"x/4xb {LOAD_AT:#x}")
    g.cli(f"file {prog}")
    g.cli("load")
    r["steps"], out = timed(g, f"stepi {steps}")
    assert "error" not in out.lower(), out
    print(f"  {who}: stepi {steps} {r['steps']:.2f} s", file=sys.stderr, flush=True)
    # counted on the first 64 KB of the image (strace slows OpenOCD's bit-banging tenfold),
    # scaled to the 1 MB
    small = work / "count.elf"
    image(small, blob.with_suffix(".bin").read_bytes()[:COUNT_SIZE])
    st = Strace(pid, work / "count.strace")
    try:
        g.cli(f"file {small}")
        g.cli("load")
        g.cli(f"x/4xb {LOAD_AT:#x}")
    finally:
        trace = st.stop()
    r["load_rt"] = round_trips(trace, fd) * SIZE / COUNT_SIZE
    g.cli(f"file {prog}")
    g.cli("load")
    st = Strace(pid, work / "steps.strace")
    try:
        g.cli(f"stepi {count_steps}", timeout=300)
    finally:
        trace = st.stop()
    r["step_rt"] = round_trips(trace, fd) / count_steps
    return r


def raw_link(work, data):
    """Probe-memory block writes and reads of `data` over a pty of its own: bytes/s each."""
    import mips_min_client as mc
    from test_bringup import Probesim
    sim = Probesim("--pty", str(work / "raw_p0"), "--gen", "0x30", "--chain", "armdp",
                   "--target", "0:arm,system=m")
    try:
        lnk = mc.PtyLink(str(work / "raw_p0"))
        base = 0xFF200000
        t0 = time.monotonic()
        for off in range(0, len(data), lnk.PIECE):
            lnk.queue(mc.block_write(base + off, data[off:off + lnk.PIECE]))
            lnk.flush()
        lnk.queue(mc.reg_read(13))
        lnk.read(1)  # every write is in
        wr = len(data) / (time.monotonic() - t0)
        t0 = time.monotonic()
        got = bytearray()
        # in the driver's CH341 pieces, each piece's read requests in the device write of its
        # command (a device write carries at most 4096 bytes)
        for off in range(0, len(data), lnk.PIECE):
            n = min(lnk.PIECE, len(data) - off)
            lnk.queue(mc.block_read(base + off, n))
            got += lnk.read(n)
        rd = len(data) / (time.monotonic() - t0)
        assert bytes(got) == data, "probe memory read back differs"
        # the same reads asked as the driver's link once asked them: a 32-byte read request at
        # a time, each answered before the next goes out
        t0 = time.monotonic()
        got = bytearray()
        for off in range(0, len(data), 0x8000):
            lnk.queue(mc.block_read(base + off, 0x8000))
            for _ in range(0, 0x8000, 32):
                got += lnk.read(32)
        rd32 = len(data) / (time.monotonic() - t0)
        assert bytes(got) == data, "probe memory read back differs"
        lnk.close()
        return wr, rd, rd32
    finally:
        sim.stop()


def run_core(name, steps, tmp):
    import arm_gdb_table as t
    import gdb_mi
    base = next(r for r in t.ROWS if r.name == name)
    row = t.Row(base.name, base.spec + RAM[name], base.prog, base.processor, base.extra,
                base.ocd, base.regs)
    prog = t.program(row.prog)
    data = os.urandom(SIZE)
    blob = tmp / "image.elf"
    image(blob, data)
    res = {}
    # the driver over the CH341 pty
    work = tmp / f"{name}-driver"
    work.mkdir()
    rig = t.driver_rig(work, row, prog)
    try:
        assert rig.drv.wait_output("SUCCESS to Trigger this Core", 60), rig.drv.output()[-3000:]
        pid = rig.drv.proc.pid
        with gdb_mi.Gdb(prog, cwd=work, timeout=300) as g:
            fd = fd_of(pid, lambda x: x.startswith("/dev/pts/"))
            res["driver"] = session(g, f"target remote 127.0.0.1:{rig.port}", blob, prog, steps,
                                    pid, fd, work, COUNT_STEPS[name], "driver")
            # load and dump of the same 1 MB against the link's raw blocks
            g.cli(f"file {blob}")
            res["driver"]["load2"], _ = timed(g, "load")
            dump = work / "dump.bin"
            res["driver"]["dump"], out = timed(
                g, f"dump binary memory {dump} {LOAD_AT:#x} {LOAD_AT + SIZE:#x}")
            assert dump.read_bytes() == data, f"{name}: the dump differs from the image"
            g.cli("detach")
    except BaseException:
        print("---- driver ----\n" + rig.drv.output()[-3000:])
        raise
    finally:
        rig.stop()
    # OpenOCD over remote_bitbang
    work = tmp / f"{name}-openocd"
    work.mkdir()
    ocd = t.OpenOcd(work, row, prog)
    try:
        fd = socket_to(ocd.proc.pid, ocd.sim.bb)
        with gdb_mi.Gdb(prog, cwd=work, timeout=300) as g:
            res["openocd"] = session(g, f"target remote 127.0.0.1:{ocd.port}", blob, prog, steps,
                                     ocd.proc.pid, fd, work, COUNT_STEPS[name], "OpenOCD")
            g.cli("detach")
    finally:
        ocd.stop()
    work = tmp / f"{name}-raw"
    work.mkdir()
    res["raw"] = raw_link(work, data)
    return res


def mark(ratio, target):
    return "" if ratio >= target else " MISS"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build/host")
    ap.add_argument("--cores", default="m4,a9-arm")
    ap.add_argument("--steps", type=int, default=1000)
    args = ap.parse_args()
    for tool in ("gdb-multiarch", "openocd", "strace", "arm-none-eabi-objcopy"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")
    setup_env(pathlib.Path(args.build).resolve())
    print(f"{os.cpu_count()} cores; 1 MB load, {args.steps} stepi; round trips counted on a "
          "64 KB load (scaled to the 1 MB) and "
          + ", ".join(f"{n} stepi on the {c}" for c, n in COUNT_STEPS.items()))
    for name in args.cores.split(","):
        with tempfile.TemporaryDirectory() as tmp:
            r = run_core(name, args.steps, pathlib.Path(tmp))
        d, o = r["driver"], r["openocd"]
        for op, rt, per in (("load", "load_rt", "a load"), ("steps", "step_rt", "a stepi")):
            ratio = o[op] / d[op]
            print(f"{name} {op}: driver {d[op]:.2f} s, OpenOCD {o[op]:.2f} s: ratio {ratio:.2f} "
                  f"(target {TARGET_PEER}){mark(ratio, TARGET_PEER)}; link round trips {per}: "
                  f"driver {d[rt]:.1f}, OpenOCD {o[rt]:.1f}")
        wr, rd, rd32 = r["raw"]
        load_bps, dump_bps = SIZE / d["load2"], SIZE / d["dump"]
        for op, got, raw in (("load", load_bps, wr), ("dump", dump_bps, rd)):
            ratio = got / raw
            print(f"{name} {op} 1 MB through the driver: {got / 1024:.0f} KB/s, the link's raw "
                  f"probe-memory blocks {raw / 1024:.0f} KB/s: ratio {ratio:.2f} "
                  f"(target {TARGET_LINK}){mark(ratio, TARGET_LINK)}")
        print(f"{name} dump 1 MB against the same raw reads asked 32 bytes a request, each "
              f"awaited (the CH341 link's old read rhythm): {rd32 / 1024:.0f} KB/s: ratio "
              f"{dump_bps / rd32:.2f} (no target: shows the share of the rhythm)")


if __name__ == "__main__":
    main()
