"""gdb-multiarch debugging probesim's Cortex-M cores through the driver's M-profile back-end over
the CH341 pty link: the slot's queries, connect, load and compare-sections, registers, a
register write, a single step, software and hardware breakpoints, write, read and access
watchpoints, a break-in, memory reads and halfword writes at odd addresses, and detach. One
table drives the core variants: the Cortex-M4, the Cortex-M0+ (FPB revision 1, no DWT data
value matching), the ARMv8-M Cortex-M33 (FPB revision 2, security registers) and a Cortex-M7
with caches. Every step waits for GDB's own answer; nothing depends on timing."""
import os
import re

import pytest

import gdb_mi
from test_arm_m_openocd import program
from test_mips_bringup import PROBESIM, Rig
from test_mips_bringup import rigs  # noqa: F401

SRC = os.path.join(os.environ.get("ZOR_FIXTURES", ""), "arm-m", "breaks.c")

# name, probesim core spec, program, PROCESSOR word, what the bring-up prints of the core,
# more configuration lines (the M0+ slot reads and writes the odd bytes by bytes and halfwords)
CORES = [
    ("m4", "core=m4", "breaks", "CORTEX-M4", "This is a cortex-M4 processor!", ""),
    ("m0plus", "core=m0p", "breaks_m0p", "CORTEX-M0+", "This is a cortex-M0+ processor!",
     "CM_HW_WRITE YES\nBYTE_HW_READ_ENABLE YES\n"),
    ("m33-cached", "core=m33,cache=1", "breaks_m33", "PX3", "This is a PX3 processor!", ""),
    ("m7-cached", "core=m7,cache=1", "breaks", "CORTEX-M7", "This is a cortex-M7 processor!", ""),
]


def line_of(text):
    with open(SRC) as f:
        for n, line in enumerate(f, 1):
            if text in line:
                return n
    raise AssertionError(text)


def up(tmp_path, rigs, spec, elf, processor, knobs=(), extra=""):
    assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    r = Rig(tmp_path, gen="0x30", chain="armdp", target=f"0:arm,system=m,{spec},elf={elf}",
            processor=processor, extra="TCK_FREQUENCY 2M\n" + extra, knobs=knobs)
    rigs.append(r)
    r.start(wait=False)
    return r


def run(g, *cmds):
    return "".join(g.cli(c) for c in cmds)


def value(out):
    m = re.search(r"\$\d+ = (0x[0-9a-f]+|-?\d+)", out)
    assert m, out
    return int(m.group(1), 0)


@pytest.mark.parametrize("name,spec,prog,processor,banner,extra", CORES,
                         ids=[c[0] for c in CORES])
def test_gdb_session_on_the_core(tmp_path, rigs, name, spec, prog, processor, banner, extra):
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    elf = program(prog)
    r = up(tmp_path, rigs, spec, elf, processor, extra=extra)
    assert r.drv.wait_output("SUCCESS to Trigger this Core", 30), r.drv.output()
    out = r.drv.output()
    assert banner in out and "found CPUID = 0x" in out, out
    assert "Flash Patch Breakpoint version" in out and "comparators!" in out, out
    assert "DWT_CTRL  0x" in out, out
    if name == "m0plus":
        assert "Flash Patch Breakpoint version 1!" in out, out
    if name.startswith("m33"):
        assert "Flash Patch Breakpoint version 2!" in out, out
        # the security report of an ARMv8-M core
        assert "DAURHSTATUS = 0x" in out and "Now Access by " in out, out
        assert re.search(r"This Core is in (NON-)?Secure state, ", out), out
    if name == "m7-cached":
        assert "Cache is implemented at level 1, and is Separate Instrcution & Data Caches!" \
            in out, out
        assert "The processor's D-cache number of ways is 4!" in out, out

    try:
        session(g_elf=elf, tmp_path=tmp_path, r=r, name=name)
    except Exception:
        print("---- driver ----\n" + r.drv.output()[-4000:])  # shown with the failure
        raise
    assert r.drv.wait_output("Please reconnect to ZOR Probe...", 10), r.drv.output()[-2000:]


def session(g_elf, tmp_path, r, name):
    with gdb_mi.Gdb(g_elf, cwd=tmp_path) as g:
        out = g.cli(f"target remote 127.0.0.1:{r.port}")
        assert "Remote debugging using" in out, out + r.drv.output()[-3000:]
        # the front's queries on a served slot
        assert '"QC00000001"' in g.cli("maint packet qC")
        assert re.search(r"\* 1 +Thread 1", g.cli("info threads")), g.transcript()[-2000:]
        regs = g.cli("maint print remote-registers")
        numbers = {}
        for line in regs.splitlines():
            w = line.split()
            if len(w) >= 8 and re.fullmatch(r"\d+", w[-2]):
                numbers[w[0].lower()] = int(w[-2])
        assert numbers.get("pc") == 15 and numbers.get("xpsr") == 16, regs
        assert '"2MHz"' in g.cli("maint packet qQuenlor.tck")

        out = g.cli("load")
        assert "Start address 0x" in out and "Transfer rate" in out, out
        out = g.cli("compare-sections")
        assert "matched" in out and "MIS-MATCHED" not in out, out

        out = g.cli("info registers")
        for reg in ["r0", "r7", "r12", "sp", "lr", "pc", "xpsr", "msp", "psp"]:
            assert re.search(rf"^{reg} +0x[0-9a-f]+", out, re.M | re.I), (reg, out)
        # Thumb state after the reset
        assert re.search(r"^xpsr +0x1000000", out, re.M), out
        # the description names the special registers in capitals
        assert re.search(r"\$\d+ = \d+", g.cli("p $BASEPRI" if name != "m0plus" else "p $PRIMASK"))
        run(g, "set $r0=5")
        assert value(g.cli("p $r0")) == 5
        pc0 = value(g.cli("p/x $pc"))
        g.cli("stepi")
        pc1 = value(g.cli("p/x $pc"))
        assert pc1 - pc0 in (2, 4), (hex(pc0), hex(pc1))

        # software breakpoint (BKPT in memory)
        out = g.cli("break main")
        assert re.search(r"Breakpoint 1 at 0x[0-9a-f]+: file .*breaks\.c", out), out
        out = g.cli("continue")
        assert re.search(r"Breakpoint 1, main \(\) at .*breaks\.c", out), out
        g.cli("delete")

        # hardware breakpoint (FPB)
        out = g.cli("hbreak tick")
        assert "Hardware assisted breakpoint 2 at" in out, out
        out = g.cli("continue")
        assert re.search(r"Breakpoint 2, tick \(\) at .*breaks\.c", out), out
        g.cli("delete")

        # write watchpoint (DWT): GDB shows the old and the new value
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
        assert re.search(r"(Value = \d+)|(Old value = \d+\s+New value = \d+)", out), out
        g.cli("delete")

        # break-in
        g.cli("continue &", wait_stop=False)
        out = g.interrupt()
        assert "Program received signal SIGINT, Interrupt." in out, out

        if name.endswith("cached"):
            # caches and branch prediction on (CCR.DC, IC, BP): the stop reports them; an
            # ARMv8-M step invalidates the branch predictor and the instruction cache first
            run(g, "set *(unsigned int *)0xE000ED14 |= 0x70000")
            mark = len(r.drv.output())
            g.cli("stepi")
            assert r.drv.wait_output("Dcache enabled!", 10), r.drv.output()[mark:]
            if name.startswith("m33"):
                assert "Invalidate Branch prediction!" in r.drv.output()[mark:], \
                    r.drv.output()[mark:]

        # memory (through the data cache on the cached cores)
        out = g.cli("x/4xw &table")
        assert re.search(r"0x0*1\s+0x0*2\s+0x0*3\s+0x0*4", out), out
        run(g, "set {short}((char*)&table + 1) = 0x1234",
            "set {short}((char*)&table + 7) = 0x5678",
            "set {int}((char*)&table + 9) = 0x44332211")
        out = g.cli("x/16xb &table")
        got = [int(v, 16) for v in re.findall(r"\t0x([0-9a-f]{2})\b", out)]
        assert got == [0x01, 0x34, 0x12, 0, 0x02, 0, 0, 0x78,
                       0x56, 0x11, 0x22, 0x33, 0x44, 0, 0, 0], out

        out = g.cli("detach")
        assert "detached" in out.lower(), out


def test_a_core_that_never_halts_refuses_the_bring_up(tmp_path, rigs):
    r = up(tmp_path, rigs, "core=m4", program("breaks"), "CORTEX-M4", knobs=("m-no-halt",))
    assert r.drv.wait_output("Cannot Trigger this core!", 60), r.drv.output()
    out = r.drv.output()
    assert "CORTEX-M4 halted FAILED!" in out, out
    assert "SUCCESS to Trigger this Core" not in out, out
    assert r.drv.wait_exit() == 1, out
