"""The interrupt byte on every family that takes GDB's break-in, over the CH341 pty link on
probesim: a Cortex-M4, a Cortex-A9 and a Cortex-A72 of the ARM table, a RISC-V hart and a MIPS
core. While the core runs, 0x03 stops it and one stop reply follows (the ARM and RISC-V
back-ends answer "OK" before it). A 0x03 that comes once the stop was reported (GDB sends it
when the user's Ctrl-C crosses a stop reply, of a breakpoint or of one of GDB's own steps) gets
no reply at all: a second stop reply (or "OK") would be read by GDB as the reply to its next
request, and every reply after it would go to the request before (GDB showing a memory read as
the registers, "Remote 'g' packet reply is too long"). As the remote protocol has it, such an
interrupt is kept for the next resume: a continue stops at once as interrupted, a step's stop
is reported as the interrupt (GDB's own steps inside "until" and "next" then end with it)."""
import re
import time

import pytest

import arm_gdb_table as t
from gdb_driver import Client, packet
from test_mips_bringup import PROBESIM, Rig

pytestmark = pytest.mark.skipif(not PROBESIM, reason="probesim is not built")

ROWS = {r.name: r for r in t.ROWS}
STOP = re.compile(rb"[ST][0-9a-f]{2}")
QUIET = 1.5  # seconds in which nothing may come


def arm_rig(tmp_path, name):
    row = ROWS[name]
    r = t.driver_rig(tmp_path, row, t.program(row.prog))
    assert r.drv.wait_output("SUCCESS to Trigger this Core", 60), r.drv.output()[-3000:]
    return r


def riscv_rig(tmp_path):
    from riscv_session import RiscvRig
    return RiscvRig(tmp_path / "rig", link="pty")


def mips_rig(tmp_path):
    r = Rig(tmp_path, link="pty", extra="BIG_ENDIAN YES\n")
    r.start(wait=False)
    assert r.drv.wait_output("SUCCESS to Trigger this Core", 60), r.drv.output()[-3000:]
    return r


RIGS = {
    "m4": lambda p: arm_rig(p, "m4"),
    "a9-arm": lambda p: arm_rig(p, "a9-arm"),
    "a72-a64": lambda p: arm_rig(p, "a72-a64"),
    "riscv": riscv_rig,
    "mips": mips_rig,
}


def replies_within(c, secs):
    """Every framed reply that comes within `secs` (acks dropped)."""
    out = []
    deadline = time.monotonic() + secs
    while True:
        try:
            out.append(c.read_reply(timeout=max(0.01, deadline - time.monotonic())))
        except TimeoutError:
            return out


def resume(c, what=b"c"):
    c.send(packet(what))
    assert c.read_bytes(1) == b"+"


def interrupted(got):
    """The replies that follow an interrupt: one stop reply "T02"/"S02", at most an "OK" first."""
    assert got and STOP.match(got[-1]) and got[-1][1:3] == b"02", got
    assert got[:-1] in ([], [b"OK"]), got


def break_in_on_running(c):
    resume(c)
    assert replies_within(c, 0.3) == []
    c.send(b"\x03")
    interrupted(replies_within(c, 5))


@pytest.mark.parametrize("core", list(RIGS))
def test_a_break_in_after_the_stop_was_reported_is_kept_for_the_next_resume(tmp_path, core):
    r = RIGS[core](tmp_path)
    try:
        c = Client(r.port)
        assert STOP.match(c.request(b"?"))
        break_in_on_running(c)
        # Once that stop was reported, the byte gets no reply, and the next requests get their
        # own replies.
        c.send(b"\x03")
        assert replies_within(c, QUIET) == []
        regs = c.request(b"g")
        assert re.fullmatch(rb"[0-9a-fx]{16,}", regs), regs[:80]
        assert c.request(b"g") == regs
        # It interrupts the next continue at once: one stop reply, as an interrupt.
        resume(c)
        interrupted(replies_within(c, 5))
        # A step takes a kept one: its stop is the interrupt; then a continue runs until the
        # next byte.
        c.send(b"\x03")
        assert replies_within(c, QUIET) == []
        resume(c, b"s")
        got = replies_within(c, 5)
        assert len(got) == 1, got
        interrupted(got)
        resume(c, b"s")
        got = replies_within(c, 5)
        assert len(got) == 1 and STOP.match(got[0]) and got[0][1:3] != b"02", got
        break_in_on_running(c)
        c.sock.close()
    finally:
        r.stop()
