"""Breaking in on a MIPS core that sleeps or is powered off, end to end: POWER_OFF_CHECK makes
the driver look at the core before it asks for the stop. probesim's core dozes after every
continue (core-sleep) or its program powers it off (off-on-run), for a while or for good; a
raw client continues and interrupts as GDB does."""
import os
import re
import stat
import time

import pytest

import test_mips_regs_run
from gdb_driver import NO_PROBESIM
from test_mips_regs_run import NM, PROBESIM, PROGRAMS, Rig, rigs  # noqa: F401

pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not os.path.exists(os.path.join(PROGRAMS, "spin-be.elf")),
    reason=NO_PROBESIM)

SLEEP = "This Core is in Normal Sleep mode!"
OFF = "This Core may be in Power-Off sleepping mode!"
GONE = "This Core can't be woken up!"


def knob_rig(tmp_path, monkeypatch, knob, endian):
    wrapper = tmp_path / "probesim-knobs"
    wrapper.write_text(f'#!/bin/sh\nexec "{PROBESIM}" "$@" --knob {knob}\n')
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    monkeypatch.setattr(test_mips_regs_run, "PROBESIM", str(wrapper))
    return Rig(tmp_path, "ethernet", "spin", endian, extra=("POWER_OFF_CHECK",))


def continue_then_interrupt(r):
    r.client.send(b"$c#63")
    assert r.client.read_bytes(1) == b"+"
    time.sleep(0.2)
    r.client.send(b"\x03")


@pytest.mark.parametrize("knob,said,endian", [
    ("core-sleep", SLEEP, "be"),
    ("off-on-run=5", OFF, "le"),  # powered up after five reads of Control
])
def test_a_break_in_wakes_the_core_first(tmp_path, rigs, monkeypatch, knob, said, endian):
    r = knob_rig(tmp_path, monkeypatch, knob, endian)
    rigs.append(r)
    continue_then_interrupt(r)
    stop = r.client.read_reply(timeout=10).decode()
    m = re.fullmatch(r"T02.*25:([0-9a-f]{8});.*", stop)
    assert m, (stop, r.drv.output()[-1500:])
    assert r.drv.wait_output(said), r.drv.output()[-1500:]
    out = r.drv.output()
    assert out.count(said) == 1, out[-1500:]
    assert GONE not in out
    # The handler serves the stopped core: the pc of the stop reply, and a step from it.
    assert r.pc() == r.dec(m.group(1))
    assert r.resume("s").startswith("T05"), r.drv.output()[-1500:]


def test_a_core_that_stays_off_is_given_up(tmp_path, rigs, monkeypatch):
    r = knob_rig(tmp_path, monkeypatch, "off-on-run", "be")
    rigs.append(r)
    continue_then_interrupt(r)
    # 300 looks 10 ms apart, then the driver says so and goes on serving (the wait is a bound
    # that a loaded machine, or wine, can stretch: no speed is checked here).
    assert r.drv.wait_output(GONE, timeout=60), r.drv.output()[-1500:]
    out = r.drv.output()
    assert out.count(OFF) == 1, out[-1500:]
    assert r.drv.alive(), out[-1500:]
