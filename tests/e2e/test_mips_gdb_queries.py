"""gdb-multiarch against the driver and probesim's MIPS core (big- and little-endian, over the
pseudo-terminal and over Ethernet), with the target description served from the XML folder in
the driver's working folder: the description gdb reads, the thread list of a 34K and a thread
switch, the vendor "Y" packets (an MC region, the TLB dump), and hardware breakpoints and
watchpoints through a raw remote-protocol client."""
import os
import re
import shutil
import subprocess

import pytest

from test_mips_regs_run import FIXTURES, NM, PROBESIM, PROGRAMS, Rig, rigs  # noqa: F401

GDB = shutil.which("gdb-multiarch")
SOURCE = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
XML = os.path.join(SOURCE, "zor_vivod20_driver", "XML")
pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not GDB
    or not os.path.exists(os.path.join(PROGRAMS, "breaks-be.elf")),
    reason="probesim, gdb-multiarch and the MIPS test programs are needed")

CASES = [("pty", "be"), ("pty", "le"), ("ethernet", "be"), ("ethernet", "le")]
GDB_TIMEOUT = 60


def gdb_rig(tmp_path, link, endian, core="24K", program="breaks"):
    shutil.copytree(XML, tmp_path / "XML")
    return Rig(tmp_path, link, program, endian, core=core, extra=("LOAD_XML_EN YES",),
               connect=False)


def run_gdb(r, *commands):
    args = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off", "-ex", "set remotetimeout 30",
            "-ex", f"file {r.elf}", "-ex", f"target remote 127.0.0.1:{r.port}"]
    for c in commands:
        args += ["-ex", c]
    args += ["-ex", "detach"]
    p = subprocess.run(args, capture_output=True, text=True, timeout=GDB_TIMEOUT)
    return p.stdout + p.stderr


@pytest.mark.parametrize("link,endian", CASES)
def test_gdb_reads_the_description_and_the_vendor_packets(tmp_path, rigs, link, endian):
    r = gdb_rig(tmp_path, link, endian)
    rigs.append(r)
    out = run_gdb(r, "maint print xml-tdesc", "show architecture", "p $pc",
                  "maint packet qfThreadInfo", "maint packet Ymc0,100000,ro",
                  "maint packet Ymc0,100000,pwe", "maint packet Ymc80000,200000,ro",
                  "maint packet Ytlb", "maint packet Ytlbx", "maint packet qQuenlor.none")
    # The description is the XML folder's, with the files its includes name.
    assert '<feature name="org.gnu.gdb.mips.cp0">' in out, out
    assert '<feature name="org.gnu.gdb.mips.cpu">' in out, out
    assert "mips" in re.search(r"target architecture is .*", out).group(0), out
    assert re.search(r"\$1 = .*0x[0-9a-f]+", out), out
    assert 'received: "m1"' in out, out
    # The driver's lines can come after gdb has its replies: wait for each.
    for line in ("Set MC region base: 0x00000000 ~ 0x00100000 Read Only!",
                 "Set MC region base: 0x00000000 ~ 0x00100000 Write Limited!",
                 "Address region base : 0x00080000 ~ 0x00200000 covered the MC region in cfg file!",
                 "received a error packet for Y packet !"):
        assert r.drv.wait_output(line), (line, r.drv.output())
    drv = r.drv.output()
    # The TLB dump: 64 entries from probesim's TLB; one character more is no dump.
    dump = re.search(r'received: "((\d\dH:[0-9a-f]{8};L:[0-9a-f]{8};){64})"', out)
    assert dump, out
    assert 'received: ""' in out, out  # a word the vendor family does not know
    assert "NO xml file found!" not in drv, drv


@pytest.mark.parametrize("link", ["pty", "ethernet"])
def test_gdb_lists_and_switches_the_threads_of_a_34k(tmp_path, rigs, link):
    r = gdb_rig(tmp_path, link, "be", core="34K", program="spin")
    rigs.append(r)
    out = run_gdb(r, "info threads", "thread 2", "p $pc", "thread 1")
    threads = re.findall(r"^\*?\s+(\d)\s+Thread (\d)", out, re.M)
    assert [t[0] for t in threads] == ["1", "2", "3", "4"], out
    assert "Switching to thread 2" in out, out
    assert "Switching to thread 1" in out, out


@pytest.mark.parametrize("link,endian", CASES)
def test_hardware_breakpoint_and_watchpoints(tmp_path, rigs, link, endian):
    r = Rig(tmp_path, link, "breaks", endian)
    rigs.append(r)
    assert r.drv.wait_output("instruction address break channels"), r.drv.output()
    s = r.syms
    r.set_pc(s["main"])
    # An instruction channel stops the core at the function's first instruction.
    assert r.req(f"Z1,{s['add']:08x},4") == "OK"
    stop = r.resume("c")
    assert stop.startswith("T05"), stop
    assert r.pc() == s["add"]
    assert r.req(f"z1,{s['add']:08x},4") == "OK"
    assert r.req(f"z1,{s['add']:08x},4") == "E01"  # no longer set
    # A write watchpoint on `watched`: the stop names the address, before the store.
    assert r.req(f"Z2,{s['watched']:08x},4") == "OK"
    stop = r.resume("c")
    if stop.startswith("T05") and f"watch:{s['watched']:08x}" not in stop:
        # The SDBBP on the way (first_break) comes first.
        assert r.pc() == s["first_break"], stop
        r.set_pc(s["first_break"] + 4)
        stop = r.resume("c")
    assert stop.startswith("T05"), stop
    assert f"watch:{s['watched']:08x}" in stop, stop
    assert r.req(f"z2,{s['watched']:08x},4") == "OK"
    # Five instruction channels asked for on a core with four.
    for i in range(4):
        assert r.req(f"Z1,{s['main'] + 4 * i:08x},4") == "OK"
    assert r.req(f"Z1,{s['main'] + 16:08x},4") == "E02"
    assert r.drv.wait_output("No enough breakpoint to use!"), r.drv.output()
