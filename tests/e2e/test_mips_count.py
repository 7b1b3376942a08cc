"""probesim's CP0 Count as gdb-multiarch sees it through the driver: it goes up while the
program runs (every other instruction, as MIPS32 counts every other cycle), and a value
written by the debugger counts on from there."""
import re
import subprocess

import gdb_mi
import mips_session


def values(out):
    return [int(v) for v in re.findall(r"^\$\d+ = (\d+)$", out, re.M)]


def test_count_moves_while_the_program_runs(tmp_path):
    assert mips_session.PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    elf = mips_session.program("demo", "be")
    rig = mips_session.MipsRig(tmp_path, "pty", "be")
    try:
        cmds = [rig.target(), "load", "break square", "continue", "p/u $count", "continue",
                "p/u $count", "set $count = 65536", "p/u $count", "stepi 20", "p/u $count"]
        args = [gdb_mi.GDB, "-nx", "-batch", "-ex", "set remotetimeout 10"]
        for c in cmds:
            args += ["-ex", c]
        r = subprocess.run(args + [elf], capture_output=True, text=True, timeout=120,
                           cwd=tmp_path)
        out = r.stdout + r.stderr
        v = values(out)
        assert len(v) == 4, out
        first, second, written, stepped = v
        assert 0 < first < second, out
        assert written == 65536, out
        # twenty single steps count on from the written value, about one a step (a step
        # resumes the core and stops it again, which is a cycle or two of its own)
        assert 65536 + 10 <= stepped <= 65536 + 25, out
    finally:
        rig.stop()


def test_the_program_reads_count_as_it_moves(tmp_path):
    assert mips_session.PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    elf = mips_session.program("count", "le")
    rig = mips_session.MipsRig(tmp_path, "ethernet", "le")
    try:
        cmds = [rig.target(), "load", "break exit_break", "continue", "p/u before",
                "p/u after"]
        args = [gdb_mi.GDB, "-nx", "-batch", "-ex", "set remotetimeout 10"]
        for c in cmds:
            args += ["-ex", c]
        r = subprocess.run(args + [elf], capture_output=True, text=True, timeout=120,
                           cwd=tmp_path)
        out = r.stdout + r.stderr
        v = values(out)
        assert len(v) == 2, out
        # a loop of 1000 rounds of several instructions each, between the two reads
        assert v[1] - v[0] >= 1000, out
    finally:
        rig.stop()
