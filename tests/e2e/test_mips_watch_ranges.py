"""gdb-multiarch watching data longer than a word on probesim's MIPS core through the driver:
a 24-byte record at 8 mod 32, 8 bytes at 4 mod 8, 12 bytes at 4 mod 16 and 16 bytes at 8 mod 16.
One hardware watchpoint on the whole object stops at every write of each of its fields, on both
byte orders and both links."""
import os
import re
import subprocess

import pytest

import gdb_mi
import mips_session

# watched expression, the fields' values as gdb prints the object after each write
CASES = {
    "area.rec": ["{a = 1, b = 0, c = 0, d = 0, e = 0, f = 0}",
                 "{a = 1, b = 2, c = 0, d = 0, e = 0, f = 0}",
                 "{a = 1, b = 2, c = 3, d = 0, e = 0, f = 0}",
                 "{a = 1, b = 2, c = 3, d = 4, e = 0, f = 0}",
                 "{a = 1, b = 2, c = 3, d = 4, e = 5, f = 0}",
                 "{a = 1, b = 2, c = 3, d = 4, e = 5, f = 6}"],
    "pairs.pair": ["{16, 0}", "{16, 17}"],
    "tris.tri": ["{32, 0, 0}", "{32, 33, 0}", "{32, 33, 34}"],
    "quads.quad": ["{48, 0, 0, 0}", "{48, 49, 0, 0}", "{48, 49, 50, 0}", "{48, 49, 50, 51}"],
}


def need_peers():
    assert mips_session.PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    elf = mips_session.program("watch", "be")
    assert os.path.exists(elf), f"the MIPS test program {elf} is not built"


@pytest.mark.parametrize("link,endian", [("pty", "be"), ("ethernet", "le")])
def test_a_watch_on_a_whole_object_stops_at_every_field_write(tmp_path, link, endian):
    need_peers()
    elf = mips_session.program("watch", endian)
    rig = mips_session.MipsRig(tmp_path, link, endian)
    try:
        for expr, values in CASES.items():
            cmds = [rig.target(), "load", f"watch {expr}"] + ["continue"] * len(values)
            cmds += ["info watchpoints"]
            args = ["gdb-multiarch", "-nx", "-batch", "-ex", "set remotetimeout 10"]
            for c in cmds:
                args += ["-ex", c]
            r = subprocess.run(args + [elf], capture_output=True, text=True, timeout=120,
                               cwd=tmp_path)
            out = r.stdout + r.stderr
            assert re.search(rf"Hardware watchpoint 1: {re.escape(expr)}", out), out
            news = re.findall(r"^New value = (.*)$", out, re.M)
            assert news == values, f"{expr}: {out}"
            assert f"breakpoint already hit {len(values)} time" in out, out
    finally:
        rig.stop()
