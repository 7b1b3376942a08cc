"""The GDB session a user runs on every ARM core of the table, on probesim over the CH341 link
through the driver, or through OpenOCD 0.12 (Debian's openocd, a black-box peer) over
probesim's remote_bitbang front end on the same simulated core and program. `session` runs the
same commands on either and returns what GDB printed of the registers, the locals, the
backtraces, the values and the memory, so that the two runs can be set side by side; the
commands only one of them knows (the driver's vendor packets) are run by the caller.

The program is tests/fixtures/arm/session.c: main -> outer(2) -> middle(i) -> leaf(i + 1),
`total` grows by 34 each round. Every wait is bounded (gdb_mi's time-outs, the rigs' waits)."""
import os
import re
import shutil
import subprocess
import threading
import time

import gdb_mi
from gdb_driver import free_port
from test_mips_bringup import PROBESIM, Rig

PROGRAMS = os.environ.get("ZOR_ARM_PROGRAMS", "")
FIXTURES = os.environ.get("ZOR_FIXTURES", "")
SRC = os.path.join(FIXTURES, "arm", "session.c")
OPENOCD = shutil.which("openocd")
ARMDP_TAP = "jtag newtap arm cpu -irlen 4 -expected-id 0x4ba00477"
DBG, CTI = 0x80010000, 0x80018000
# The memory test's range: in every core's RAM (128 KB at 0x20000000), clear of the program
# (at its start on the A/R cores), of its data and of the stack (below the top).
MT_BASE = 0x20010000

M_EXTRA = "TCK_FREQUENCY 2M\n"
# The A/R rows as test_arm_a_gdb_session.py runs them: ERROR_NO_EXIT lets a system-register
# list the debug-port layer does not deliver in full give zeros in "g" instead of ending the
# driver; sysregs=keep lets the A9's CP15 list run whole on the emulator.
A_EXTRA = "TCK_FREQUENCY 2M\nBIG_ENDIAN NO\nERROR_NO_EXIT YES\n"
OCD_M = ["target create arm.cpu cortex_m -dap arm.dap"]
OCD_A9 = [f"target create arm.cpu cortex_a -dap arm.dap -dbgbase {DBG:#x}"]
OCD_A72 = [f"cti create arm.cti -dap arm.dap -ap-num 1 -baseaddr {CTI:#x}",
           f"target create arm.cpu aarch64 -dap arm.dap -dbgbase {DBG:#x} -cti arm.cti"]


# What OpenOCD 0.12 cannot do in the session, by row. Its aarch64 target has no checksum
# ("Target arm.cpu doesn't support checksum_memory", so GDB's compare-sections fails). Its
# cortex_a target (the A9, in either state) takes GDB's write watchpoint ("Z2") as an access
# watchpoint: it programs DBGWCR with 0x1FF (load/store control 0b11, loads and stores), so the
# core halts first on main's load of `total`; at that halt it reads DBGDSCR (method of entry
# 0b1010, a synchronous watchpoint) but answers a plain "T05", naming neither the watchpoint nor
# an address, so GDB reports a SIGTRAP at the load; and the next "vCont;c" restarts at that same
# load with the watchpoint still set, which halts again at once (the load is the instruction
# that gave the event, not yet executed), so no store is ever reached and GDB never shows an old
# and a new value. The A9 rows compare every other key.
A9_CANNOT = ("watch",)
OCD_CANNOT = {"a9-arm": A9_CANNOT, "a9-thumb": A9_CANNOT,
              "a72-a64": ("compare-sections",)}


class Row:
    def __init__(self, name, spec, prog, processor, extra, ocd, regs):
        self.name, self.spec, self.prog = name, spec, prog
        self.processor, self.extra, self.ocd, self.regs = processor, extra, ocd, regs

    @property
    def m_profile(self):
        return self.spec.startswith("system=m")


M_REGS = [f"r{i}" for i in range(13)] + ["sp", "lr", "pc", "xpsr"]
A32_REGS = [f"r{i}" for i in range(13)] + ["sp", "lr", "pc", "cpsr"]
A64_REGS = [f"x{i}" for i in range(31)] + ["sp", "pc", "cpsr"]

ROWS = [
    Row("m4", "system=m,core=m4", "session_m4", "CORTEX-M4", M_EXTRA, OCD_M, M_REGS),
    Row("m0plus", "system=m,core=m0p", "session_m0p", "CORTEX-M0+",
        M_EXTRA + "CM_HW_WRITE YES\nBYTE_HW_READ_ENABLE YES\n", OCD_M, M_REGS),
    Row("m33", "system=m,core=m33", "session_m33", "PX3", M_EXTRA, OCD_M, M_REGS),
    Row("a9-arm", "system=a7,core=a9,sysregs=keep", "session_arm", "CORTEX-A9", A_EXTRA,
        OCD_A9, A32_REGS),
    Row("a9-thumb", "system=a7,core=a9,sysregs=keep", "session_thumb", "CORTEX-A9", A_EXTRA,
        OCD_A9, A32_REGS),
    Row("a72-a64", "system=a8,core=a72", "session_a64", "CORTEX-A72", A_EXTRA, OCD_A72,
        A64_REGS),
]


def program(name):
    path = os.path.join(PROGRAMS, name + ".elf")
    assert PROGRAMS and os.path.exists(path), \
        f"{name}.elf was not built: the ARM session programs need gcc-arm-none-eabi, " \
        "gcc-arm-linux-gnueabihf and gcc-aarch64-linux-gnu"
    return path


def line_of(text):
    with open(SRC) as f:
        for n, line in enumerate(f, 1):
            if text in line:
                return n
    raise AssertionError(text)


def target_spec(row, elf):
    return f"0:arm,{row.spec},elf={elf}"


def driver_rig(tmp_path, row, elf, knobs=(), extra=""):
    """probesim on the CH341 pty and the driver serving the row's core (not waited for)."""
    assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    r = Rig(tmp_path, gen="0x30", chain="armdp", target=target_spec(row, elf),
            processor=row.processor, extra=row.extra + extra, knobs=knobs)
    r.start(wait=False)
    return r


class OpenOcd:
    """probesim's remote_bitbang front end with the row's core and OpenOCD on it, its GDB port
    on a free port above 40000."""

    def __init__(self, tmp_path, row, elf):
        assert OPENOCD, "OpenOCD is missing: the peer of these tests is Debian's openocd package"
        from test_arm_openocd_peer import Sim
        self.sim = Sim(tmp_path, targets=[target_spec(row, elf)])
        # probesim's own lines (an A/R core logs every barrier and cache operation OpenOCD's
        # memory accesses give) are read as they come: a full pipe would stop probesim in the
        # middle of a scan, and OpenOCD with it, waiting for the bits.
        self.sim_lines = []
        self._drains = [threading.Thread(target=self._drain, args=(f,), daemon=True)
                        for f in (self.sim.p.stdout, self.sim.p.stderr)]
        for d in self._drains:
            d.start()
        self.port = free_port()
        while self.port <= 40000:
            self.port = free_port()
        lines = ["adapter driver remote_bitbang", "remote_bitbang host 127.0.0.1",
                 f"remote_bitbang port {self.sim.bb}", "transport select jtag",
                 f"gdb_port {self.port}", "tcl_port disabled", "telnet_port disabled",
                 ARMDP_TAP, "dap create arm.dap -chain-position arm.cpu", *row.ocd,
                 # OpenOCD 0.12 leaves the core halted when GDB detaches ("D" only raises its
                 # gdb-detach event); the core runs on after a detach, as GDB's detach means
                 "arm.cpu configure -event gdb-detach { resume }", "init", "halt"]
        cfg = tmp_path / "openocd.cfg"
        cfg.write_text("\n".join(lines) + "\n")
        self.log = tmp_path / "openocd.log"
        self.proc = subprocess.Popen([OPENOCD, "-f", str(cfg)], stdout=open(self.log, "wb"),
                                     stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 20
        while f":{self.port} " not in subprocess.run(["ss", "-ltn"], capture_output=True,
                                                     text=True).stdout:
            assert self.proc.poll() is None and time.monotonic() < deadline, self.output()
            time.sleep(0.1)

    def _drain(self, f):
        for line in f:
            self.sim_lines.append(line.decode(errors="replace"))

    def output(self):
        return self.log.read_text(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait(timeout=10)
        p = self.sim.p
        if p.poll() is None:
            p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(timeout=5)
        for d in self._drains:
            d.join(timeout=5)


def value(out):
    m = re.search(r"\$\d+ = (0x[0-9a-f]+|-?\d+)", out)
    assert m, out
    return int(m.group(1), 0)


def registers(g, names):
    """{name: value} of `info registers NAME...` (GDB's own hexadecimal column), the names
    as the target description spells them (the driver's in capitals, OpenOCD's "xPSR"). (A
    bare `info registers` makes OpenOCD's A9 target drop the connection: GDB asks it for a
    register it does not have.)"""
    known = {}
    for line in g.cli("maint print registers").splitlines()[1:]:
        w = line.split()
        if w and w[0] not in ("''", "*1:"):
            known.setdefault(w[0].lower(), w[0])
    out = g.cli("info registers " + " ".join(known.get(n, n) for n in names))
    got = {}
    for line in out.splitlines():
        w = line.split()
        if len(w) >= 2 and w[0].lower() in names and w[1].startswith("0x"):
            got[w[0].lower()] = int(w[1], 16)
    assert set(got) == set(names), out
    return got


def frames(out):
    """The backtrace's frames: (function, arguments) from the innermost."""
    return re.findall(r"^#\d+\s+(?:0x[0-9a-f]+ in )?(\w+) \(([^)]*)\)", out, re.M)


def session(g, connect, row, skip=()):
    """The session on a connected-to-nothing gdb `g`; returns the results set side by side.
    `skip` names the steps a peer cannot take (see OCD_CANNOT)."""
    res = {}
    out = g.cli(connect)
    assert "Remote debugging using" in out, out
    out = g.cli("load")
    m = re.search(r"Start address (0x[0-9a-f]+)", out)
    assert m and "Transfer rate" in out, out
    res["start"] = m.group(1)
    res["sections"] = sorted(re.findall(r"Loading section (\S+),", out))
    if "compare-sections" not in skip:
        out = g.cli("compare-sections")
        assert "matched" in out and "MIS-MATCHED" not in out, out
        assert sorted(re.findall(r"Section (\S+), range.*: matched", out)) == res["sections"]

    # a breakpoint in a function, three frames above it
    out = g.cli("break leaf")
    assert "Breakpoint 1 at 0x" in out, out
    out = g.cli("continue")
    assert re.search(r"Breakpoint 1, leaf \(x=1\) at .*session\.c:\d+", out), out
    res["stop"] = re.search(r"leaf \(x=1\) at .*", out).group(0)
    out = g.cli("backtrace")
    res["bt"] = frames(out)
    res["bt_text"] = re.sub(r" at \S*session\.c", " at session.c", out.strip())
    res["regs"] = registers(g, row.regs)

    # locals of this frame and of its caller, a global
    out = g.cli("next")
    out = g.cli("info locals")
    res["leaf_locals"] = out.strip()
    out = g.cli("up")
    res["up"] = re.sub(r" at \S*session\.c", " at session.c", out.strip().splitlines()[0])
    g.cli("down")
    res["total0"] = value(g.cli("print total"))
    res["greeting"] = g.cli("print greeting").strip().split(" = ", 1)[-1]

    # finish with the value, then next and step
    out = g.cli("finish")
    assert "Run till exit from #0  leaf (x=1)" in out, out
    m = re.search(r"Value returned is \$\d+ = (\d+)", out)
    assert m, out
    res["finish"] = int(m.group(1))
    g.cli("next")
    g.cli("next")
    res["middle_locals"] = g.cli("info locals").strip()
    g.cli("delete")
    loop = line_of("sum += middle(i);")
    g.cli(f"tbreak {loop}")
    out = g.cli("continue")
    assert f"session.c:{loop}" in out, out
    res["i"] = value(g.cli("print i"))
    out = g.cli("step")
    m = re.search(r"middle \(n=(\d+)\) at .*session\.c:\d+", out)
    assert m, out
    res["step"] = int(m.group(1))
    out = g.cli("finish")
    m = re.search(r"Value returned is \$\d+ = (\d+)", out)
    assert m, out
    res["finish2"] = int(m.group(1))

    # until at the loop's end runs its last round and stops past it
    after = line_of("return sum;")
    out = g.cli("next")
    for _ in range(6):
        if re.search(rf"^{after}\s", out, re.M):
            break
        out = g.cli("until")
    assert re.search(rf"^{after}\s", out, re.M), out
    res["sum"] = value(g.cli("print sum"))

    # a watchpoint with its old and new values
    res["watch"] = []
    out = g.cli("watch total") if "watch" not in skip else ""
    assert "watch" in skip or re.search(r"Hardware watchpoint \d+: total", out), out
    for _ in range(0 if "watch" in skip else 2):
        out = g.cli("continue")
        m = re.search(r"Old value = (\d+)\s+New value = (\d+)", out)
        assert m, out
        res["watch"].append((int(m.group(1)), int(m.group(2))))
    g.cli("delete")

    # memory
    out = g.cli("x/s greeting")
    m = re.search(r"<greeting>:\s+(\".*\")", out)
    assert m, out
    res["x_s"] = m.group(1)
    out = g.cli("x/6xw &greeting")
    res["x_w"] = [w for line in out.splitlines() if ":" in line
                  for w in re.findall(r"0x[0-9a-f]{8}\b", line.split(":", 1)[1])]
    assert len(res["x_w"]) == 6, out

    # Ctrl-C while the core runs
    g.cli("continue &", wait_stop=False)
    out = g.interrupt()
    assert re.search(r"(Program|Thread \d+) received signal SIGINT, Interrupt\.", out), out
    res["rounds_run"] = value(g.cli("print rounds > 0"))
    return res


def second_client(elf, tmp_path, connect):
    """A new gdb after a detach: it stops the core the first left running and breaks in leaf."""
    with gdb_mi.Gdb(elf, cwd=tmp_path) as g:
        out = g.cli(connect)
        assert "Remote debugging using" in out, out
        out = g.cli("break leaf")
        out = g.cli("continue")
        assert re.search(r"Breakpoint 1, leaf \(x=\d\) at .*session\.c:\d+", out), out
        assert value(g.cli("print total > 34")) == 1
        out = g.cli("detach")
        assert "detached" in out.lower(), out
