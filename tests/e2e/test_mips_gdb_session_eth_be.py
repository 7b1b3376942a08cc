"""GDB sessions over the Ethernet link (probesim on a TCP port), a big-endian core."""
import pytest

from mips_gdb_scenarios import CHECKS, board_fixture, pytestmark  # noqa: F401

board = board_fixture("ethernet", "be")


@pytest.mark.parametrize("check", CHECKS, ids=[c.__name__[6:] for c in CHECKS])
def test_session(board, check):
    check(board)
