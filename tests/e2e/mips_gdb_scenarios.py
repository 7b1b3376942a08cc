"""The GDB sessions a user runs against probesim's MIPS 24K through the driver, checked on
GDB's own output. One probesim and one driver per link and byte order serve every session of
the module in turn (each session a new gdb-multiarch), so that the sessions also show that the
driver serves the next client after a detach and after a kill. Imported by the test files of
each link."""
import os
import re

import pytest

import gdb_mi
import mips_session

pytestmark = pytest.mark.skipif(
    not mips_session.PROBESIM or not gdb_mi.GDB
    or not os.path.exists(mips_session.program("demo", "be")),
    reason="probesim, gdb-multiarch and the MIPS test programs are needed")

SRC = "demo.c"


def line_of(text):
    """The line number of the demo program's line that holds `text`."""
    path = os.path.join(mips_session.FIXTURES, "mips", SRC)
    with open(path) as f:
        for n, line in enumerate(f, 1):
            if text in line:
                return n
    raise AssertionError(text)


class Board:
    """probesim and the driver of one configuration, and the sessions run on them."""

    def __init__(self, tmp, link, endian):
        self.endian = endian
        self.elf = mips_session.program("demo", endian)
        self.rig = mips_session.MipsRig(tmp, link, endian, elf=self.elf)
        self.tmp = tmp

    def session(self, load=True):
        """A new gdb-multiarch, connected, with the program loaded (and the pc at its entry)."""
        g = gdb_mi.Gdb(self.elf, cwd=self.tmp)
        out = g.cli(self.rig.target())
        assert "Remote debugging using" in out, out + self.rig.drv.output()[-2000:]
        if load:
            out = g.cli("load")
            assert "Start address 0x80002000" in out, out
        return g

    def end(self, g):
        out = g.cli("detach")
        g.close()
        assert "detached" in out, out
        connects = self.rig.drv.output().count("Server get connection from")
        return connects

    def stop(self):
        self.rig.stop()


def board_fixture(link, endian):
    @pytest.fixture(scope="module")
    def board(tmp_path_factory):
        b = Board(tmp_path_factory.mktemp(f"{link}-{endian}"), link, endian)
        yield b
        b.stop()

    return board


def run(g, *cmds):
    return "".join(g.cli(c) for c in cmds)


def check_frames_finish_and_locals(board):
    g = board.session()
    try:
        out = run(g, "break square", "continue")
        assert re.search(r"Breakpoint 1, square \(x=1\) at .*demo\.c:\d+", out), out
        out = g.cli("backtrace")
        frames = re.findall(r"^#(\d)\s+(?:0x[0-9a-f]+ in )?(\w+) \(([^)]*)\)", out, re.M)
        assert [f[1] for f in frames] == ["square", "leaf", "middle", "outer", "main"], out
        assert frames[1][2] == "depth=1" and frames[2][2] == "n=0" and frames[3][2] == "n=0"
        out = g.cli("finish")
        assert "Run till exit from #0  square (x=1)" in out, out
        assert re.search(r"Value returned is \$\d+ = 1$", out, re.M), out
        # Back in leaf, the returned value is stored into its local on the next line.
        out = run(g, "next", "info locals")
        assert re.search(r"^sq = 1$", out, re.M), out
        out = g.cli("info frame")
        assert re.search(r"Stack level 0, frame at 0x8003ff[0-9a-f]{2}:", out), out
        assert re.search(r"pc = 0x800020[0-9a-f]{2} in leaf \(.*demo\.c:\d+\); saved pc = "
                         r"0x800020[0-9a-f]{2}", out), out
        assert "caller of frame" not in out and "called by frame at" in out, out
        assert re.search(r"ra at 0x8003ff[0-9a-f]{2}", out), out
        # The second call: the hit count and the argument of the next round.
        out = g.cli("continue")
        assert "square (x=2)" in out, out
        out = g.cli("info breakpoints")
        assert "breakpoint already hit 2 times" in out, out
        out = g.cli("print total")
        assert re.search(r"\$\d+ = 4$", out, re.M), out
    finally:
        board.end(g)


def check_until_and_string(board):
    g = board.session()
    try:
        loop = line_of("sum += outer(i);")
        after = line_of("total = sum * 10;")
        out = run(g, f"break {loop}", "continue")
        assert f"demo.c:{loop}" in out, out
        out = run(g, "delete", "next")
        # until at the end of the loop body runs the remaining rounds and stops past the loop.
        for _ in range(4):
            if re.search(rf"^{after}\s", out, re.M):
                break
            out = g.cli("until")
        assert re.search(rf"^{after}\s", out, re.M), out
        out = run(g, "print sum", "print i")
        assert re.search(r"\$\d+ = 34$", out, re.M), out  # 4 + 10 + 20
        out = g.cli("x/s greeting")
        assert re.search(r'0x800022[0-9a-f]{2} <greeting>:\s+"hello from the MIPS target"',
                         out), out
        out = g.cli("x/s &line")
        assert "hello from the MIPS target\\n" in out, out
    finally:
        board.end(g)


def check_watchpoint_values(board):
    g = board.session()
    try:
        # The start-up code clears the word that the last session left at 340; a store of the
        # same value is no change for GDB.
        run(g, "set var total = 0")
        out = g.cli("watch total")
        assert re.search(r"Hardware watchpoint \d+: total", out), out
        for old, new in ((0, 4), (4, 14), (14, 34), (34, 340)):
            out = g.cli("continue")
            assert f"Old value = {old}\nNew value = {new}\n" in out, out
        out = g.cli("info watchpoints")
        assert "breakpoint already hit 4 times" in out, out
    finally:
        board.end(g)


def check_file_io_and_break_in(board):
    g = board.session()
    try:
        g.cli("continue &", wait_stop=False)
        out = g.wait_output("hello from the MIPS target\n")
        assert "hello from the MIPS target" in out
        out = g.interrupt()
        assert "Program received signal SIGINT, Interrupt." in out, out
        assert re.search(r"main \(\) at .*demo\.c:\d+", out), out
        out = run(g, "print written", "print ticks > 0")
        assert re.search(r"\$1 = 27$", out, re.M), out
        assert re.search(r"\$2 = 1$", out, re.M), out
    finally:
        board.end(g)


def check_second_client_after_detach(board):
    before = board.rig.drv.output().count("Server get connection from")
    g = board.session()
    out = run(g, "break outer", "continue")
    assert "Breakpoint 1, outer (n=0)" in out, out
    board.end(g)
    assert board.rig.drv.wait_output("Client distached from remote system.",
                                     count=1), board.rig.drv.output()[-2000:]
    # The next client finds the core where the first left it running and stops it.
    g = board.session(load=False)
    try:
        out = g.cli("print $pc")
        assert re.search(r"\$1 = \(void \(\*\)\(\)\) 0x800", out), out
        out = run(g, "load", "break square", "continue")
        assert "square (x=1)" in out, out
    finally:
        board.end(g)
    assert board.rig.drv.output().count("Server get connection from") == before + 2


def check_kill_then_new_session(board):
    g = board.session()
    out = run(g, "break middle", "continue")
    assert "middle (n=0)" in out, out
    out = g.cli("kill")
    assert "[Inferior 1 (Remote target) killed]" in out, out
    assert board.rig.drv.wait_output("Please reconnect to ZOR Probe...", count=1)
    # Without "run": a new target remote in the same gdb (which keeps its breakpoints).
    g.cli("delete")
    out = g.cli(board.rig.target())
    assert "Remote debugging using" in out, out
    out = run(g, "load", "break square", "continue", "print x")
    assert "square (x=1)" in out and re.search(r"\$\d+ = 1$", out, re.M), out
    board.end(g)


CHECKS = [check_frames_finish_and_locals, check_until_and_string, check_watchpoint_values,
          check_file_io_and_break_in, check_second_client_after_detach,
          check_kill_then_new_session]
