"""gdb-multiarch writing and reading short runs of bytes at every offset in a word of probesim's
RAM through the driver's ARM back-ends over the CH341 pty link: heads of one, two and three
bytes, tails, runs across a word, as "X" and as "M" packets, each read back whole and on its
own. The Cortex-M4 with and without halfword writes and byte reads, the Cortex-A9 through the
core (with and without byte reads) and through its AHB-AP. The RAM must hold exactly the bytes
written, and every read must give them back."""
import re

import pytest

import gdb_mi
from test_arm_a_gdb_session import program as a_program
from test_arm_m_openocd import program as m_program
from test_mips_bringup import PROBESIM, Rig
from test_mips_bringup import rigs  # noqa: F401

BASE = 0x20010100
WORDS = [0x44332211, 0x88776655, 0xCCBBAA99, 0x00FFEEDD, 0x13579BDF, 0x2468ACE0]

# (offset from BASE, bytes): every head length at every offset, tails after whole words, and a
# run that is all three.
WRITES = [
    (1, [0xA1, 0xA2, 0xA3]),
    (6, [0xB1, 0xB2]),
    (8, [0xC1, 0xC2, 0xC3]),
    (15, [0xD1]),
    (13, [0xE1, 0xE2]),
    (2, [0xF1]),
    (17, [0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37]),
    (10, [0x41, 0x42, 0x43, 0x44, 0x45, 0x46]),
    (3, [0x51, 0x52]),
]

# name, probesim target, program, PROCESSOR word, more configuration lines
SLOTS = [
    ("m4", "system=m,core=m4", "m:breaks", "CORTEX-M4", ""),
    ("m4-halfwords", "system=m,core=m4", "m:breaks", "CORTEX-M4",
     "CM_HW_WRITE YES\nBYTE_HW_READ_ENABLE YES\n"),
    ("a9-core", "system=a7,core=a9,sysregs=keep", "a:breaks_arm", "CORTEX-A9",
     "BIG_ENDIAN NO\nERROR_NO_EXIT YES\n"),
    ("a9-core-bytes", "system=a7,core=a9,sysregs=keep", "a:breaks_arm", "CORTEX-A9",
     "BIG_ENDIAN NO\nERROR_NO_EXIT YES\nBYTE_HW_READ_ENABLE YES\n"),
    ("a9-ahb", "system=a7,core=a9,sysregs=keep", "a:breaks_arm", "CORTEX-A9",
     "BIG_ENDIAN NO\nERROR_NO_EXIT YES\nARM_AHB_BUS_ENABLE YES\n"),
]


def read_bytes(g, addr, n):
    out = g.cli(f"x/{n}xb {addr:#x}")
    got = [int(v, 16) for v in re.findall(r"\b0x([0-9a-f]{2})\b", out)]
    assert len(got) == n, out
    return got


@pytest.mark.parametrize("name,spec,prog,processor,extra", SLOTS, ids=[s[0] for s in SLOTS])
def test_odd_bytes_land_in_place(tmp_path, rigs, name, spec, prog, processor, extra):
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    kind, base = prog.split(":")
    elf = m_program(base) if kind == "m" else a_program(base)
    r = Rig(tmp_path, gen="0x30", chain="armdp", target=f"0:arm,{spec},elf={elf}",
            processor=processor, extra="TCK_FREQUENCY 2M\n" + extra)
    rigs.append(r)
    r.start(wait=False)
    assert r.drv.wait_output("SUCCESS to Trigger this Core", 30), r.drv.output()
    try:
        with gdb_mi.Gdb(elf, cwd=tmp_path) as g:
            out = g.cli(f"target remote 127.0.0.1:{r.port}")
            assert "Remote debugging using" in out, out + r.drv.output()[-3000:]
            for packet in ("X", "M"):
                if packet == "M":
                    g.cli("set remote binary-download-packet off")
                words = ", ".join(f"{w:#x}" for w in WORDS)
                g.cli(f"set {{int[{len(WORDS)}]}}{BASE:#x} = {{{words}}}")
                model = []
                for w in WORDS:
                    model += [(w >> (8 * i)) & 0xFF for i in range(4)]
                assert read_bytes(g, BASE, len(model)) == model, packet
                for off, data in WRITES:
                    values = ", ".join(f"{b:#x}" for b in data)
                    g.cli(f"set {{unsigned char[{len(data)}]}}{BASE + off:#x} = {{{values}}}")
                    model[off:off + len(data)] = data
                    what = f"{packet} of {len(data)} at +{off}"
                    assert read_bytes(g, BASE + off, len(data)) == data, what
                    assert read_bytes(g, BASE, len(model)) == model, what
    except Exception:
        print("---- driver ----\n" + r.drv.output()[-4000:])  # shown with the failure
        raise
