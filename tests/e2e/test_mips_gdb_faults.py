"""Faults a user meets in a GDB session: probesim killed mid-session and the probe unplugged
(probesim closes its end of the link) end the driver with the lost-probe message and the fatal
status within a few seconds, over the CH341 link and over Ethernet; a GDB client that vanishes
in the middle of a packet leaves the driver serving the next client."""
import re
import signal
import socket

import pytest

from gdb_driver import EXIT_FATAL, Client, packet
from mips_gdb_scenarios import Board, pytestmark  # noqa: F401

# What each link says when the probe is gone.
LOST = {"pty": re.compile(r"Error 5: USB (read|write) count error!"),
        "ethernet": re.compile(r"Ethernet probe lost: ")}
FAULT_WAIT = 10  # seconds: "within a few seconds", with room for a loaded machine


@pytest.fixture
def board(request, tmp_path):
    link, endian = request.param
    b = Board(tmp_path, link, endian)
    yield b
    b.stop()


FAULTS = [(link, endian, how, running)
          for link in ("pty", "ethernet") for endian in ("be",)
          for how in ("kill", "unplug") for running in (False, True)]


@pytest.mark.parametrize(
    "board,how,running", [((l, e), h, r) for l, e, h, r in FAULTS], indirect=["board"],
    ids=[f"{l}-{h}-{'running' if r else 'stopped'}" for l, e, h, r in FAULTS])
def test_lost_probe_ends_the_driver(board, how, running):
    g = board.session()
    try:
        out = g.cli("break square")
        out = g.cli("continue")
        assert "square (x=1)" in out, out
        if running:
            g.cli("delete")
            g.cli("continue &", wait_stop=False)  # the driver polls the running core
        if how == "kill":
            board.rig.kill_sim(signal.SIGKILL)
        else:
            board.rig.unplug()
        if not running:
            g.cli("x/4x $sp", timeout=FAULT_WAIT)  # the next request reaches the link
        code = board.rig.drv.wait_exit(timeout=FAULT_WAIT)
    finally:
        g.close()
    out = board.rig.drv.output()
    assert LOST[board.rig.link].search(out), out[-2000:]
    assert code == EXIT_FATAL, (code, out[-2000:])
    if how == "unplug":
        assert board.rig.sim.poll() is None, "an unplugged probe stays powered"


@pytest.mark.parametrize("board", [("pty", "be"), ("ethernet", "le")], indirect=True)
def test_client_vanishing_mid_packet_leaves_the_driver_serving(board):
    drv = board.rig.drv
    # Half a packet, then the connection is gone.
    c = Client(board.rig.port)
    assert c.request("qSupported:multiprocess+").count(b"PacketSize=") == 1, drv.output()[-2000:]
    c.send(b"$m80002000,4#")  # no checksum
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")
    c.close()  # a reset, as from a client that was killed
    # A large packet cut in its middle.
    c = Client(board.rig.port)
    c.send(packet("X80003000,100:" + "a" * 256)[:120])
    c.close()
    # The next client is served: a full gdb session.
    g = board.session()
    try:
        out = g.cli("break square")
        out = g.cli("continue")
        assert "square (x=1)" in out, out
    finally:
        board.end(g)
    assert drv.alive(), drv.output()[-2000:]
