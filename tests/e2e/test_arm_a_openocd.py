"""OpenOCD (Debian's openocd 0.12, a black-box peer) debugs probesim's A/R cores over the
remote_bitbang front end: an A9 as a `cortex_a` target and an A72 as an `aarch64` target
with its CTI. OpenOCD halts them, reads registers, writes a program with mww, steps it, stops
it on a hardware breakpoint and lets it run; gdb-multiarch through OpenOCD's GDB port loads the
breakpoint program of tests/fixtures/arm-a and stops in it. Only commands of OpenOCD's manual
are used."""
import os
import shutil
import subprocess

import pytest

from gdb_driver import free_port
from test_arm_openocd_peer import ARMDP_TAP, OPENOCD, Sim, results

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
PROGRAMS = os.environ.get("ZOR_ARM_A_PROGRAMS", "")
GDB = shutil.which("gdb-multiarch")
pytestmark = pytest.mark.skipif(not PROBESIM, reason="probesim is built for the host only")

DBG, CTI = 0x80010000, 0x80018000
# A counting loop: A32 mov r0,#0; add r0,r0,#1; b (to the add). A64 the same with x0.
PROGRAM = {"a9": [0xE3A00000, 0xE2800001, 0xEAFFFFFD],
           "a72": [0xD2800000, 0x91000400, 0x17FFFFFF]}
TARGETS = {"a9": [f"target create arm.cpu cortex_a -dap arm.dap -dbgbase {DBG:#x}"],
           "a72": [f"cti create arm.cti -dap arm.dap -ap-num 1 -baseaddr {CTI:#x}",
                   f"target create arm.cpu aarch64 -dap arm.dap -dbgbase {DBG:#x} -cti arm.cti"]}


@pytest.fixture
def sim(tmp_path):
    assert OPENOCD, "OpenOCD is missing: the peer of these tests is Debian's openocd package"
    started = []

    def start(target, **kw):
        s = Sim(tmp_path, targets=[target], **kw)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


def config(tmp_path, sim, core, body, gdb_port=None):
    lines = ["adapter driver remote_bitbang", "remote_bitbang host 127.0.0.1",
             f"remote_bitbang port {sim.bb}", "transport select jtag",
             f"gdb_port {gdb_port}" if gdb_port else "gdb_port disabled",
             "tcl_port disabled", "telnet_port disabled", ARMDP_TAP,
             "dap create arm.dap -chain-position arm.cpu", *TARGETS[core], "init", *body]
    cfg = tmp_path / "run.cfg"
    cfg.write_text("\n".join(lines) + "\n")
    return cfg


def value(line):
    return int(line.split()[-1], 16)


@pytest.mark.parametrize("core", ["a9", "a72"])
def test_halt_reg_step_bp_resume(tmp_path, sim, core):
    s = sim(f"0:arm,core={core}")
    r0 = "x0" if core == "a72" else "r0"
    words = PROGRAM[core]
    body = ["halt", "echo \"R:halt [reg pc]\"",
            *[f"mww {0x20000000 + 4 * i:#x} {w:#x}" for i, w in enumerate(words)],
            "echo \"R:mdw [mdw 0x20000000 3]\"",
            "reg pc 0x20000000", "step", "echo \"R:step [reg pc]\"", "step",
            f"echo \"R:one [reg {r0}]\"",
            "bp 0x20000008 4 hw", "resume", "wait_halt 2000", "echo \"R:bp [reg pc]\"",
            "rbp 0x20000008", "resume", "sleep 20", "halt",
            f"echo \"R:many [reg {r0}]\"",
            "echo \"R:all [string match {*pc*} [reg]]\"", "shutdown"]
    r = subprocess.run([OPENOCD, "-f", str(config(tmp_path, s, core, body))],
                       capture_output=True, timeout=120)
    out = (r.stdout + r.stderr).decode(errors="replace")
    assert r.returncode == 0, out
    got = {l.split(" ", 1)[0]: l.split(" ", 1)[1] for l in results(out)}
    assert set(got) == {"halt", "mdw", "step", "one", "bp", "many", "all"}, out
    assert got["mdw"].split()[1:] == [f"{w:08x}" for w in words], out
    assert value(got["step"]) == 0x20000004, out
    assert value(got["one"]) == 1, out
    assert value(got["bp"]) == 0x20000008, out
    assert value(got["many"]) > 1, out  # it ran after the last resume
    assert got["all"] == "1", out
    assert "timed out" not in out and "timeout" not in out, out


def program(name):
    path = os.path.join(PROGRAMS, name + ".elf")
    assert PROGRAMS and os.path.exists(path), \
        "gcc-arm-linux-gnueabihf / gcc-aarch64-linux-gnu missing: the A/R programs were not built"
    return path


@pytest.mark.parametrize("core,prog", [("a9", "breaks_arm"), ("a72", "breaks_a64")])
def test_gdb_loads_and_stops_in_the_breaks_program(tmp_path, sim, core, prog):
    assert GDB, "gdb-multiarch is missing"
    elf = program(prog)
    s = sim(f"0:arm,core={core}")
    port = free_port()
    cfg = config(tmp_path, s, core, ["halt"], gdb_port=port)
    ocd = subprocess.Popen([OPENOCD, "-f", str(cfg)], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, start_new_session=True)
    try:
        script = tmp_path / "session.gdb"
        script.write_text("\n".join([
            "set pagination off", "set confirm off",
            f"target extended-remote :{port}",
            "load", "set $pc = _start",
            "printf \"R:pc %#x\\n\", $pc",
            "hbreak tick", "continue",
            "printf \"R:tick %#x %#x\\n\", $pc, &tick",
            "delete", "hbreak add", "continue",
            "printf \"R:add %#x %#x\\n\", $pc, &add",
            "printf \"R:table %u %u %u %u\\n\", table[0], table[1], table[2], table[3]",
            "stepi",
            "printf \"R:stepi %#x\\n\", $pc",
            "detach"]) + "\n")
        for _ in range(100):  # OpenOCD listening
            r = subprocess.run(["ss", "-ltn"], capture_output=True, text=True)
            if f":{port} " in r.stdout:
                break
            subprocess.run(["sleep", "0.1"])
        r = subprocess.run([GDB, "-q", "-batch", "-x", str(script), elf], capture_output=True,
                           text=True, timeout=120)
        out = r.stdout + r.stderr
    finally:
        os.killpg(ocd.pid, 15)
        ocd.wait(timeout=10)
    got = [l[2:] for l in out.splitlines() if l.startswith("R:")]
    assert "pc 0x20000000" in got, out
    tick = [l.split() for l in got if l.startswith("tick ")]
    assert tick and tick[0][1] == tick[0][2], out
    add = [l.split() for l in got if l.startswith("add ")]
    assert add and add[0][1] == add[0][2], out
    assert "table 1 2 3 4" in got, out
    st = [l.split() for l in got if l.startswith("stepi ")]
    assert st and int(st[0][1], 16) != int(add[0][1], 16), out


@pytest.mark.parametrize("target,key", [
    ("0:arm,core=a9,state=a64", "state"), ("0:arm,system=a7,core=a72", "core"),
    ("0:arm,core=a99", "core"), ("0:arm,core=a53,state=x", "state"),
    ("0:arm,core=a9,elf=/nonexistent.elf", "elf")])
def test_bad_targets_end_probesim_with_status_2(target, key):
    r = subprocess.run([PROBESIM, "--remote-bitbang", str(free_port()), "--chain", "armdp",
                        "--target", target], capture_output=True, text=True, timeout=30)
    assert r.returncode == 2, (target, r.stdout, r.stderr)
    # The message starts with the key.
    assert f": {key}" in r.stderr.split("\n")[0], (target, r.stderr)


def test_help_lists_the_a_r_keys_and_knobs():
    r = subprocess.run([PROBESIM, "--help"], capture_output=True, text=True, timeout=30)
    text = r.stdout + r.stderr
    for word in ("state=a64|a32", "brps=N", "wrps=N", "ccsidr=", "dcc-delay=N", "itr-abort",
                 "ar-no-halt", "ar-halt-after-reset", "ar-restart-stuck"):
        assert word in text, word
