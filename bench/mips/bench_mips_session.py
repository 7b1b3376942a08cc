#!/usr/bin/python3
"""GDB `stepi` and continue to a breakpoint on a MIPS 24K on probesim, over the CH341 link (a
pseudo-terminal) and over Ethernet: the driver's link round trips per operation against the
fewest the debug handler's mailbox allows for the same GDB packets, and the time per operation;
then the driver's resident memory during the session against its 16 MB limit.

The core runs the `demo` test program; gdb-multiarch (under its machine interface, as the
session tests drive it) loads it, breaks in its counting loop and then runs OPS `stepi` and OPS
`continue` (each hitting the loop's breakpoint again). A first, shorter pass runs with strace
attached to the driver: every GDB packet the driver receives is matched with the link round trips
it makes before its reply (a receive on the link after a send is one round trip), and the fewest
are worked out from the packet itself (below). The timed pass runs without strace.

The fewest round trips a packet needs, reading at most PIECE bytes a round trip (3928 on the
CH341 link, a block read with its read requests of 32 bytes in one device write; 560 on
Ethernet, the link's block), with every write sent without waiting (word and register writes
have no reply on either link):
- a handler command (memory read, breakpoint write): one read of the Debug, DEPC and done words,
  which stand side by side at 0xFF2001F0, and the data-window words its data takes;
- a stop ("c", "s"): the same three words announce the entry, then the register image once: the
  save area (102 words) and the data window (548 words), both left by the entry; a "g" or "p"
  after it costs nothing more, as the registers cannot change before the next resume;
- "Z0": the instruction read (a memory read) and the break instruction written; "z0": the write;
- packets the driver answers itself ("H", "q..."): none.

The time per operation is set against the fewest round trips times one link round trip (the
median wait of the driver's receives on the link in the counted pass), and the CPU time of gdb,
the driver and probesim per operation is printed, with the share of the time that none of them
spent on a CPU: a wait of the driver's own shows there. The GDB packets of an operation (each a
TCP round trip between gdb and the driver) and gdb's own work are outside the fewest round
trips.

Usage: bench_mips_session.py BUILD_DIR [--ops N] [--count-ops N] [--link pty|ethernet]
(the host preset's build folder; needs gdb-multiarch and strace)"""
import argparse
import math
import os
import pathlib
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

SRC = pathlib.Path(__file__).resolve().parents[2]
TARGET = 0.8
RSS_LIMIT_KB = 16 * 1024
PIECE = {"pty": 3928, "ethernet": 560}
SAVE_AREA = 102 * 4
WINDOW = 548 * 4
ENTRY_WORDS = 12  # Debug, DEPC and done words
ATTACH_TIMEOUT = 15


def setup_env(build):
    os.environ.setdefault("ZOR_BUILD_DIR", str(build))
    os.environ.setdefault("ZOR_SOURCE_DIR", str(SRC))
    os.environ.setdefault("ZOR_FIXTURES", str(SRC / "tests" / "fixtures"))
    os.environ.setdefault("ZOR_PROBESIM", str(build / "probesim" / "probesim"))
    os.environ.setdefault("ZOR_DRIVER", str(build / "zor_vivod20_driver" / "zor_probe_driver"))
    sys.path.insert(0, str(SRC / "tests" / "e2e"))


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    raise KeyError(key)


def socket_inodes(pid):
    """The driver's descriptors: {fd: target of its link}."""
    out = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            out[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass
    return out


def gdb_fd(pid, port):
    """The descriptor of the driver's connection from gdb (local port `port`)."""
    inodes = set()
    with open(f"/proc/{pid}/net/tcp") as f:
        for line in f.readlines()[1:]:
            cols = line.split()
            if int(cols[1].split(":")[1], 16) == port and cols[3] == "01":  # established
                inodes.add(cols[9])
    for fd, target in socket_inodes(pid).items():
        m = re.fullmatch(r"socket:\[(\d+)\]", target)
        if m and m.group(1) in inodes:
            return fd
    raise RuntimeError("no gdb connection in the driver")


def pty_link_fd(pid):
    for fd, target in socket_inodes(pid).items():
        if target.startswith("/dev/pts/"):
            return fd
    raise RuntimeError("no pseudo-terminal in the driver")


def _is_connected(pid, target):
    inode = target[len("socket:["):-1]
    with open(f"/proc/{pid}/net/tcp") as f:
        return any(line.split()[9] == inode and line.split()[3] == "01"
                   for line in f.readlines()[1:])


def ethernet_link_fd(pid, gfd):
    for fd, target in sorted(socket_inodes(pid).items()):
        if fd != gfd and target.startswith("socket:") and _is_connected(pid, target):
            return fd
    raise RuntimeError("no Ethernet link descriptor in the driver")


class Strace:
    """strace on every thread of the driver, for the calls on its descriptors."""

    def __init__(self, pid, out):
        self.out = out
        self.proc = subprocess.Popen(
            ["strace", "-f", "-T", "-s", "256", "-o", str(out), "-e",
             "trace=read,write,recvfrom,sendto,recvmsg,sendmsg", "-p", str(pid)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        threads = len(os.listdir(f"/proc/{pid}/task"))
        seen, text = 0, b""
        deadline = time.monotonic() + ATTACH_TIMEOUT
        while seen < threads:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stderr], [], [], max(left, 0))
            if not ready:
                self.stop()
                raise RuntimeError(f"strace did not attach: {text.decode(errors='replace')}")
            chunk = os.read(self.proc.stderr.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"strace ended: {text.decode(errors='replace')}")
            text += chunk
            seen = text.count(b"attached")

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 2)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait(timeout=10)
        self.proc.stderr.close()
        return self.out.read_text()


_CALL = re.compile(r'^\d+\s+(read|write|recvfrom|sendto|recvmsg|sendmsg)\((\d+), "(.*?)"(\.\.\.)?,')


_SPENT = re.compile(r"<(\d+\.\d+)>$")


def one_round_trip_ms(trace, lfd):
    """The median time the driver waits in a receive on the link after a send: one link round
    trip as the driver sees it (strace's own cost falls outside the call)."""
    waits, last = [], None
    for line in trace.splitlines():
        m = _CALL.match(line)
        if not m or int(m.group(2)) != lfd:
            continue
        receive = m.group(1).startswith(("read", "recv"))
        t = _SPENT.search(line.rstrip())
        if receive and last == "send" and t:
            waits.append(float(t.group(1)) * 1e3)
        last = "recv" if receive else "send"
    waits.sort()
    return waits[len(waits) // 2] if waits else float("nan")


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def round_trips_per_packet(trace, gfd, lfd):
    """[(packet, round trips before its reply)] and the round trips between a reply and the
    next packet (the driver's own polling while gdb works)."""
    packets, idle = [], 0
    current, replied, last_link = None, True, None
    for line in trace.splitlines():
        m = _CALL.match(line)
        if not m:
            continue
        call, fd, data = m.group(1), int(m.group(2)), m.group(3)
        receive = call.startswith(("read", "recv"))
        if fd == gfd:
            if receive:
                for p in re.findall(r"\$([^#]*)#", data):
                    current = [p, 0]
                    packets.append(current)
                    replied = False
            elif "$" in data and current is not None:
                replied = True
        elif fd == lfd:
            if receive and last_link == "send":
                if current is None or replied:
                    idle += 1
                else:
                    current[1] += 1
            last_link = "recv" if receive else "send"
    return packets, idle


class Fewest:
    """The fewest round trips for each packet of a session, in order."""

    def __init__(self, piece):
        self.piece = piece
        self.image_taken = False

    def _reads(self, nbytes):
        return math.ceil(nbytes / self.piece) if nbytes else 0

    def _handler(self, data_bytes=0):
        return self._reads(ENTRY_WORDS) + self._reads(data_bytes)

    def _image(self):
        return self._reads(SAVE_AREA) + self._reads(WINDOW)

    def __call__(self, packet):
        head = packet[:1]
        if packet.startswith(("c", "s", "vCont;c", "vCont;s", "C", "S")) and \
                not packet.startswith("vCont?"):
            self.image_taken = True
            return self._reads(ENTRY_WORDS) + self._image()
        if head in ("g", "p"):
            if self.image_taken:
                return 0
            self.image_taken = True
            return self._handler() + self._image()
        if head == "m":
            addr, length = (int(x, 16) for x in packet[1:].split(","))
            first, last = addr & ~3, (addr + length + 3) & ~3
            return self._handler(last - first)
        if packet.startswith("Z0"):
            return self._handler(4) + self._handler()
        if packet.startswith("z0"):
            return self._handler()
        if head in ("M", "X"):
            return self._handler()
        return 0


def kind(packet):
    if packet[:1] in ("Z", "z", "H"):
        return packet[:2]
    if packet[:1] in tuple("mMXgGpPcCsS"):
        return packet[:1]
    return re.split("[:,;]", packet)[0]


# The MI commands of `stepi` and `continue`. Each returns with the stop record: gdb prints no
# prompt after an asynchronous stop, so nothing more is waited for.
MI = {"stepi": "-exec-step-instruction", "continue": "-exec-continue"}


def resume(g, name):
    rec = g.mi(MI[name], timeout=60)
    assert "^running" in rec, rec
    i = g._wait_line(lambda s: s.startswith("*stopped"), 60)
    with g._cond:
        stop = g._lines[i]
    g._take(i)
    assert "breakpoint-hit" in stop or "end-stepping-range" in stop, stop


def session(link, ops, count_ops, tmp):
    import gdb_mi
    import mips_session

    elf = mips_session.program("demo", "be")
    loop = next(n for n, line in enumerate(open(SRC / "tests/fixtures/mips/demo.c"), 1)
                if "++ticks;" in line)
    rig = mips_session.MipsRig(pathlib.Path(tmp), link, "be", elf=elf)
    result = {}
    try:
        pid = rig.drv.proc.pid
        g = gdb_mi.Gdb(elf, cwd=tmp, timeout=120)
        try:
            for cmd in (rig.target(), "load", f"break {loop}", "continue"):
                g.cli(cmd, check=True)
            gfd = gdb_fd(pid, rig.port)
            lfd = pty_link_fd(pid) if link == "pty" else ethernet_link_fd(pid, gfd)
            for name in ("stepi", "continue"):
                st = Strace(pid, pathlib.Path(tmp) / f"{name}.strace")
                try:
                    for _ in range(count_ops):
                        resume(g, name)
                finally:
                    trace = st.stop()
                packets, idle = round_trips_per_packet(trace, gfd, lfd)
                trip_ms = one_round_trip_ms(trace, lfd)
                fewest = Fewest(PIECE[link])
                fewest.image_taken = True  # the session is stopped at the breakpoint
                kinds = {}
                for p, n in packets:
                    k = kind(p)
                    e = kinds.setdefault(k, [0, 0, 0])
                    e[0] += 1
                    e[1] += n
                    e[2] += fewest(p)
                result[name] = {"kinds": kinds, "idle": idle / count_ops,
                                "rt": sum(e[1] for e in kinds.values()) / count_ops,
                                "fewest": sum(e[2] for e in kinds.values()) / count_ops,
                                "trip_ms": trip_ms}
            procs = (pid, rig.sim.pid, g.proc.pid)
            for name in ("stepi", "continue"):
                cpu0 = [cpu_seconds(p) for p in procs]
                t0 = time.monotonic()
                for _ in range(ops):
                    resume(g, name)
                wall = time.monotonic() - t0
                each = [cpu_seconds(p) - c for p, c in zip(procs, cpu0)]
                cpu = sum(each)
                result[name]["ms"] = wall / ops * 1e3
                result[name]["cpu_ms"] = [c / ops * 1e3 for c in each]
                # The share of the time that neither gdb, the driver nor probesim was on a CPU:
                # waits (the link's round trips are short beside a wait of the service loop).
                result[name]["waiting"] = max(0.0, 1 - cpu / wall) if wall > 0 else 0.0
            out = g.cli("print ticks", check=True)
            assert "=" in out, out
            result["rss"] = status_kb(pid, "VmRSS:")
            result["hwm"] = status_kb(pid, "VmHWM:")
            g.cli("detach")
        finally:
            g.close()
        assert rig.drv.alive(), rig.drv.output()[-2000:]
    finally:
        rig.stop()
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build/host")
    ap.add_argument("--ops", type=int, default=100, help="operations timed a figure")
    ap.add_argument("--count-ops", type=int, default=10, help="operations under strace")
    ap.add_argument("--link", action="append", choices=sorted(PIECE))
    args = ap.parse_args()
    for tool in ("gdb-multiarch", "strace"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")
    setup_env(pathlib.Path(args.build).resolve())
    links = args.link or ["pty", "ethernet"]
    print(f"{os.cpu_count()} cores; {args.ops} operations timed, {args.count_ops} counted")
    worst = 0
    for link in links:
        with tempfile.TemporaryDirectory() as tmp:
            r = session(link, args.ops, args.count_ops, tmp)
        for name in ("stepi", "continue"):
            f = r[name]
            ratio = f["fewest"] / f["rt"] if f["rt"] else 1.0
            print(f"{link} {name}: {f['ms']:.2f} ms an operation; {f['rt']:.1f} link round trips "
                  f"an operation, the fewest {f['fewest']:.1f}: ratio {ratio:.2f} "
                  f"(target {TARGET}){'' if ratio >= TARGET else ' MISS'}; "
                  f"{f['idle']:.1f} more while gdb works")
            least_ms = f["fewest"] * f["trip_ms"]
            time_ratio = least_ms / f["ms"] if f["ms"] else 0.0
            print(f"    time: {f['waiting']:.0%} of it waiting (no process on a CPU); one link "
                  f"round trip {f['trip_ms'] * 1e3:.0f} us, the fewest round trips take "
                  f"{least_ms:.2f} ms: ratio {time_ratio:.2f} (target {TARGET})"
                  f"{'' if time_ratio >= TARGET else ' MISS'}")
            drv, sim, gdb = f["cpu_ms"]
            packets = sum(count for count, _, _ in f["kinds"].values()) / args.count_ops
            print(f"    CPU an operation: gdb {gdb:.2f} ms, driver {drv:.2f} ms, probesim "
                  f"{sim:.2f} ms; {packets:.1f} GDB packets an operation")
            for k, (count, rt, few) in sorted(f["kinds"].items()):
                print(f"    {k:<14} {count / args.count_ops:5.1f} a {name}, "
                      f"{rt / count:6.1f} round trips each, fewest {few / count:5.1f}")
        worst = max(worst, r["hwm"])
        print(f"{link} driver resident: {r['rss']} kB at the end, peak {r['hwm']} kB: "
              f"{r['hwm'] / RSS_LIMIT_KB:.2f} of the 16 MB limit"
              f"{'' if r['hwm'] <= RSS_LIMIT_KB else ' MISS'}")


if __name__ == "__main__":
    main()
