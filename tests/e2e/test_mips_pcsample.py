"""PC sampling end to end: a slot with "PCSAMPLE_ENABLE" leaves probesim's MIPS core running its
program. gdb-multiarch connects to it and detaches without the client being dropped; then a raw
remote-protocol client stops the core, starts sampling with the vendor packets, collects a
buffer and stops sampling, and every PC in the sample file lies in the program's text."""
import os
import re
import shutil
import subprocess

import pytest

from gdb_driver import Client
from test_mips_gdb_queries import GDB, XML, run_gdb
from test_mips_regs_run import NM, PROBESIM, PROGRAMS, Rig, rigs  # noqa: F401

READELF = shutil.which("mips-linux-gnu-readelf")
pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not GDB or not READELF
    or not os.path.exists(os.path.join(PROGRAMS, "spin-be.elf")),
    reason="probesim, gdb-multiarch, binutils for MIPS and the MIPS test programs are needed")


def text_section(elf):
    out = subprocess.run([READELF, "-S", "-W", elf], capture_output=True, text=True,
                         check=True).stdout
    m = re.search(r"\]\s+\.text\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", out)
    assert m, out
    start = int(m.group(1), 16)
    return start, start + int(m.group(2), 16)


@pytest.mark.parametrize("link", ["pty", "ethernet"])
def test_sampled_pcs_lie_in_the_running_programs_text(tmp_path, rigs, link):
    shutil.copytree(XML, tmp_path / "XML")
    r = Rig(tmp_path, link, "spin", "be", connect=False,
            extra=("LOAD_XML_EN YES", "PCSAMPLE_ENABLE", "PCSAMPLE_FILE_NAME pcs.txt"))
    rigs.append(r)
    out = run_gdb(r, "info registers pc", "maint packet ?")
    assert 'received: "S05"' in out, out
    assert "[Inferior 1 (Remote target) detached]" in out, out
    assert "Remote connection closed" not in out, out
    drv = r.drv.output()
    assert "Read all register error" not in drv and "Dead target" not in drv, drv

    lo, hi = text_section(r.elf)
    r.client = Client(r.port)
    # The core ran on while gdb was connected: a break-in stops it inside the program.
    r.client.send(b"\x03")
    stop = r.client.read_reply().decode()
    assert stop.startswith("T02"), stop
    assert lo <= r.pc() < hi, hex(r.pc())
    assert r.req("QQuenlor.pcsample.c") == "OK"
    assert r.req("qQuenlor.pcsample") == "OK"
    assert r.req("QQuenlor.pcsample.stop") == "OK"

    lines = (tmp_path / "pcs.txt").read_text().splitlines()
    assert lines[0] + "\n" == "Num\t\t\t\t\t  PC\t\t\t\t\t          ASID\t\t\t\t\tTC\n"
    # A line: number, "0x" and the PC padded to eight places, ASID, TC.
    rows = [[f.strip() for f in l.split("\t\t\t")] for l in lines[1:]]
    assert len(rows) >= 8192 and len(rows) % 8192 == 0, len(rows)
    assert [int(f[0]) for f in rows] == list(range(1, len(rows) + 1))
    pcs = [int(f[1].replace(" ", ""), 16) for f in rows]
    # A core slowed down (a sanitiser build) may not fill the probe's buffer before the
    # collection stops it: the rest of the buffer reads as zero words, which no core fetched.
    taken = [pc for pc in pcs if pc != 0]
    assert len(taken) > 100, len(taken)
    outside = sorted({hex(pc) for pc in taken if not lo <= pc < hi})
    assert not outside, (hex(lo), hex(hi), outside[:10])
    assert len(set(taken)) > 1  # the program moved between the samples
