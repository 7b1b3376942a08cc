"""gdb-multiarch debugging probesim's A/R cores through the driver's A/R-profile back-end over
the CH341 pty link: the bring-up banner, connect, load and compare-sections, the registers and a
register write, single steps, software and hardware breakpoints, write, read and access
watchpoints, a break-in, memory reads and writes at odd addresses, the two threads, kill and
detach. One table drives the cores and states: a Cortex-A9 running the ARM and the Thumb build
of the breakpoint program and a Cortex-A72 running the AArch64 build and, in AArch32, the ARM
and Thumb builds. Every step waits for
GDB's own answer; nothing depends on timing."""
import os
import re

import pytest

import gdb_mi
from test_mips_bringup import PROBESIM, Rig
from test_mips_bringup import rigs  # noqa: F401

PROGRAMS = os.environ.get("ZOR_ARM_A_PROGRAMS", "")

# name, probesim target, program, PROCESSOR word, what the bring-up prints of the debug unit,
# the PC register's name, the width of a step in bytes (one or two). The A9's system-register
# list reads CP15 registers the emulator lacks: sysregs=keep lets it run whole.
CORES = [
    ("a9-arm", "system=a7,core=a9,sysregs=keep", "breaks_arm", "CORTEX-A9",
     "ARMv7 debug architecture", "pc", (4,)),
    ("a9-thumb", "system=a7,core=a9,sysregs=keep", "breaks_thumb", "CORTEX-A9",
     "ARMv7 debug architecture", "pc", (2, 4)),
    ("a72-a64", "system=a8,core=a72", "breaks_a64", "CORTEX-A72",
     "ARMv8 debug architecture!", "pc", (4,)),
    ("a72-a32", "system=a8,core=a72,state=a32", "breaks_arm", "CORTEX-A72",
     "ARMv8 debug architecture!", "pc", (4,)),
    ("a72-t32", "system=a8,core=a72,state=a32", "breaks_thumb", "CORTEX-A72",
     "ARMv8 debug architecture!", "pc", (2, 4)),
]


def program(name):
    path = os.path.join(PROGRAMS, name + ".elf")
    assert PROGRAMS and os.path.exists(path), \
        f"{name}.elf was not built: the A/R test programs need gcc-arm-linux-gnueabihf " \
        "and gcc-aarch64-linux-gnu"
    return path


def up(tmp_path, rigs, spec, elf, processor, knobs=(), extra=""):
    assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    # ERROR_NO_EXIT: a system-register list the debug-port layer does not deliver in full gives
    # zeros in "g" instead of ending the driver.
    r = Rig(tmp_path, gen="0x30", chain="armdp", target=f"0:arm,{spec},elf={elf}",
            processor=processor,
            extra="TCK_FREQUENCY 2M\nBIG_ENDIAN NO\nERROR_NO_EXIT YES\n" + extra, knobs=knobs)
    rigs.append(r)
    r.start(wait=False)
    return r


def reg_value(g, name):
    """A register's value; the descriptions name the registers in capitals."""
    out = g.cli(f"p/x ${name}")
    if "void" in out:
        out = g.cli(f"p/x ${name.upper()}")
    return value(out)


def value(out):
    m = re.search(r"\$\d+ = (0x[0-9a-f]+|-?\d+)", out)
    assert m, out
    return int(m.group(1), 0)


@pytest.mark.parametrize("name,spec,prog,processor,banner,pc,steps", CORES,
                         ids=[c[0] for c in CORES])
def test_gdb_session_on_the_core(tmp_path, rigs, name, spec, prog, processor, banner, pc, steps):
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    elf = program(prog)
    r = up(tmp_path, rigs, spec, elf, processor)
    assert r.drv.wait_output("SUCCESS to Trigger this Core", 30), r.drv.output()
    out = r.drv.output()
    assert banner in out, out
    assert re.search(r"Core has \d+ breakpoints , \d+ watchpoints!", out), out
    try:
        session(elf, tmp_path, r, name, steps)
    except Exception:
        print("---- driver ----\n" + r.drv.output()[-6000:])  # shown with the failure
        raise


def session(elf, tmp_path, r, name, steps):
    a64 = name.endswith("a64")
    with gdb_mi.Gdb(elf, cwd=tmp_path) as g:
        out = g.cli(f"target remote 127.0.0.1:{r.port}")
        assert "Remote debugging using" in out, out + r.drv.output()[-3000:]
        out = g.cli("info threads")
        assert re.search(r"\* 1 +Thread 1", out) and re.search(r"\n +2 +Thread 2", out), out

        out = g.cli("load")
        assert "Start address 0x" in out and "Transfer rate" in out, out
        out = g.cli("compare-sections")
        assert "matched" in out and "MIS-MATCHED" not in out, out

        out = g.cli("info registers")
        names = ["x0", "x7", "x30", "sp", "pc", "cpsr"] if a64 else \
            ["r0", "r7", "r12", "sp", "lr", "pc", "cpsr"]
        for reg in names:
            assert re.search(rf"^{reg} +0x[0-9a-f]+", out, re.M | re.I), (reg, out)
        out = g.cli("info all-registers")
        assert "too long" not in out and "Truncated" not in out, out
        # the "g" reply is exactly as long as the registers of the description
        regs = g.cli("maint print remote-registers")
        end = 0
        for line in regs.splitlines():
            w = line.split()
            if len(w) >= 8 and re.fullmatch(r"\d+", w[-1]) and re.fullmatch(r"\d+", w[4]):
                end = max(end, int(w[-1]) + int(w[4]))
        m = re.search(r'received: "([0-9a-fx]*)"', g.cli("maint packet g"))
        assert m and end and len(m.group(1)) == 2 * end, (end, regs[-800:])
        assert re.search(r"^cpsr +0x", out, re.M | re.I), out
        reg3 = "$x3" if a64 else "$r3"
        g.cli(f"set {reg3}=0x1234")
        assert value(g.cli(f"p/x {reg3}")) == 0x1234

        g.cli("break main")
        out = g.cli("continue")
        assert re.search(r"Breakpoint 1, main \(\) at .*breaks\.c", out), out
        g.cli("delete")

        if name.endswith(("thumb", "t32")):
            assert reg_value(g, "cpsr") & 0x20, "the stop in main is in Thumb state"
        pc0 = value(g.cli("p/x $pc"))
        g.cli("stepi")
        pc1 = value(g.cli("p/x $pc"))
        assert pc1 - pc0 in steps, (hex(pc0), hex(pc1))
        g.cli("stepi")
        assert value(g.cli("p/x $pc")) != pc1

        out = g.cli("hbreak tick")
        assert "Hardware assisted breakpoint 2 at" in out, out
        out = g.cli("continue")
        assert re.search(r"Breakpoint 2, (0x[0-9a-f]+ in )?tick \(\) at .*breaks\.c", out), out
        g.cli("delete")

        out = g.cli("watch watched")
        assert "Hardware watchpoint 3: watched" in out, out
        out = g.cli("continue")
        assert "Hardware watchpoint 3: watched" in out, out
        assert re.search(r"Old value = \d+\s+New value = \d+", out), out
        g.cli("delete")
        out = g.cli("rwatch counter")
        assert "Hardware read watchpoint 4: counter" in out, out
        out = g.cli("continue")
        assert re.search(r"Hardware read watchpoint 4: counter\s+Value = \d+", out), out
        g.cli("delete")
        out = g.cli("awatch watched")
        assert "Hardware access (read/write) watchpoint 5: watched" in out, out
        out = g.cli("continue")
        assert "Hardware access (read/write) watchpoint 5: watched" in out, out
        g.cli("delete")

        g.cli("continue &", wait_stop=False)
        out = g.interrupt()
        # two threads: GDB names the one that stopped
        assert re.search(r"(Program|Thread 1) received signal SIGINT, Interrupt\.", out), out

        out = g.cli("x/4xw &table")
        assert re.search(r"0x0*1\s+0x0*2\s+0x0*3\s+0x0*4", out), out
        g.cli("set {short}((char*)&table + 1) = 0x1234")
        g.cli("set {short}((char*)&table + 7) = 0x5678")
        g.cli("set {int}((char*)&table + 9) = 0x44332211")
        g.cli("set {char}((char*)&table + 14) = 0x99")
        out = g.cli("x/16xb (char*)&table")
        got = [int(v, 16) for v in re.findall(r"\t0x([0-9a-f]{2})\b", out)]
        assert got == [0x01, 0x34, 0x12, 0, 0x02, 0, 0, 0x78,
                       0x56, 0x11, 0x22, 0x33, 0x44, 0, 0x99, 0], out
        out = g.cli("x/3xb (char*)&table + 5")
        got = [int(v, 16) for v in re.findall(r"\t0x([0-9a-f]{2})\b", out)]
        assert got == [0, 0, 0x78], out

        out = g.cli("detach")
        assert "detached" in out.lower(), out
    assert r.drv.wait_output("Please reconnect to ZOR Probe...", 10), r.drv.output()[-2000:]
    with gdb_mi.Gdb(elf, cwd=tmp_path) as g:
        out = g.cli(f"target remote 127.0.0.1:{r.port}")
        assert "Remote debugging using" in out, out
        out = g.cli("kill")
        assert "killed" in out, out


def test_a_core_that_never_halts_ends_the_halt_within_bounded_tries(tmp_path, rigs):
    # ARMv7: the bring-up's halt gives up after its two rounds of DBGDSCR reads
    r = up(tmp_path, rigs, "system=a7,core=a9", program("breaks_arm"), "CORTEX-A9",
           knobs=("ar-no-halt",))
    assert r.drv.wait_output("Timeout wait for halt;", 60), r.drv.output()[-3000:]
    # ARMv8 (halted from its reset, so the bring-up stops it): a break-in on the running core
    # gives up after its bounded CTI halt attempts
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    elf = program("breaks_a64")
    (tmp_path / "a72").mkdir()
    r = up(tmp_path / "a72", rigs, "system=a8,core=a72", elf, "CORTEX-A72",
           knobs=("ar-no-halt",))
    assert r.drv.wait_output("SUCCESS to Trigger this Core", 30), r.drv.output()[-3000:]
    with gdb_mi.Gdb(elf, cwd=tmp_path) as g:
        assert "Remote debugging using" in g.cli(f"target remote 127.0.0.1:{r.port}")
        g.cli("continue &", wait_stop=False)
        assert r.drv.wait_output("Processor received Restart Request Trigger Event!", 30)
        g.cli("interrupt", wait_stop=False)
        assert r.drv.wait_output("Can't trigger CPU to Debug mode!", 60), \
            r.drv.output()[-3000:]
