"""OpenOCD (Debian's openocd 0.12, a black-box peer) debugs probesim's Cortex-M core over the
remote_bitbang front end as a `cortex_m` target: halt, registers, memory, single steps,
hardware breakpoints and resume on the breaks program of tests/fixtures/arm-m, and
gdb-multiarch through OpenOCD's GDB port loading and stepping the same program. Also the
command line's refusals of bad core targets. Only commands of OpenOCD's manual are used."""
import os
import pathlib
import shutil
import subprocess

import pytest

from gdb_driver import free_port
from test_arm_openocd_peer import ARMDP_TAP, OPENOCD, Sim, results

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
PROGRAMS = os.environ.get("ZOR_ARM_M_PROGRAMS", "")
GDB = shutil.which("gdb-multiarch")
pytestmark = pytest.mark.skipif(not PROBESIM, reason="probesim is built for the host only")

CORES = [("m4", "breaks"), ("m0p", "breaks_m0p"), ("m33", "breaks_m33")]


def program(name):
    path = os.path.join(PROGRAMS, name + ".elf")
    assert PROGRAMS and os.path.exists(path), \
        "arm-none-eabi-gcc is missing: the Cortex-M test programs were not built"
    return path


def symbols(elf):
    """Addresses of the program's functions and labels, from its symbol table (readelf)."""
    readelf = shutil.which("arm-none-eabi-readelf") or shutil.which("readelf")
    assert readelf, "readelf is missing (binutils)"
    out = subprocess.run([readelf, "-sW", elf], capture_output=True, text=True, check=True)
    syms = {}
    for line in out.stdout.splitlines():
        w = line.split()
        if len(w) >= 8 and w[3] in ("FUNC", "NOTYPE", "OBJECT"):
            syms[w[7]] = int(w[1], 16) & ~1
    return syms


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


def config(tmp_path, sim, body, gdb_port=None, name="run"):
    lines = ["adapter driver remote_bitbang", "remote_bitbang host 127.0.0.1",
             f"remote_bitbang port {sim.bb}", "transport select jtag",
             f"gdb_port {gdb_port}" if gdb_port else "gdb_port disabled",
             "tcl_port disabled", "telnet_port disabled", ARMDP_TAP,
             "dap create arm.dap -chain-position arm.cpu",
             "target create arm.cpu cortex_m -dap arm.dap", "init", *body]
    cfg = tmp_path / f"{name}.cfg"
    cfg.write_text("\n".join(lines) + "\n")
    return cfg


def value(line):
    """The number at the end of a `reg NAME` answer ("pc (/32): 0x000000be")."""
    return int(line.split()[-1], 16)


@pytest.mark.parametrize("core,prog", CORES, ids=[c for c, _ in CORES])
def test_halt_registers_memory_step_breakpoint_and_resume(tmp_path, sim, core, prog):
    elf = program(prog)
    syms = symbols(elf)
    s = sim(f"0:arm,system=m,core={core},elf={elf}")
    tick, add = syms["tick"], syms["add"]
    body = ["halt",
            "echo \"R:halt [reg pc]\"",
            "echo \"R:sp [reg msp]\"",
            "echo \"R:all [string match {*xPSR*msp*psp*} [reg]]\"",
            "echo \"R:mdw [mdw 0x20000000 4]\"",
            "step",
            "echo \"R:step [reg pc]\"",
            f"bp {tick:#x} 2 hw",
            "resume",
            "wait_halt 5000",
            "echo \"R:bp [reg pc]\"",
            f"rbp {tick:#x}",
            f"bp {add:#x} 2 hw",
            "resume",
            "wait_halt 5000",
            "echo \"R:bp2 [reg pc]\"",
            "echo \"R:r0 [reg r0]\"",
            f"rbp {add:#x}",
            "resume",
            "sleep 10",
            "halt",
            "echo \"R:again [reg pc]\"",
            "shutdown"]
    r = subprocess.run([OPENOCD, "-f", str(config(tmp_path, s, body))], capture_output=True,
                       timeout=120)
    out = (r.stdout + r.stderr).decode(errors="replace")
    assert r.returncode == 0, out
    got = {l.split(" ", 1)[0]: l.split(" ", 1)[1] for l in results(out)}
    assert set(got) == {"halt", "sp", "all", "mdw", "step", "bp", "bp2", "r0", "again"}, out
    assert got["all"] == "1", out  # `reg` lists the core's registers
    # .data copied by the start-up: the table {1, 2, 3, 4} at the start of RAM.
    assert got["mdw"].split()[1:] == ["00000001", "00000002", "00000003", "00000004"], out
    assert 0x20000000 <= value(got["sp"]) <= 0x20020000, out
    assert value(got["step"]) != value(got["halt"]), out
    assert value(got["bp"]) == tick, out
    assert value(got["bp2"]) == add, out
    assert value(got["r0"]) > 0, out  # add(total, ...): the running sum
    assert "timed out" not in out, out


def test_gdb_loads_and_steps_the_breaks_program_through_openocd(tmp_path, sim):
    assert GDB, "gdb-multiarch is missing"
    elf = program("breaks")
    s = sim("0:arm,system=m")  # no program: gdb loads it
    port = free_port()
    cfg = config(tmp_path, s, [], gdb_port=port)
    ocd = subprocess.Popen([OPENOCD, "-f", str(cfg)], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, start_new_session=True)
    try:
        script = tmp_path / "session.gdb"
        script.write_text("\n".join([
            "set pagination off", "set confirm off",
            f"target extended-remote :{port}",
            "monitor reset halt", "load", "monitor reset halt", "flushregs",
            "printf \"R:pc %#x\\n\", $pc",
            "hbreak tick", "continue",
            "printf \"R:tick %#x\\n\", $pc",
            "step",
            "delete", "break add", "continue",
            "printf \"R:a %u b %u\\n\", a, b",
            "printf \"R:table %u %u %u %u\\n\", table[0], table[1], table[2], table[3]",
            "finish",
            "printf \"R:counter %u\\n\", counter",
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
    syms = symbols(elf)
    assert f"pc {syms['reset_handler']:#x}" in got, out
    assert f"tick {syms['tick']:#x}" in got, out
    # the step left tick() for main, at the line after the call
    src = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "arm-m" / "breaks.c"
    after_call = src.read_text().splitlines().index("        watched = total;") + 1
    assert f"breaks.c:{after_call}" in out, out
    ab = [l.split() for l in got if l.startswith("a ")]
    assert ab and ab[0][3] in ("1", "2", "3", "4"), out  # b: an element of the table
    assert "table 1 2 3 4" in got, out
    assert "Value returned is $1 = 3" in out, out  # add(1, 2), after finish


def test_bad_core_targets_end_probesim_with_status_2(tmp_path):
    not_arm = tmp_path / "not_arm.elf"
    not_arm.write_bytes(bytes([0x7F, 0x45, 0x4C, 0x46, 1, 1, 1]) + bytes(11) + bytes([8, 0]) +
                        bytes(32))
    elf = program("breaks")
    cases = [("0:arm,system=m,core=m9", "core"), ("0:arm,system=m,core=a53", "core"),
             ("0:arm,system=a7,elf=" + elf, "elf"), (f"0:arm,elf={tmp_path}/none.elf", "elf"),
             (f"0:arm,elf={not_arm}", "elf"), ("0:arm,ram=0x20000000+0x20000,elf=" + elf, "elf"),
             ("0:arm,core=m3,cache=1", "cache"), ("0:arm,core=m4,secure=1", "secure")]
    for target, key in cases:
        r = subprocess.run([PROBESIM, "--remote-bitbang", str(free_port()), "--chain", "armdp",
                            "--target", target], capture_output=True, text=True, timeout=30)
        assert r.returncode == 2, (target, r.stdout, r.stderr)
        assert key + ":" in r.stderr, (target, r.stderr)


def test_help_lists_the_core_keys_and_knobs():
    r = subprocess.run([PROBESIM, "--help"], capture_output=True, text=True, timeout=30)
    text = r.stdout + r.stderr
    for word in ("core=m0|m0p|m3|m4|m7|m23|m33", "elf=PATH", "fpb=1|2", "dwt=N", "cache=0|1",
                 "secure=0|1", "m-no-halt", "m-lockup", "m-sleep", "m-cpuid=HEX"):
        assert word in text, word
