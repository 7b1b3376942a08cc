"""A MIPS 24K without a program, as a board fresh out of reset: probesim's core idles in its boot
flash at 0xBFC00000 and the driver attaches to it. gdb-multiarch then does what a user does to
bring a first program up: step the idle loop, `load` the program into RAM, set the pc, step and
continue to a breakpoint. Every resume must come back with a stop, whatever ran before it.
"""
import os

import pytest

import gdb_mi
import mips_session

pytestmark = pytest.mark.skipif(
    not mips_session.PROBESIM or not gdb_mi.GDB
    or not os.path.exists(mips_session.program("demo", "be")),
    reason="probesim, gdb-multiarch and the MIPS test programs are needed")

ENTRY = 0x80002000  # the demo program's _start


@pytest.fixture
def session(tmp_path):
    """Opens probesim with an empty core, the driver (`extra` configuration lines) and a
    connected gdb-multiarch holding the demo program's symbols."""
    opened = []

    def open_(link, endian, extra=()):
        rig = mips_session.MipsRig(tmp_path, link, endian, extra=extra)
        opened.append(rig)
        g = gdb_mi.Gdb(mips_session.program("demo", endian), cwd=tmp_path)
        opened.append(g)
        out = g.cli(rig.target())
        assert "0xbfc00000 in ?? ()" in out, out + rig.drv.output()[-2000:]
        return rig, g

    yield open_
    for o in reversed(opened):
        if isinstance(o, gdb_mi.Gdb):
            o.close()
        else:
            o.stop()


def resume(rig, g, cmd, stop):
    """Runs `cmd` and waits for gdb's report of the stop, which holds `stop`."""
    g.cli(cmd, wait_stop=False)
    try:
        return g.wait_output(stop)
    except TimeoutError as e:
        raise AssertionError(f"{cmd}: no stop\n{e}\n{rig.drv.output()[-2000:]}") from None


def bring_up_program(rig, g):
    """`load`, the pc set to the entry, a step, and a continue to a breakpoint in square()."""
    out = g.cli("load")
    assert f"Start address 0x{ENTRY:08x}" in out, out
    g.cli(f"set $pc = 0x{ENTRY:08x}", check=True)
    resume(rig, g, "stepi", f"0x{ENTRY + 4:08x} in _start")
    resume(rig, g, "stepi", f"0x{ENTRY + 8:08x} in _start")
    out = g.cli("break square")
    assert "Breakpoint 1 at" in out, out
    resume(rig, g, "continue", "Breakpoint 1, square (x=1)")
    assert "$1 = 1" in g.cli("print x")
    resume(rig, g, "continue", "Breakpoint 1, square (x=2)")
    out = g.cli("detach")
    assert "detached" in out, out


@pytest.mark.parametrize("link,endian", [("pty", "be"), ("ethernet", "le")])
def test_load_step_and_break_on_a_core_that_had_no_program(session, link, endian):
    rig, g = session(link, endian)
    # gdb steps the idle loop with a software breakpoint on the loop's target, in the flash:
    # the flash keeps its word, so the insert is refused and the step ends at once, where the
    # core stands, instead of letting the core run on past a breakpoint that is not there.
    g.cli("stepi", wait_stop=False)
    out = g.wait_output("Cannot access memory at address 0xbfc00000")
    assert "Cannot insert breakpoint 0" in out, out
    assert rig.drv.wait_output("Please check if this memory region is writable!")
    assert "pc: 0xbfc00000" in g.cli("info registers pc")
    bring_up_program(rig, g)


def test_the_idle_loop_steps_on_hardware_breakpoints(session):
    rig, g = session("pty", "be", extra=("SOFTBP_DISABLE",))
    # `b .` comes back to itself: each step stops at the reset vector again.
    for _ in range(2):
        out = resume(rig, g, "stepi", "0xbfc00000 in ?? ()")
        assert "Cannot insert breakpoint" not in out, out
    bring_up_program(rig, g)
