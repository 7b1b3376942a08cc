"""gdb-multiarch's "maint packet" against the driver and probesim's MIPS core: the PDtrace
packets ("QQuenlor.pdt." and "qQuenlor.pdt.") against probesim's trace registers and capture
buffer. An empty reply (the vendor family not handing these words to the capture control)
fails the case."""
import os
import re

import pytest

from test_mips_gdb_queries import GDB, gdb_rig, run_gdb
from test_mips_regs_run import NM, PROBESIM, PROGRAMS, rigs  # noqa: F401

pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not GDB
    or not os.path.exists(os.path.join(PROGRAMS, "spin-be.elf")),
    reason="probesim, gdb-multiarch and the MIPS test programs are needed")


def replies(out):
    return re.findall(r'received: "([^"]*)"', out)


@pytest.mark.parametrize("link", ["pty", "ethernet"])
def test_pdtrace_packets(tmp_path, rigs, link):
    r = gdb_rig(tmp_path, link, "be", program="spin")
    rigs.append(r)
    out = run_gdb(r, "maint packet QQuenlor.pdt.rms,0",
                  "maint packet QQuenlor.pdt.rms,4000000",
                  "maint packet qQuenlor.pdt.rms",
                  "maint packet QQuenlor.pdt.sta",
                  "maint packet QQuenlor.pdt.sto",
                  "maint packet qQuenlor.pdt.rmr,0,10",
                  "maint packet qQuenlor.pdt.rmr,0,ea61",
                  "maint packet qQuenlor.pdt.rmr,0,ea60")
    got = replies(out)
    assert len(got) == 8, out
    assert got[0] != "", "the vendor family answers the PDtrace words with the empty reply"
    assert got[0] == "E05", out
    assert got[1] == "OK", out
    # The size asked for is kept; the code written is the 62 MB one.
    assert got[2] == ("0" if link == "pty" else "04000000"), out
    assert "Set buffer size: 0x062 MB!" in r.drv.output(), r.drv.output()
    assert got[3] == "OK" and got[4] == "OK", out
    # The capture: the running program's taken branches, header nibble 1 in every trace word.
    assert re.fullmatch(r"[0-9a-f]{32}", got[5]), out
    assert int(got[5][0:8], 16) & 0xF == 1, out
    assert got[6] == "E03", out
    assert len(got[7]) == 120000, out[:400]
