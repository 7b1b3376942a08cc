"""The console's run commands on ARM slots end to end: probesim runs the breakpoint program on a
Cortex-M4 and on a Cortex-A9 (ARM state), the real driver serves it over the CH341 pty link with
slot 0 as the console at a pseudo-terminal (tests/e2e/console_pty.py). "stop" halts the core
and shows where, "mw" halts a running core before it reads ("md" waits for a stopped core), the
prompt's poll shows the stop of a core that ran into its BKPT, "rp" resets the core and leaves
it halted. With two debug ports on the chain (a Cortex-M4 and a Cortex-A9, a slot each): the
console moves to the other slot and back ("config"), and after a GDB client's continue on the
other slot the console, moved there, reports the stop that core made meanwhile."""
import os
import re
import shutil
import subprocess

import pytest

from console_pty import ProbesimConsole
from gdb_driver import Client, packet

PROGRAMS = os.path.join(os.environ.get("ZOR_BUILD_DIR", ""), "fixtures")
NM = shutil.which("arm-none-eabi-nm") or shutil.which("arm-linux-gnueabihf-nm")
BANNER = "SUCCESS to Trigger this Core"

# name, probesim target, program, PROCESSOR word, the poll's stop lines, the directory's
# address and first word
CORES = [
    ("m4", "system=m,core=m4", "arm-m/breaks.elf", "CM4",
     ["The CM4 halted!", "Cortex-M BKPT instruction executed or breakpoint match in FPB!"],
     0x40, "4d50524f"),
    ("a9", "system=a7,core=a9", "arm-a/breaks_arm.elf", "CORTEX-A9",
     ["BKPT debug event!", "ARM state!"], 0x20000040, "41524d41"),
]


def symbols(elf):
    assert NM, "arm-none-eabi-nm (binutils-arm-none-eabi) is not installed"
    out = subprocess.run([NM, elf], check=True, capture_output=True, text=True).stdout
    return {w[2]: int(w[0], 16) for w in (line.split() for line in out.splitlines()) if len(w) == 3}


def program(path):
    elf = os.path.join(PROGRAMS, path)
    assert os.path.exists(elf), f"{elf} is not built (the ARM cross compilers are missing)"
    return elf


def pc_of(out):
    m = re.search(r"register \$15: +([0-9A-Fa-f]{8})", out)
    assert m, out
    return int(m.group(1), 16)


def console(tmp_path, spec, elf, processor, slots=1):
    lines = [f"PROCESSOR {processor}", "ERROR_NO_EXIT YES", "TCK_FREQUENCY 2M"]
    c = ProbesimConsole(tmp_path, ["--gen", "0x30", "--chain", "armdp", "--target",
                                   f"0:arm,{spec},elf={elf}"], [lines] * slots)
    c.start()
    return c


@pytest.mark.parametrize("name,spec,prog,processor,stop_lines,directory,magic", CORES,
                         ids=[c[0] for c in CORES])
def test_stop_md_mw_poll_and_rp(tmp_path, name, spec, prog, processor, stop_lines, directory,
                                magic):
    elf = program(prog)
    sym = symbols(elf)
    trap = sym.get("bkpt_site", sym.get("trap_site"))
    c = console(tmp_path, spec, elf, processor)
    try:
        assert BANNER in c.output(), c.output()
        out = c.typed_and_answered("stop", "Stop at Address: 0x")
        assert "Back to debug mode ..." in out, out
        at = int(re.search(r"Stop at Address: 0x([0-9a-f]+)!", out).group(1), 16)
        assert pc_of(c.typed_and_answered("md .pc", "register $15:")) == at
        assert f"{directory:08x}: {magic}" in c.typed_and_answered(f"mw {directory:x}", magic)

        # Running: "mw" halts the core first, then reads.
        assert "Run ..." in c.typed_and_answered("g", "Run ...")
        out = c.typed_and_answered(f"mw {sym['counter']:x}", f"{sym['counter']:08x}: ")
        assert "halted!" in out, out
        # A register read on a running core halts it as well ("md" waits for a stopped core).
        c.typed_and_answered("g", "Run ...")
        # (waits for the message itself: the prompt after "g" can still be on its way)
        c.typed_and_answered("md .pc", "CPU in free run status")
        out = c.typed_and_answered("mw .pc", "register $15:")
        assert "halted!" in out and "CPU in free run status" not in out, out

        # The program runs into its BKPT: the prompt's poll shows the stop by itself.
        c.typed_and_answered(f"ew {sym['stop_here']:x} 1", "write value 0x00000001")
        before, seen = len(c.output()), [c.output().count(line) for line in stop_lines]
        c.type("g\n")
        for line, n in zip(stop_lines, seen):
            assert c.wait_output(line, count=n + 1), c.output()[before:]
        assert pc_of(c.typed_and_answered("md .pc", "register $15:")) == trap

        # "rp": core and system reset, the unit brought up again, the core left halted.
        out = c.typed_and_answered("rp", BANNER)
        assert "Reset target processor!" in out and "not in this build" not in out, out
        out = c.typed_and_answered("md .pc", "register $15:")
        assert "error" not in out.lower(), out
        if name == "m4":
            assert "system reset-halted" in c.output(), c.output()[-2000:]
            assert pc_of(out) == sym["reset_handler"] & ~1
        assert "Stop at Address: 0x" in c.typed_and_answered("stop", "Stop at Address: 0x")
        assert c.alive()
    finally:
        c.stop()


@pytest.mark.parametrize("first,second", [(0, 1), (1, 0)], ids=["m4-then-a9", "a9-then-m4"])
def test_select_the_slot_and_poll_after_a_clients_continue(tmp_path, first, second):
    """Two debug ports on the chain, one core each: slot 0 (the console) on the first, slot 1 (a
    GDB slot) on the second."""
    cores = [CORES[first], CORES[second]]
    elfs = [program(core[2]) for core in cores]
    sym = symbols(elfs[1])
    trap = sym.get("bkpt_site", sym.get("trap_site"))
    sim_args = ["--gen", "0x30", "--chain", "armdp,armdp"]
    slots = []
    for tap, (core, elf) in enumerate(zip(cores, elfs)):
        sim_args += ["--target", f"{tap}:arm,{core[1]},elf={elf}"]
        slots.append([f"PROCESSOR {core[3]}", "ERROR_NO_EXIT YES", "TCK_FREQUENCY 2M",
                      f"ACC_JTAG_TAP_NUM {tap + 1}"])
    c = ProbesimConsole(tmp_path, sim_args, slots)
    c.start()
    try:
        # Both slots were brought up at the start (the bring-up on a first selection is the unit
        # tests'); the console goes to slot 1, reaches its core, and comes back.
        banners = c.output().count(BANNER)
        assert banners == 2, c.output()
        c.typed_and_answered("config 1", "\n>")
        out = c.typed_and_answered(f"mw {cores[1][5]:x}", cores[1][6])
        assert f"{cores[1][5]:08x}: {cores[1][6]}" in out, out
        c.typed_and_answered("config 0", "\n>")
        out = c.typed_and_answered(f"mw {cores[0][5]:x}", cores[0][6])
        assert f"{cores[0][5]:08x}: {cores[0][6]}" in out, out
        assert c.output().count(BANNER) == banners

        # A client of slot 1 runs the program past its start-up code (which clears the flag),
        # breaks in, sets the flag, continues and leaves at once (the continue and the end of
        # the connection arrive together): the core runs into its BKPT with no client there.
        client = Client(c.ports[1])
        try:
            assert client.request(b"?").startswith((b"S", b"T"))
            client.send(packet(b"c"))
            assert client.read_bytes(1) == b"+"
            client.send(b"\x03")
            reply = client.read_reply()
            while not reply.startswith(b"T"):  # what went before the stop reply
                reply = client.read_reply()
            client.send(b"+")
            assert client.request(f"M{sym['stop_here']:x},4:01000000".encode()) == b"OK"
            client.send(packet(b"c"))
        finally:
            client.close()
        assert c.wait_output("Please reconnect to ZOR Probe..."), c.output()[-2000:]
        banners = c.output().count(BANNER)  # the client's connection brought slot 1 up again

        # The console moved to slot 1 polls the core the client left running and shows its stop.
        before = len(c.output())
        seen = [c.output().count(line) for line in cores[1][4]]
        c.type("config 1\n")
        for line, n in zip(cores[1][4], seen):
            assert c.wait_output(line, count=n + 1), c.output()[before:]
        assert c.output().count(BANNER) == banners  # no second bring-up
        assert pc_of(c.typed_and_answered("md .pc", "register $15:")) == trap
        # The first core was left alone: slot 0 reads it as before.
        c.typed_and_answered("config 0", "\n>")
        assert cores[0][6] in c.typed_and_answered(f"mw {cores[0][5]:x}", cores[0][6])
        assert c.alive()
    finally:
        c.stop()
