"""The console moving between a MIPS slot and an ARM slot on one JTAG chain ("config"): probesim
runs a MIPS 24K and a Cortex-M4 behind one probe, in either order on the chain, the real driver
serves them over the CH341 pty link with the MIPS slot as the console at a pseudo-terminal
(tests/e2e/console_pty.py) and the ARM slot as a GDB slot. After "config 1" the ARM commands
reach the Cortex-M4 ("stop", "md", "mw"); back on the MIPS slot its memory reads as written;
a remote-protocol client of the ARM slot reads the Cortex-M4 between the console's moves. The
console also moves to the Cortex-M4 while it runs on a slot that does not poll a running core
("PXP_POLLING_DIS"): "stop" halts it there and "mw" reads it."""
import os
import re
import shutil

import pytest

from console_pty import ProbesimConsole
from gdb_driver import Client
from test_arm_console_run import program as arm_program

FIXTURES = os.environ.get("ZOR_FIXTURES", "")
MIPS_PROGRAMS = os.environ.get("ZOR_MIPS_PROGRAMS") or os.path.join(
    os.environ.get("ZOR_BUILD_DIR", ""), "fixtures", "mips")
BANNER = "SUCCESS to Trigger this Core"
# The Cortex-M4 program's directory word at 0x40, and a word the console writes on the MIPS core.
DIRECTORY, MAGIC = 0x40, "4d50524f"
MIPS_ADDR, MIPS_WORD = 0x80000000, 0x13572468

# The chain from TDO: the MIPS TAP first or the ARM debug port first.
CHAINS = [("mips-first", ["mips", "armdp"]), ("arm-first", ["armdp", "mips"])]


def rig(tmp_path, chain, arm_lines=()):
    mips_elf = os.path.join(MIPS_PROGRAMS, "breaks-be.elf")
    assert os.path.exists(mips_elf), f"{mips_elf} is not built (the MIPS cross compiler is missing)"
    arm_elf = arm_program("arm-m/breaks.elf")
    for f in os.listdir(os.path.join(FIXTURES, "fw")):  # the MIPS debug handler
        if f.endswith(".bin"):
            shutil.copy(os.path.join(FIXTURES, "fw", f), tmp_path / f)
    mips_tap, arm_tap = chain.index("mips"), chain.index("armdp")
    sim_args = ["--gen", "0x30", "--chain", ",".join(chain),
                "--target", f"{mips_tap}:mips,elf={mips_elf},endian=be",
                "--target", f"{arm_tap}:arm,system=m,core=m4,elf={arm_elf}"]
    slots = [["PROCESSOR MIPS24K", "ERROR_NO_EXIT YES", "BIG_ENDIAN yes",
              f"ACC_JTAG_TAP_NUM {mips_tap + 1}"],
             ["PROCESSOR CM4", "ERROR_NO_EXIT YES", "TCK_FREQUENCY 2M",
              f"ACC_JTAG_TAP_NUM {arm_tap + 1}", *arm_lines]]
    c = ProbesimConsole(tmp_path, sim_args, slots)
    c.start()
    assert c.output().count(BANNER) == 2, c.output()  # both slots were brought up
    return c


def arm_commands(c):
    """On the ARM slot: "stop" halts the Cortex-M4 and shows where, "md" reads its PC there, "mw"
    its memory."""
    out = c.typed_and_answered("stop", "Stop at Address: 0x")
    assert "Can not read" not in out and "error" not in out.lower(), out
    at = int(re.search(r"Stop at Address: 0x([0-9a-f]+)!", out).group(1), 16)
    out = c.typed_and_answered("md .pc", "register $15:")
    assert int(re.search(r"register \$15: +([0-9A-Fa-f]{8})", out).group(1), 16) == at, out
    out = c.typed_and_answered(f"mw {DIRECTORY:x}", MAGIC)
    assert f"{DIRECTORY:08x}: {MAGIC}" in out, out


def mips_word(c):
    """On the MIPS slot: the word the console wrote reads back."""
    c.typed_and_answered(f"mw {MIPS_ADDR:x}", f"{MIPS_ADDR:08x}: {MIPS_WORD:08x}")


@pytest.mark.parametrize("chain", [c[1] for c in CHAINS], ids=[c[0] for c in CHAINS])
def test_the_console_moves_to_the_arm_slot_and_back(tmp_path, chain):
    c = rig(tmp_path, chain)
    try:
        c.typed_and_answered(f"ew {MIPS_ADDR:x} {MIPS_WORD:x}", f"write value 0x{MIPS_WORD:08x}")
        mips_word(c)
        for _ in range(2):  # there and back twice: each move sets the chain up for its slot
            out = c.typed_and_answered("config 1", "\n>")
            assert "Error" not in out and "TAP Number" not in out, out
            arm_commands(c)
            c.typed_and_answered("config 0", "\n>")
            mips_word(c)
            # A client of the ARM slot, with the console back on the MIPS slot.
            with Client(c.ports[1]) as client:
                assert client.request(b"?").startswith((b"S", b"T"))
                assert client.request(f"m{DIRECTORY:x},4".encode()) == bytes.fromhex(
                    MAGIC)[::-1].hex().encode()
            assert c.wait_output("Please reconnect to ZOR Probe..."), c.output()[-2000:]
        assert c.output().count(BANNER) >= 2 and c.alive()
    finally:
        c.stop()


def test_the_console_moves_to_a_running_arm_core_that_is_not_polled(tmp_path):
    c = rig(tmp_path, ["mips", "armdp"], arm_lines=["PXP_POLLING_DIS"])
    try:
        c.typed_and_answered(f"ew {MIPS_ADDR:x} {MIPS_WORD:x}", f"write value 0x{MIPS_WORD:08x}")
        c.typed_and_answered("config 1", "\n>")
        assert "Run ..." in c.typed_and_answered("g", "Run ...")
        c.typed_and_answered("config 0", "\n>")
        mips_word(c)
        # The Cortex-M4 still runs: the console's commands reach it from the first one on.
        c.typed_and_answered("config 1", "\n>")
        arm_commands(c)
        c.typed_and_answered("config 0", "\n>")
        mips_word(c)
        assert c.alive()
    finally:
        c.stop()
