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


# ---- runaway work ended by a key -------------------------------------------------------------

# How long the test waits for the work to end after the key: a bound, so that a key the console
# misses fails the test rather than hanging it, not a speed check (a loaded machine is slow).
KEY_BOUND = REPLY_TIMEOUT


def key_ends(rig, line, stop_line, gdb_port):
    """Types `line`, lets it run past the console's grace, types a key and checks that the work
    ends with `stop_line` and the prompt, and that a GDB slot is served right after."""
    before = len(rig.output())
    rig.type(line + "\n")
    time.sleep(0.5)  # the work runs on (the test begins after a quarter second)
    assert stop_line not in rig.output()[before:]
    count = rig.output().count(stop_line)
    rig.type("x\n")
    assert rig.wait(stop_line + "\n\n>", KEY_BOUND, count + 1), rig.output()[-600:]
    with Client(gdb_port) as c:
        assert c.request("?", timeout=REPLY_TIMEOUT)[:1] in (b"S", b"T")
    # The console goes on: the key's line ran as no command, the next one runs.
    out = rig.run("mw 80000000", "80000000: ")
    assert "Error 3: unknown command : x !" not in out


@pytest.fixture
def two_slots(tmp_path):
    r = ConsoleRig(tmp_path, extra_lines=["ACC_JTAG_TAP_NUM 1"],
                   second_slot=["ACC_JTAG_TAP_NUM 2"])
    yield r
    r.stop()


def test_a_key_ends_a_goto_loop(two_slots, tmp_path):
    (tmp_path / "loop.cmd").write_text("top:\ngoto top\n")
    key_ends(two_slots, "exec loop.cmd", "Script stopped by a key !", two_slots.gdb_port)


def test_a_key_ends_a_nested_loop_and_its_caller(two_slots, tmp_path):
    (tmp_path / "inner.cmd").write_text("top:\ngoto top\n")
    (tmp_path / "outer.cmd").write_text("exec inner.cmd\ndv \"after inner\\n\"\n")
    key_ends(two_slots, "exec outer.cmd", "Script stopped by a key !", two_slots.gdb_port)
    assert "after inner" not in two_slots.output()


def test_a_key_ends_a_list_of_billions_of_reads(two_slots):
    key_ends(two_slots, "mw 80000000 l 0n99999999999", "Command stopped by a key !",
             two_slots.gdb_port)


def test_a_key_ends_a_script_waiting_on_a_core_that_never_stops(tmp_path):
    rig = ConsoleRig(tmp_path)
    try:
        (tmp_path / "wait.cmd").write_text(f"g ={rig.syms['idle']:x}\nmw 80000000\n")
        key_ends_running(rig, "exec wait.cmd")
    finally:
        rig.stop()


def key_ends_running(rig, line):
    """The one-slot case (a script waits for the core only when no other slot is served): the
    key ends the wait, and the console carries out the next line at once."""
    before = len(rig.output())
    rig.type(line + "\n")
    assert rig.wait("Run ...", REPLY_TIMEOUT), rig.output()[before:]
    time.sleep(0.5)
    stop_line = "Script stopped by a key !"
    assert stop_line not in rig.output()[before:]
    rig.type("x\n")
    assert rig.wait(stop_line + "\n\n>", KEY_BOUND), rig.output()[-600:]
    # The core still runs; "stop" ends the run and the memory read of the script is made.
    rig.run("stop", "Stop at Address: 0x")
    out = rig.run("mw 80000000", "80000000: ")


def test_pcsample_start_ended_by_a_key_leaves_the_target_answering(tmp_path):
    rig = ConsoleRig(tmp_path)
    try:
        rig.run("ew 80000000 12345678", "write value 0x12345678 to address")
        before = len(rig.output())
        rig.type("pcsample_start\n")
        assert rig.wait("\tRead PCSample: 0x", REPLY_TIMEOUT), rig.output()[before:]
        count = rig.output().count("\n>")
        rig.type("x\n")
        assert rig.wait("\n>", KEY_BOUND, count + 1), rig.output()[-600:]
        # The handler answers again: the word written before reads back, nothing timed out.
        out = rig.run("mw 80000000", "80000000: ")
        assert "80000000: 12345678 \n" in out, out
        out = rig.run("mw .pc", "register $37:")
        assert "Time out" not in rig.output()[before:] and "Dead target" not in out, out
    finally:
        rig.stop()


def test_dump_of_unreadable_memory_fails_and_keeps_only_what_was_read(tmp_path):
    rig = ConsoleRig(tmp_path)
    try:
        out = rig.run("dump 08000000 0x10 bad.bin", "Quit the console mode !\n")
        assert ("Memory read failed at address 0x08000000, bad.bin holds the 0x0 bytes before "
                "it!\n") in out, out
        assert "100%" not in out, out
        # The file ends at the last piece read whole: here nothing at all.
        assert (tmp_path / "bad.bin").read_bytes() == b""
        # ERROR_NO_EXIT keeps the console; a dump of readable memory goes on to the end.
        rig.run("ew 80000000 12345678", "write value 0x12345678 to address")
        out = rig.run("dump 80000000 4 good.bin", "100%\n\n>")
        assert (tmp_path / "good.bin").read_bytes() == bytes.fromhex("12345678")
    finally:
        rig.stop()


def test_memory_scan_writes_nothing_past_the_end_of_its_range(tmp_path):
    rig = ConsoleRig(tmp_path)
    try:
        rig.run("ew 80000100 aabbccdd", "write value 0xAABBCCDD to address")
        rig.run("ew 80000104 11223344", "write value 0x11223344 to address")
        out = rig.run("mt 80000100 80000107 1", "Memory test success !")
        assert "failed" not in out, out
        # The range ends before the last byte of the second word: that byte keeps its value
        # (the core is big-endian, so it is the word's low byte).
        out = rig.run("mw 80000104", "80000104: ")
        assert out.split("80000104: ")[1].split()[0][-2:] == "44", out
        out = rig.run("mb 80000107", "80000107: ")
        assert "80000107: 00000044 \n" in out, out
    finally:
        rig.stop()


def test_register_read_on_a_running_core_stops_it_first(tmp_path):
    rig = ConsoleRig(tmp_path)
    try:
        idle = rig.syms["idle"]
        rig.run(f"g ={idle:x}", "Run ...")
        # The memory form is still refused while the core runs.
        out = rig.run("mw 80000000", "please use")
        assert ("CPU in free run status, can't execute command,please use 'stop' command to "
                "stop it") in out, out
        # The register form stops the core and reads it; the core stays stopped.
        out = rig.run("mw $pc .pc", "register $37:")
        pc = int(out.split("register $37:  ")[1][:8], 16)
        assert pc in (idle, idle + 4), out
        # (waits for the line itself: a prompt left over from "mw" could end the wait early)
        rig.run("dv \"pc %x\\n\" $pc", f"pc {pc:x}\n")
        out = rig.run("mw 80000000", "80000000: ")
        assert "please use" not in out, out
    finally:
        rig.stop()
