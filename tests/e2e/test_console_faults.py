"""Faults of the console found by driving it as a user would, on a pseudo-terminal beside a GDB
slot, against probesim's MIPS 24K: reads in fast scripts that must see the script's earlier
writes, runaway scripts and counted commands ended by a key, pcsample_start leaving the target
as it found it, a dump of unreadable memory, and register reads on a running core."""
import os
import time

import pytest

from gdb_driver import Client, REPLY_TIMEOUT
from test_console_target import ConsoleRig, NM, PROBESIM, PROGRAMS

pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not os.path.exists(os.path.join(PROGRAMS, "breaks-be.elf")),
    reason="probesim and the MIPS test programs are built for the host only")

POINTER_SCRIPT = (
    "ew 80000000 80000010\n"
    "ew 80000010 cafe\n"
    "ew $p = 80000000\n"
    "ew 80000030 @@$p\n"
    "ew $q = 80000040\n"
    "ew @$q @@$p\n"
    "ew 80000050 @@$p + 4\n"
    "dv \"through p: %x\\n\" @@$p\n"
    "ew 80000060 @(80000010)\n")


@pytest.mark.parametrize("fast", [False, True], ids=["plain", "fast"])
def test_reads_in_a_script_see_its_earlier_writes(tmp_path, fast):
    rig = ConsoleRig(tmp_path, extra_lines=["FAST_SCRIPT_ENABLE"] if fast else [])
    try:
        (tmp_path / "ptr.cmd").write_text(POINTER_SCRIPT)
        out = rig.run("exec ptr.cmd", "through p: ")
        assert "through p: 80000010\n" in out, out
        want = {0x80000030: 0x80000010, 0x80000040: 0x80000010, 0x80000050: 0x80000014,
                0x80000060: 0xCAFE}
        for addr, value in want.items():
            out = rig.run(f"mw {addr:x}", f"{addr:08x}: ")
            assert f"{addr:08x}: {value:08x} \n" in out, out
    finally:
        rig.stop()
