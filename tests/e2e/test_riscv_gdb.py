"""The driver's RISC-V back-end end to end: zor_probe_driver with a RISC-V slot (over the CH341
pseudo-terminal and over Ethernet) against probesim's debug module and RV32 hart, driven by
gdb-multiarch (registers, single steps checked against the program's disassembly, memory by
both access methods on debug modules with program buffers of 1, 2 and 8 words, with and without
the implicit ebreak, `load` and `compare-sections` through qCRC, the break-in), by a raw client
(the packets' error answers) and by the console ("stop", "rp"). The independent check runs the
same GDB script through OpenOCD (remote_bitbang) on the same probesim hart."""
import os
import re
import select
import shutil
import struct
import subprocess
import time

import pytest

from gdb_driver import EXIT_FATAL, Client, free_port, packet
from gdb_mi import Gdb
from riscv_session import (RiscvRig, check_step_flow, gdb_registers, instructions, program,
                           step_commands, steps)

GDB = shutil.which("gdb-multiarch")
OBJDUMP = shutil.which("riscv64-unknown-elf-objdump")
OPENOCD = shutil.which("openocd")
PROBESIM = os.environ.get("ZOR_PROBESIM", "")
RAM = 0x80000000


def need_peers():
    assert GDB, "gdb-multiarch is missing: the GDB of these tests is Debian's gdb-multiarch"
    assert OBJDUMP, "riscv64-unknown-elf-objdump is missing (binutils-riscv64-unknown-elf)"


def elf_bytes(path, addr, n):
    """`n` bytes at `addr` of the program's loadable segments (RV32, little-endian)."""
    data = open(path, "rb").read()
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    out = bytearray(n)
    for i in range(phnum):
        typ, off, vaddr, _, filesz, _, _, _ = struct.unpack_from("<8I", data, phoff + i * phentsize)
        if typ != 1:
            continue
        for k in range(n):
            if vaddr <= addr + k < vaddr + filesz:
                out[k] = data[off + addr + k - vaddr]
    return bytes(out)


def words_of(text, label):
    """The words of `x/..xw` lines after `label`."""
    part = text.split(label, 1)[1]
    got = []
    for line in part.splitlines():
        m = re.match(r"^0x[0-9a-f]+(?: <[^>]*>)?:\s+((?:0x[0-9a-f]+\s*)+)$", line.strip())
        if not m:
            if got:
                break
            continue
        got += [int(w, 16) for w in m.group(1).split()]
    return got


# The GDB script both the driver and OpenOCD run; markers split its output.
def session_script(elf):
    ex = ["echo @REGS@\\n", "info registers", 'printf "PC %x\\n", $pc',
          "set $a0 = 5", 'printf "A0 %d\\n", $a0',
          "set $pc = 0x80000004", 'printf "PCSET %x\\n", $pc', "set $pc = 0x80000000"]
    ex += step_commands(10)
    ex += ["echo @MEM@\\n", "x/16xw 0x80000000", "echo @BYTES@\\n", "x/3xb 0x80000001",
           "echo @LOAD@\\n", "load", "compare-sections", "echo @END@\\n"]
    return ex


def check_session(text, elf):
    assert "@END@" in text, text
    regs = gdb_registers(text.split("@REGS@", 1)[1])
    assert regs["pc"] == RAM, text
    assert "PC 80000000" in text, text
    assert "A0 5" in text, text
    assert "PCSET 80000004" in text, text
    pcs = steps(text)
    assert len(pcs) == 10, text
    check_step_flow(pcs, RAM, instructions(OBJDUMP, elf))
    # The code as the program holds it; its variables follow (counted up since the start).
    want = struct.unpack("<11I", elf_bytes(elf, RAM, 44))
    got = words_of(text, "@MEM@")
    assert len(got) == 16 and got[:11] == list(want), text
    b = elf_bytes(elf, RAM + 1, 3)
    assert re.search(r"0x80000001 <_start\+1>:\s+0x%02x\s+0x%02x\s+0x%02x" % tuple(b), text), text
    load = text.split("@LOAD@", 1)[1]
    assert "matched" in load and "MIS-MATCHED" not in load, text
    return pcs


@pytest.mark.parametrize("link", ["pty", "ethernet"])
def test_start_up_and_gdb_session(tmp_path, link):
    need_peers()
    elf = program()
    with RiscvRig(tmp_path, link=link) as rig:
        out = rig.drv.output()
        for line in ("This RISC-V IDCODE: 0x20e10a6d!", "Version described in spec version 0.13!",
                     "The size of address in dmi is 7-bit!", "Select hart number = 0x0!",
                     "Success to Halt Hart!", "This RISCV Core has 2 Program buf!"):
            assert line in out, out
        check_session(rig.gdb(session_script(elf), elf=elf), elf)
        assert rig.drv.alive(), rig.drv.output()[-2000:]


# (probesim keys, driver lines): Access Memory through the engine, the program buffer with 1, 2
# and 8 words with and without the implicit ebreak, and the traced forms of both methods.
METHODS = [
    ("", ()),
    (",progbuf=1,impebreak=1", ("RISCV_PROGBUF_MEM_ACCESS",)),
    (",progbuf=2,impebreak=0", ("RISCV_PROGBUF_MEM_ACCESS",)),
    (",progbuf=2,impebreak=1", ("RISCV_PROGBUF_MEM_ACCESS",)),
    (",progbuf=8,impebreak=0", ("RISCV_PROGBUF_MEM_ACCESS",)),
    (",progbuf=8,impebreak=1", ("RISCV_PROGBUF_MEM_ACCESS",)),
    ("", ("SHOW_ALL_STEP",)),
    (",progbuf=2,impebreak=1", ("RISCV_PROGBUF_MEM_ACCESS", "SHOW_ALL_STEP")),
    (",progbuf=8,impebreak=0", ("RISCV_PROGBUF_MEM_ACCESS", "SHOW_ALL_STEP")),
]

BASE = {}

MEMORY_SCRIPT = [
    "set {int}0x80001000 = 0x11223344", "set {int}0x80001004 = 0x55667788",
    "set {char}0x80001001 = 0x5a", "set {short}0x80001006 = 0x6789",
    "set {char}0x80001009 = 0x01", "set {short}0x8000100a = 0x0302",
    "echo @W@\\n", "x/3xw 0x80001000", "echo @B@\\n", "x/5xb 0x80001003",
    "load", "compare-sections",
] + step_commands(3) + ["echo @R@\\n", "info registers", "echo @END@\\n"]


def memory_run(tmp_path, keys, lines):
    elf = program()
    with RiscvRig(tmp_path, keys=keys, extra=lines) as rig:
        text = rig.gdb(MEMORY_SCRIPT, elf=elf)
        alive = rig.drv.alive()
        out = rig.drv.output()
    assert alive, out[-3000:]
    assert "@END@" in text, text
    assert "Cannot execution progbuf" not in out, out[-3000:]
    return text, out


@pytest.mark.parametrize("keys,lines", METHODS)
def test_memory_by_every_method(tmp_path, keys, lines):
    need_peers()
    text, out = memory_run(tmp_path, keys, lines)
    assert words_of(text, "@W@") == [0x11225A44, 0x67897788, 0x03020100], text
    m = re.search(r"0x80001003:\s+((?:0x[0-9a-f]{2}\s*){5})", text)
    assert m and m.group(1).split() == ["0x11", "0x88", "0x77", "0x89", "0x67"], text
    assert "matched" in text and "MIS-MATCHED" not in text, text
    regs = gdb_registers(text.split("@R@", 1)[1])
    assert regs["pc"] in instructions(OBJDUMP, program()), text
    if "SHOW_ALL_STEP" in lines:
        assert "Get DM debug reg:0x11 = 0x" in out, out[-2000:]
    # Every method and form gives the registers and memory of the engine's Access Memory.
    if "base" not in BASE:
        BASE["base"] = memory_run(tmp_path / "base", "", ())[0]
    base = BASE["base"]
    assert gdb_registers(base.split("@R@", 1)[1]) == regs, (base, text)
    assert words_of(base, "@W@") == words_of(text, "@W@")


def test_continue_and_break_in(tmp_path):
    """`continue`, then Ctrl-C: the driver answers the break-in byte with "OK" before the stop
    reply "T02"; GDB takes the "OK" (as console output) and reports SIGINT."""
    need_peers()
    elf = program()
    with RiscvRig(tmp_path) as rig:
        with Gdb(elf=None, cwd=tmp_path) as g:
            g.cli("set architecture riscv:rv32")
            g.cli("file " + elf)
            g.cli(rig.target())
            g.cli("continue &", wait_stop=False)
            time.sleep(0.3)
            out = g.interrupt()
            assert "Program received signal SIGINT, Interrupt." in out, out
            assert re.search(r"(bump|main) \(", out), out
            counter = g.cli("print counter")
            assert re.search(r"\$1 = [1-9]\d*", counter), counter
        # The same on the wire: "OK", then "T02" with the pc.
        c = Client(rig.port)
        try:
            c.send(packet("c"))
            assert c.read_bytes(1) == b"+"
            time.sleep(0.2)
            c.send(b"\x03")
            first = reply(c)
            second = reply(c)
            assert first == "OK", (first, second)
            assert re.fullmatch(r"T0220:[0-9a-f]{8};", second), second
        finally:
            c.sock.close()


def req(c, text):
    c.send(packet(text))
    ack = c.read_bytes(1)
    assert ack == b"+", ack
    return reply(c)


def reply(c):
    return c.read_reply().decode()


def test_packets_and_their_error_answers(tmp_path):
    with RiscvRig(tmp_path) as rig:
        c = Client(rig.port)
        try:
            g = req(c, "g")
            assert len(g) == 264 and g[256:] == "00000080", g
            assert req(c, "p20") == "00000080"
            # GDB's CSR numbers: 65 + n is CSR n. sstatus (0x100) is no CSR of this hart: "E01",
            # the client stays and nothing is written in its place; numbers above 0x27F are
            # refused by the packet layer.
            x0 = req(c, "p0")
            assert req(c, "p%x" % (65 + 0x100)) == "E01"
            assert req(c, "P%x=ddccbbaa" % (65 + 0x100)) == "E01"
            assert req(c, "p0") == x0
            assert req(c, "p%x" % (65 + 0x340)) == "E02"
            assert req(c, "p0") == "00000000"
            # "P" with one, two and three hex digits of register number.
            assert req(c, "Pa=07000000") == "OK" and req(c, "pa") == "07000000"
            assert req(c, "P1f=08000000") == "OK" and req(c, "p1f") == "08000000"
            # A read of more than one reply holds is refused.
            assert req(c, "m80000000,30000") == "E01"
            assert req(c, "m80000000,4") == "17010400"
            # qCRC: an empty or malformed range is "E01", the client stays.
            assert req(c, "qCRC:80000000,0") == "E01"
            assert req(c, "qCRC:zz") == "E01"
            assert re.fullmatch(r"C[0-9a-f]{8}", req(c, "qCRC:80000000,2c"))
            # A step: "T05" and the pc of the next instruction; the vCont query is empty and
            # "vCont;s" steps too (its poll answers the same client).
            assert req(c, "s") == "T0520:04000080;"
            assert req(c, "vCont?") == ""
            assert req(c, "vCont;s") == "T0520:08000080;"
            # Writes on a running hart are refused.
            c.send(packet("c"))
            assert c.read_bytes(1) == b"+"
            time.sleep(0.1)
            assert req(c, "M80001000,4:01020304") == "E01"
            assert req(c, "X80001000,1:a") == "E01"
            assert req(c, "g") == "0" * 520
            c.send(b"\x03")
            assert reply(c) == "OK"
            assert reply(c).startswith("T02")
        finally:
            c.sock.close()
        assert "target not halted!" in rig.drv.output()
        assert rig.drv.alive()


def test_a_failed_read_ends_the_driver_unless_error_no_exit(tmp_path):
    """A memory read the hart cannot do is a fatal target-access failure: it ends the program;
    with ERROR_NO_EXIT it is answered from what was read."""
    with RiscvRig(tmp_path / "keep") as rig:
        c = Client(rig.port)
        try:
            assert req(c, "m100,4") == "00000000"
            assert req(c, "m80000000,4") == "17010400"
        finally:
            c.sock.close()
        assert "Read memory error,Base addr:0x00000100, range: 0x0004" in rig.drv.output()
        assert rig.drv.alive()
    with RiscvRig(tmp_path / "end", error_no_exit=False) as rig:
        c = Client(rig.port)
        try:
            c.send(packet("m100,4"))
            assert rig.drv.wait_exit(30) == EXIT_FATAL, rig.drv.output()[-2000:]
        finally:
            c.sock.close()
        assert "Read memory error,Base addr:0x00000100, range: 0x0004" in rig.drv.output()


def test_console_stop_and_rp(tmp_path):
    """The console's "stop" halts the running hart without a reset (and leaves no break-in for
    a later poll); "rp" resets the DTM and halts the hart through the back-end."""
    from test_arm_console import ArmConsole
    c = ArmConsole(tmp_path, "RISCV", "0:riscv,elf=%s" % program(), chain="riscv",
                   link="ethernet", lines=("TAP_IR_LEN 5", "BIG_ENDIAN NO"))
    try:
        assert c.wait("Select hart number = 0x0!"), c.output()
        c.run("g", "Run")
        out = c.run("stop", "Stop at Address")
        assert "Success to Halt Hart!" in out, out
        assert "Reset" not in out, out
        out = c.run("rp", "Reset target processor!")
        assert c.wait("Success to Halt Hart!\n", 5)
        out = c.output().split("Reset target processor!")[-1]
        assert "Success to Halt Hart!" in out and "DMI Reset Error!" not in out, out
        assert "not in this build" not in c.output()
    finally:
        c.stop()


def stepped_registers(text):
    """The `info registers` listings after each step, by step."""
    return [gdb_registers(part) for part in text.split("@STEP@")[1:]]


def independent_script(elf):
    # The variables hold what the program counted before the halt: set alike in both runs.
    ex = ["set var counter = 0", "set var last = 0"]
    for _ in range(10):
        ex += ["stepi", "echo @STEP@\\n", "info registers"]
    ex += ["echo @MEM@\\n", "x/11xw 0x80000000", "echo @LOAD@\\n", "load", "compare-sections",
           "echo @END@\\n"]
    return ex


def test_the_same_session_through_openocd(tmp_path):
    """The independent check: the same program and GDB script through OpenOCD 0.12 on the same
    probesim hart (its own run: one master at a time) give the same registers after every
    step, the same memory and the same compare-sections result. A fault probesim and the driver
    shared would show as a difference from OpenOCD."""
    need_peers()
    assert OPENOCD, "OpenOCD is missing: the peer of this test is Debian's openocd package"
    from test_riscv_openocd_peer import GdbOnOpenocd, Sim
    elf = program()
    with RiscvRig(tmp_path / "driver") as rig:
        ours = rig.gdb(independent_script(elf), elf=elf)
    sim = Sim(2, 0, 0, elf=elf)
    peer = None
    try:
        peer = GdbOnOpenocd(sim)
        theirs = peer.run(["file " + elf, "monitor reset halt",
                           "maintenance flush register-cache"] + independent_script(elf))
    finally:
        if peer:
            peer.stop()
        sim.stop()
    for text in (ours, theirs):
        assert "@END@" in text, text
    a, b = stepped_registers(ours), stepped_registers(theirs)
    assert len(a) == len(b) == 10, (ours, theirs)
    names = ["pc", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s1", "a0", "a1", "a2", "a3", "a4",
             "a5", "a6", "a7", "s2", "t3", "t6"]
    for i, (x, y) in enumerate(zip(a, b)):
        for n in names:
            assert x[n] == y[n], (i, n, hex(x[n]), hex(y[n]), ours, theirs)
    assert words_of(ours, "@MEM@") == words_of(theirs, "@MEM@"), (ours, theirs)
    for text in (ours, theirs):
        load = text.split("@LOAD@", 1)[1]
        assert "matched" in load and "MIS-MATCHED" not in load, text


def test_a_mips_slot_beside_a_riscv_slot_keeps_its_mailbox(tmp_path):
    """Chain "mips,riscv", slot 0 MIPS and slot 1 RISC-V on one probe. The RISC-V transfers
    move their data through probe memory from 0xFF200000, where the MIPS slot's debug handler
    and mailbox live; the probe keeps probe memory per channel (register 63: the RISC-V slot
    works on channel 1), so a 16 KB RISC-V read leaves the MIPS slot's registers and stepping
    as they were."""
    from gdb_driver import Driver
    fixtures = os.environ.get("ZOR_FIXTURES", "")
    mips_elf = os.path.join(os.environ.get("ZOR_BUILD_DIR", ""), "fixtures", "mips",
                            "spin-be.elf")
    assert os.path.exists(mips_elf), "the MIPS test program is missing (mips-linux-gnu-gcc)"
    nic = free_port()
    record = tmp_path / "writes.txt"
    sim = subprocess.Popen([PROBESIM, "--ethernet", str(nic), "--gen", "0x30", "--record",
                            str(record), "--chain", "mips,riscv", "--target", "0:mips,elf=%s" % mips_elf, "--target",
                            "1:riscv,elf=%s" % program()],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           start_new_session=True)
    drv = None
    try:
        ready, _, _ = select.select([sim.stdout], [], [], 10)
        assert ready and sim.stdout.readline() == b"probesim ready\n"
        for f in os.listdir(os.path.join(fixtures, "fw")):
            if f.endswith(".bin"):
                shutil.copy(os.path.join(fixtures, "fw", f), tmp_path / f)
        ports = [free_port(), free_port()]
        drv = Driver(tmp_path, slots=("", ""), ports=ports)
        common = ["QUIT_DEAD_AUTO YES", "ERROR_NO_EXIT", "IF_TYPE ETHERNET",
                  "PROBE_NIC_ADDR 127.0.0.1:%d" % nic]
        (drv.conf / "zor_probe0.cfg").write_text("\n".join(
            ["port %d" % ports[0], "PROCESSOR MIPS24K", "BIG_ENDIAN yes",
             "ACC_JTAG_TAP_NUM 1"] + common) + "\n")
        (drv.conf / "zor_probe1.cfg").write_text("\n".join(
            ["port %d" % ports[1], "PROCESSOR RISCV", "BIG_ENDIAN NO", "RST_CPU YES",
             "ACC_JTAG_TAP_NUM 2"] + common) + "\n")
        drv.start()
        assert drv.wait_output("Select hart number = 0x0!", 60), drv.output()
        mips = Client(ports[0])
        before = req(mips, "g")
        assert len(before) > 100, before
        rv = Client(ports[1])
        for off in range(0, 0x4000, 0x1000):
            data = req(rv, "m%x,1000" % (RAM + off))
            assert len(data) == 0x2000, data[:40]
        assert req(rv, "m80000000,4") == "17010400"
        # The MIPS slot: the same registers, and a step still reports its stop.
        assert req(mips, "g") == before
        mips.send(packet("s"))
        assert mips.read_bytes(1) == b"+"
        stop = reply(mips)
        assert stop.startswith("T05") or stop.startswith("S05"), stop
        assert drv.alive(), drv.output()[-3000:]
        for c in (mips, rv):
            c.sock.close()
    finally:
        if drv:
            drv.stop()
        if sim.poll() is None:
            sim.terminate()
        sim.wait(timeout=5)
    # Every dmi length the RISC-V slot loads (41 bits) is loaded on channel 1, every command
    # word of the MIPS slot's mailbox written on channel 0.
    channel, dmi, mailbox = 0, set(), set()
    for line in record.read_text().splitlines():
        f = line.split()
        if f[0] == "reg" and int(f[1], 16) == 63:
            channel = int(f[2], 16)
        elif f[0] == "reg" and int(f[1], 16) == 28 and int(f[2], 16) == 41:
            dmi.add(channel)
        elif f[0] == "word" and int(f[1], 16) == 0xFF20001C:
            mailbox.add(channel)
    assert dmi == {1} and mailbox == {0}, (dmi, mailbox)


def test_a_one_word_buffer_without_the_implicit_ebreak_is_refused(tmp_path):
    """progbufsize 1 without impebreak cannot hold a load and its ebreak: the program-buffer
    method refuses with its message (and, with ERROR_NO_EXIT, "m" answers from an empty
    buffer) while Access Memory on the same hart reads the code."""
    with RiscvRig(tmp_path / "pb", keys=",progbuf=1,impebreak=0",
                  extra=("RISCV_PROGBUF_MEM_ACCESS",)) as rig:
        c = Client(rig.port)
        try:
            assert req(c, "m80000000,4") == "00000000"
        finally:
            c.sock.close()
        assert "Cannot execution progbuf because Only 1 progbuf reg!" in rig.drv.output()
    with RiscvRig(tmp_path / "am", keys=",progbuf=1,impebreak=0") as rig:
        c = Client(rig.port)
        try:
            assert req(c, "m80000000,4") == "17010400"
        finally:
            c.sock.close()
