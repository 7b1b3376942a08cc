"""GDB sessions over the USB 2.0 link of the Windows build: the driver under wine with IF_TYPE
USB20, its USB device the network stand-in that carries every transfer to the host build's
probesim (`--usb20`), and the native gdb-multiarch on the driver's GDB port. The same sessions
as over the CH341 and Ethernet links, then a download checked with compare-sections and memory
written and read back through gdb."""
import re

import pytest

from mips_gdb_scenarios import CHECKS, board_fixture, run
from mips_gdb_scenarios import pytestmark as needs_peers

pytestmark = [needs_peers, pytest.mark.windows_only]

board = board_fixture("usb20", "le")


@pytest.mark.parametrize("check", CHECKS, ids=[c.__name__[6:] for c in CHECKS])
def test_session(board, check):
    check(board)


def test_load_compare_sections_and_memory(board):
    g = board.session()
    try:
        out = g.cli("compare-sections")
        assert "matched" in out and "MIS-MATCHED" not in out, out
        out = run(g, "set {unsigned int}0x80010000 = 0x12345678",
                  "set {unsigned char}0x80010005 = 0xab", "x/2xw 0x80010000")
        assert re.search(r"0x80010000:\s+0x12345678\s+0x0000ab00", out), out
        out = run(g, "break leaf", "continue", "step")
        assert re.search(r"square \(x=1\) at .*demo\.c:\d+", out), out
    finally:
        board.end(g)
    # Every transfer of the session went over the USB 2.0 link.
    assert "5 EndPoint On USB Device 0!" in board.rig.drv.output()
