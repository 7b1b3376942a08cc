"""GDB sessions over the CH341 link (probesim on a pseudo-terminal), a little-endian core."""
import pytest

from mips_gdb_scenarios import CHECKS, board_fixture, pytestmark  # noqa: F401

board = board_fixture("pty", "le")


@pytest.mark.parametrize("check", CHECKS, ids=[c.__name__[6:] for c in CHECKS])
def test_session(board, check):
    check(board)
