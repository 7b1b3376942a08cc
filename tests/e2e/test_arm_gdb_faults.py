"""Faults a user meets in a GDB session on an ARM core (a Cortex-M4 and a Cortex-A9 of the ARM
table, over the CH341 pty): probesim killed mid-session and the probe unplugged (probesim
closes its end of the link on SIGUSR2) end the driver with the lost-probe message and the fatal
status within a few seconds, the core stopped or running; a GDB client that vanishes in the
middle of a packet leaves the driver serving the next client."""
import re
import signal
import socket

import pytest

import arm_gdb_table as t
import gdb_mi
from gdb_driver import EXIT_FATAL, Client, gdb_crc, packet

LOST = re.compile(r"Error 5: USB (read|write) count error!")
FAULT_WAIT = 10  # seconds: "within a few seconds", with room for a loaded machine
ROWS = {r.name: r for r in t.ROWS}
# The A9 without ERROR_NO_EXIT: a lost probe must end the driver as it would for a user.
CORES = {"m4": "", "a9-arm": ""}


@pytest.fixture
def rig(request, tmp_path):
    row = ROWS[request.param]
    if not row.m_profile:
        row = t.Row(row.name, row.spec, row.prog, row.processor,
                    row.extra.replace("ERROR_NO_EXIT YES\n", ""), row.ocd, row.regs)
    elf = t.program(row.prog)
    r = t.driver_rig(tmp_path, row, elf)
    assert r.drv.wait_output("SUCCESS to Trigger this Core", 30), r.drv.output()[-3000:]
    r.elf = elf
    yield r
    r.stop()


def connected(r, tmp_path):
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    g = gdb_mi.Gdb(r.elf, cwd=tmp_path)
    out = g.cli(f"target remote 127.0.0.1:{r.port}")
    assert "Remote debugging using" in out, out + r.drv.output()[-2000:]
    return g


FAULTS = [(core, how, running) for core in CORES for how in ("kill", "unplug")
          for running in (False, True)]


@pytest.mark.parametrize("rig,how,running", FAULTS, indirect=["rig"],
                         ids=[f"{c}-{h}-{'running' if r else 'stopped'}" for c, h, r in FAULTS])
def test_lost_probe_ends_the_driver(rig, tmp_path, how, running):
    g = connected(rig, tmp_path)
    try:
        g.cli("load")
        g.cli("break leaf")
        out = g.cli("continue")
        assert "leaf (x=1)" in out, out + rig.drv.output()[-2000:]
        if running:
            g.cli("delete")
            g.cli("continue &", wait_stop=False)  # the driver polls the running core
        if how == "kill":
            rig.sim.p.send_signal(signal.SIGKILL)
        else:
            rig.sim.signal(signal.SIGUSR2)
        if not running:
            g.cli("x/4x $sp", timeout=FAULT_WAIT)  # the next request reaches the link
        code = rig.drv.wait_exit(timeout=FAULT_WAIT)
    finally:
        g.close()
    out = rig.drv.output()
    assert LOST.search(out), out[-2000:]
    assert code == EXIT_FATAL, (code, out[-2000:])
    if how == "unplug":
        assert rig.sim.p.poll() is None, "an unplugged probe stays powered"


@pytest.mark.parametrize("rig", list(CORES), indirect=True)
def test_client_vanishing_mid_packet_leaves_the_driver_serving(rig, tmp_path):
    drv = rig.drv
    c = Client(rig.port)
    assert c.request("qSupported:multiprocess+").count(b"PacketSize=") == 1, drv.output()[-2000:]
    c.send(b"$m20000000,4#")  # no checksum
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")
    c.close()  # a reset, as from a client that was killed
    # A large packet cut in its middle.
    c = Client(rig.port)
    c.send(packet("X20010000,100:" + "a" * 256)[:120])
    c.close()
    # The next client is served: a whole gdb session to a breakpoint.
    g = connected(rig, tmp_path)
    try:
        g.cli("load")
        g.cli("break leaf")
        out = g.cli("continue")
        assert "leaf (x=1)" in out, out + drv.output()[-2000:]
        out = g.cli("detach")
        assert "detached" in out.lower(), out
    finally:
        g.close()
    assert drv.alive(), drv.output()[-2000:]


@pytest.mark.parametrize("core", list(CORES))
def test_qcrc_of_a_long_range_and_of_any_length_is_answered(tmp_path, core):
    """A qCRC is read a run of pieces at a time (short pieces here, so that 36 KB take several
    runs) and answers the CRC of what is in memory; a length no buffer could hold (4 GB) is
    answered at once, as a read of nothing and zeros, and the driver serves on."""
    row = ROWS[core]
    r = t.driver_rig(tmp_path, row, t.program(row.prog), extra="DBG_WRITE_MEMORY_SIZE 100\n")
    try:
        assert r.drv.wait_output("SUCCESS to Trigger this Core", 30), r.drv.output()[-3000:]
        data = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(0x9003))
        with Client(r.port) as c:
            for at in range(0, len(data), 0x800):
                piece = data[at:at + 0x800].hex()
                assert c.request(f"M{t.MT_BASE + at:x},{len(piece) // 2:x}:{piece}") == b"OK"
            got = c.request(f"qCRC:{t.MT_BASE:x},{len(data):x}")
            assert got == b"C%08x" % gdb_crc(data), r.drv.output()[-2000:]
            assert re.fullmatch(rb"C[0-9a-f]{8}", c.request("qCRC:20000000,ffffffff", timeout=10))
            assert c.request(f"m{t.MT_BASE:x},4") == data[:4].hex().encode()
        assert r.drv.alive(), r.drv.output()[-2000:]
    finally:
        r.stop()
