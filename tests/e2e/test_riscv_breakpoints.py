"""Breakpoints and watchpoints of the driver's RISC-V back-end end to end: gdb-multiarch against
the driver on probesim's RV32 hart with 0, 2, 4 and 16 mcontrol triggers and with triggers that
drop their load/store bits ("break" at a source line and on a compressed instruction, "hbreak",
"watch", "rwatch", "awatch", "delete" and running on), the target description with and without
the description files, the vendor packets through "maint packet", the 16 bytes a length-8
watch covers, and the independent check: the same GDB script through OpenOCD (remote_bitbang,
a black-box peer) on the same probesim hart stops at the same pcs with the same watch
addresses."""
import os
import re
import select
import shutil
import subprocess
import time

import gdb_driver
from gdb_driver import free_port
from gdb_mi import Gdb
from riscv_session import RiscvRig, instructions, program

GDB = shutil.which("gdb-multiarch")
OBJDUMP = shutil.which("riscv64-unknown-elf-objdump")
NM = shutil.which("riscv64-unknown-elf-nm")
OPENOCD = shutil.which("openocd")
PROBESIM = os.environ.get("ZOR_PROBESIM", "")
RISCV_ID = 0x20E10A6D


def need_peers():
    assert GDB, "gdb-multiarch is missing: the GDB of these tests is Debian's gdb-multiarch"
    assert OBJDUMP and NM, "riscv64-unknown-elf-objdump/nm are missing (binutils-riscv64-unknown-elf)"


def symbol(elf, name):
    out = subprocess.run([NM, elf], capture_output=True, text=True).stdout
    m = re.search(r"^([0-9a-f]+) \w %s$" % re.escape(name), out, re.M)
    assert m, out
    return int(m.group(1), 16)


def stops(text):
    return [int(s, 16) for s in re.findall(r"STOP ([0-9a-f]+)", text)]


def watch_addresses(log):
    """The watched addresses of the stop replies in a remote log file."""
    data = open(log, errors="replace").read()
    return [int(a, 16) for a in re.findall(r"T05[^#]*?(?:a|r)?watch:([0-9a-f]+)", data)]


def compressed_in_main(elf):
    """The first 2-byte instruction of main's loop (after main's first instruction)."""
    insns = instructions(OBJDUMP, elf)
    main = symbol(elf, "main")
    return min(a for a, (n, _, _) in insns.items() if a > main and n == 2)


def script(elf):
    """One GDB script: breakpoints of each kind, then each kind of watchpoint, each stop's pc
    printed after a marker."""
    c = compressed_in_main(elf)
    stop = 'printf "STOP %x\\n", $pc'
    return ["break count.c:8", "continue", stop, "delete",
            "break *%#x" % c, "continue", stop, "delete",
            "hbreak count.c:8", "continue", stop, "delete",
            "watch counter", "continue", stop, "continue", stop, "delete",
            "rwatch counter", "continue", stop, "delete",
            "awatch last", "continue", stop, "delete",
            "echo @END@\\n"]


def check_script(text, elf):
    insns = instructions(OBJDUMP, elf)
    c = compressed_in_main(elf)
    line8 = [a for a, (_, op, args) in insns.items() if op == "sw" and "44(" in args]
    assert "@END@" in text, text
    pcs = stops(text)
    assert len(pcs) == 7, text
    # The source line, the compressed instruction and the hardware breakpoint stop where asked.
    assert pcs[0] == line8[0] and pcs[2] == line8[0], (pcs, text)
    assert pcs[1] == c, (pcs, text)
    assert re.search(r"Breakpoint 1, bump \(by=\d+\) at \S*count\.c:8", text), text
    assert "Hardware assisted breakpoint 3 at %#x" % line8[0] in text, text
    # GDB names the variable and its values.
    olds = [int(v) for v in re.findall(r"Old value = (\d+)", text)]
    news = [int(v) for v in re.findall(r"New value = (\d+)", text)]
    assert "Hardware watchpoint 4: counter" in text, text
    assert len(olds) >= 2 and all(n > o for o, n in zip(olds[:2], news[:2])), text
    assert news[0] == olds[1], text
    assert "Hardware read watchpoint 5: counter" in text, text
    assert re.search(r"Hardware read watchpoint 5: counter\s+Value = \d+", text), text
    assert "Hardware access (read/write) watchpoint 6: last" in text, text
    return pcs


def test_breakpoints_and_watchpoints(tmp_path):
    need_peers()
    elf = program()
    counter = symbol(elf, "counter")
    last = symbol(elf, "last")
    log = tmp_path / "remote.log"
    with RiscvRig(tmp_path / "d", keys=",triggers=4") as rig:
        out = rig.drv.output()
        assert "There are 4 Address/Data Match Trigger Modules in this Core!" in out, out
        text = rig.gdb(script(elf), elf=elf, before=["set remotelogfile %s" % log])
        check_script(text, elf)
        assert watch_addresses(log) == [counter, counter, counter, last], open(log).read()
        # The software breakpoints are gone from memory: the code matches the program's.
        text = rig.gdb(["compare-sections"], elf=elf)
        assert "matched" in text and "MIS-MATCHED" not in text, text
        assert rig.drv.alive(), rig.drv.output()[-3000:]


def test_delete_then_continue_runs_on(tmp_path):
    """After "delete" the hart runs on past every place that stopped it: only the break-in
    stops it."""
    need_peers()
    elf = program()
    with RiscvRig(tmp_path / "d", keys=",triggers=4") as rig:
        with Gdb(elf=None, cwd=tmp_path) as g:
            g.cli("set architecture riscv:rv32")
            g.cli("file " + elf)
            g.cli(rig.target())
            for cmd in ("break bump", "hbreak count.c:8", "watch counter"):
                g.cli(cmd)
            out = g.cli("continue")
            assert "Breakpoint 1, " in out, out
            g.cli("delete")
            before = int(re.search(r"\$\d+ = (\d+)", g.cli("print counter")).group(1))
            g.cli("continue &", wait_stop=False)
            time.sleep(0.3)
            out = g.interrupt()
            assert "Program received signal SIGINT, Interrupt." in out, out
            after = int(re.search(r"\$\d+ = (\d+)", g.cli("print counter")).group(1))
            assert after != before, (before, after)


def maint(rig, elf, *packets):
    return rig.gdb(["maint packet " + p for p in packets], elf=elf)


def received(text):
    return re.findall(r'received: "([^"]*)"', text)


# (probesim keys, GDB commands, what GDB says, what the driver says, hwbnum).
HARTS = [
    (",triggers=0", ["hbreak count.c:8", "continue", "delete", "watch counter", "continue"],
     ["Cannot insert hardware breakpoint 1.", "Could not insert hardware watchpoint 2."],
     ["Set tselect reg error!"], 0),
    (",triggers=2", ["hbreak count.c:8", "watch counter", "watch last", "continue", "delete 3",
                     "continue", 'printf "STOP %x\\n", $pc'],
     ["You may have requested too many hardware breakpoints/watchpoints.",
      "Breakpoint 1, bump"],
     ["There are 2 Address/Data Match Trigger Modules in this Core!"], 2),
    (",triggers=4,ldst=0", ["watch counter", "continue", "delete", "hbreak count.c:8",
                            "continue"],
     ["Could not insert hardware watchpoint 1.", "Breakpoint 2, bump"],
     ["This core does NOT support Load/Store watchpiont Yet!"], 4),
    # More triggers than the slot's tables hold: the first 15 are used.
    (",triggers=16", ["hbreak count.c:8", "continue"], ["Breakpoint 1, bump"],
     ["There are 15 Address/Data Match Trigger Modules in this Core!"], 15),
]


def test_harts_with_few_or_odd_triggers(tmp_path):
    need_peers()
    elf = program()
    for i, (keys, cmds, gdb_says, driver_says, num) in enumerate(HARTS):
        with RiscvRig(tmp_path / str(i), keys=keys) as rig:
            text = rig.gdb(cmds, elf=elf)
            for s in gdb_says:
                assert s in text, (keys, text)
            for s in driver_says:
                assert rig.drv.wait_output(s, 10), (keys, rig.drv.output())
            got = received(maint(rig, elf, "qQuenlor.hwbnum", "qQuenlor.hwwnum"))
            assert got == ["OK%08x" % num] * 2, (keys, got)
            # Software breakpoints need no trigger.
            text = rig.gdb(["break count.c:8", "continue"], elf=elf)
            assert "Breakpoint 1, bump" in text, (keys, text)
            assert rig.drv.alive(), rig.drv.output()[-3000:]


def test_vendor_packets(tmp_path):
    need_peers()
    elf = program()
    with RiscvRig(tmp_path / "d", keys=",triggers=4") as rig:
        text = maint(rig, elf, "qQuenlor.hwbnum", "QQuenlor.cache.d.wbinv",
                     "QQuenlor.cache.i.x", "QQuenlor.interrupt.disable", "QQuenlor.pdt.1",
                     "QQuenlor.nosuch", "qQuenlor.tck")
        got = received(text)
        assert got[:6] == ["OK00000004", "OK", "E01", "OK", "OK", "E01"], text
        assert re.fullmatch(r"\d+[MK]Hz", got[6]), text
        # The driver's output is flushed when it is idle: waited for.
        for line in ("D-Cache operaiton is not supported Now!\n", "Unknown I-Cache operation!\n",
                     "Unknwon command!\n"):
            assert rig.drv.wait_output(line, 10), rig.drv.output()
        assert rig.drv.alive()


def info_registers(rig, elf):
    text = rig.gdb(["info registers", "p sizeof($sp)", "p sizeof($pc)"], elf=elf)
    regs = dict(re.findall(r"^(\w+)\s+(0x[0-9a-f]+)", text, re.M))
    return text, regs


def test_target_description_files_and_built_in(tmp_path, monkeypatch):
    need_peers()
    elf = program()
    names = ["ra", "sp", "gp", "tp", "t0", "t1", "t2", "fp", "s1"] + \
        ["a%d" % i for i in range(8)] + ["s%d" % i for i in range(2, 12)] + \
        ["t3", "t4", "t5", "t6", "pc"]
    # The build's driver has the files beside it.
    with RiscvRig(tmp_path / "files") as rig:
        text, regs = info_registers(rig, elf)
        assert "NO xml file found!" not in rig.drv.output(), rig.drv.output()
        xml = rig.gdb(["maint print xml-tdesc"], elf=elf)
        assert "org.gnu.gdb.riscv.cpu" in xml and "org.gnu.gdb.riscv.fpu" in xml, xml
        assert 'bitsize="64"' not in xml, xml
    assert set(names) <= set(regs), text
    assert re.findall(r"\$\d+ = (\d+)", text) == ["4", "4"], text
    assert all(len(v) <= 10 for v in regs.values()), text
    # A driver without them answers with its built-in description.
    bare = tmp_path / "bare"
    bare.mkdir()
    shutil.copy(gdb_driver.DRIVER, bare / "zor_probe_driver")
    monkeypatch.setattr(gdb_driver, "DRIVER", str(bare / "zor_probe_driver"))
    with RiscvRig(tmp_path / "builtin") as rig:
        text2, regs2 = info_registers(rig, elf)
        assert rig.drv.wait_output("NO xml file found!", 10), rig.drv.output()
        xml = rig.gdb(["maint print xml-tdesc"], elf=elf)
        assert "org.gnu.gdb.riscv.fpu" not in xml, xml
    assert set(regs) == set(regs2), (text, text2)
    assert re.findall(r"\$\d+ = (\d+)", text2) == ["4", "4"], text2


def test_length_8_watch_covers_16_bytes(tmp_path):
    """A length-8 watch of `wide` is programmed as the naturally aligned 8 bytes (tdata2 ORed
    with 7), which the hart's match takes as 16 bytes: the store to `next` right after `wide`
    hits the trigger too. The driver reports it with the watched address; GDB finds `wide`
    unchanged, says nothing and runs on, and stops only when `wide` changes."""
    need_peers()
    elf = program("wide")
    blk = symbol(elf, "blk")
    log = tmp_path / "remote.log"
    with RiscvRig(tmp_path / "d", keys=",triggers=4", elf=elf) as rig:
        text = rig.gdb(["watch blk.wide", "continue", "continue", "print blk", "echo @END@\\n"],
                       elf=elf, before=["set remotelogfile %s" % log])
        assert "@END@" in text, text
        news = [int(v) for v in re.findall(r"New value = (\d+)", text)]
        # Only the changes of `wide` (every fourth round) are reported.
        assert len(news) == 2 and all(v % 4 == 0 for v in news), text
        assert news[1] == news[0] + 4, text
        line = "address range:0x%08x ~ 0x%08x!" % (blk, blk + 15)
        assert rig.drv.wait_output(line, 10), rig.drv.output()
        # Between the two reports the trigger hit for the four stores to `next` and the two
        # halves of `wide`, each answered with the block's address.
        addrs = watch_addresses(log)
        assert set(addrs) == {blk}, addrs
        assert len(addrs) >= 2 + 4, addrs
        assert open(log).read().count("$Z2,%x,8" % blk) >= 2


# ---- the independent check: the same script through OpenOCD on the same hart ----

def openocd_config(port, gdb_port):
    return ["adapter driver remote_bitbang", "remote_bitbang host 127.0.0.1",
            "remote_bitbang port %d" % port, "transport select jtag",
            "jtag newtap riscv cpu -irlen 5 -expected-id 0x%08x" % RISCV_ID,
            "target create riscv.cpu riscv -chain-position riscv.cpu",
            "gdb_port %d" % gdb_port, "telnet_port disabled", "tcl_port disabled", "init"]


def run_openocd_script(tmp_path, elf, ex, before=()):
    assert OPENOCD, "OpenOCD is missing: the peer of these tests is Debian's openocd package"
    assert PROBESIM, "probesim is missing (ZOR_PROBESIM): it is built for the host only"
    port = free_port()
    sim = subprocess.Popen([PROBESIM, "--remote-bitbang", str(port), "--chain", "riscv",
                            "--target", "0:riscv,elf=%s,triggers=4" % elf],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           start_new_session=True)
    oc = None
    try:
        ready, _, _ = select.select([sim.stdout], [], [], 10)
        assert ready and sim.stdout.readline() == b"probesim ready\n", "probesim did not start"
        gport = free_port()
        oc = subprocess.Popen([OPENOCD, "-c", "; ".join(openocd_config(port, gport))],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              start_new_session=True)
        seen = b""
        while b"Listening on port %d" % gport not in seen:
            ready, _, _ = select.select([oc.stdout], [], [], 20)
            assert ready, seen.decode()
            chunk = os.read(oc.stdout.fileno(), 4096)
            assert chunk, seen.decode()
            seen += chunk
        args = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
                "-ex", "file " + elf]
        for e in list(before) + ["target extended-remote 127.0.0.1:%d" % gport, "monitor reset halt",
                  "maintenance flush register-cache"] + ex + ["kill"]:
            args += ["-ex", e]
        g = subprocess.run(args, capture_output=True, timeout=120)
        return g.stdout.decode() + g.stderr.decode()
    finally:
        if oc is not None:
            oc.terminate()
            oc.communicate(timeout=10)
        if sim.poll() is None:
            sim.terminate()
        sim.communicate(timeout=10)


def test_same_stops_as_openocd(tmp_path):
    need_peers()
    elf = program()
    drv_log, oc_log = tmp_path / "driver.log", tmp_path / "openocd.log"
    with RiscvRig(tmp_path / "d", keys=",triggers=4") as rig:
        drv = rig.gdb(script(elf), elf=elf, before=["set remotelogfile %s" % drv_log])
    oc = run_openocd_script(tmp_path, elf, script(elf), before=["set remotelogfile %s" % oc_log])
    drv_pcs = check_script(drv, elf)
    oc_pcs = check_script(oc, elf)
    assert drv_pcs == oc_pcs, (drv_pcs, oc_pcs, oc)
    assert watch_addresses(drv_log) == watch_addresses(oc_log), (open(drv_log).read()[-3000:],
                                                                 open(oc_log).read()[-3000:])
