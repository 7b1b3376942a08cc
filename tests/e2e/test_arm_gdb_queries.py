"""The ARM front's query packets end to end, in IDE test mode (no probe): an ARM slot's
queries, thread packets and memory-control regions answered by the real driver, its built-in
target descriptions read by gdb-multiarch (the description of a Cortex-M4 slot and of a
Cortex-A9 slot, and the description files under XML/ of a LOAD_XML_EN slot, with the register
numbers of the ARM register packets), and a "ymc" packet with
a character that is no hex digit, which drops the client while the port serves the next one.
"""
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from gdb_driver import DRIVER, REPLY_TIMEOUT, Client, Driver

pytestmark = pytest.mark.skipif(not DRIVER, reason="zor_probe_driver is not built")

GDB = shutil.which("gdb-multiarch")


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    d = Driver(tmp_path_factory.mktemp("arm_queries"),
               slots=("PROCESSOR CORTEX-M4\nTCK_FREQUENCY 2M\nBIG_ENDIAN NO\n",
                      "PROCESSOR CORTEX-A9\nBIG_ENDIAN NO\n",
                      "PROCESSOR CORTEX-M4\nBIG_ENDIAN NO\nLOAD_XML_EN YES\n"))
    d.start()
    yield d
    d.stop()


REPLIES = [
    ("qSupported:multiprocess+;xmlRegisters=arm",
     b"Endian=0;PacketSize=3ffc;qXfer:memory-map:read-;QStartNoAckMode+;qXfer:features:read+"),
    ("qC", b"QC00000001"),
    ("qfThreadInfo", b"m1"),
    ("qsThreadInfo", b"l"),
    ("qSymbol::", b"OK"),
    ("qQuenlor.TCK", b"2MHz"),
    ("qQuenlor.hwwnum", b"OK00000000"),
    ("qAttached", b""),
    ("qOffsets", b""),
    ("Hg0", b"OK"),
    ("Hg5", b"E01"),      # past the slot's threads
    ("T1", b"OK"),
    ("ymc1000,2000,ro", b"OK"),
    ("yx", b"E01"),
    ("qXfer:features:read:nothing.xml:0,1000", b""),
]


@pytest.mark.parametrize("request_text,reply", REPLIES, ids=[r for r, _ in REPLIES])
def test_arm_slot_replies(driver, request_text, reply):
    with Client(driver.ports[0]) as c:
        assert c.request(request_text) == reply


def test_description_is_read_whatever_the_length_asked(driver):
    with Client(driver.ports[0]) as c:
        for ask in ("0,fff", "0,1000"):
            r = c.request("qXfer:features:read:target.xml:" + ask)
            assert r.startswith(b"l<?xml"), r[:100]
            assert b'<xi:include href="arm-core.xml"/>' in r, r


def test_bad_ymc_drops_the_client_and_the_port_serves_the_next(driver):
    with Client(driver.ports[0]) as c:
        c.send(b"$ymc10g0,2000#" + b"%02x" % (sum(b"ymc10g0,2000") & 0xFF))
        assert c.closed_by_peer(), c.buf
        assert b"$" not in c.buf, c.buf    # no reply at all
    assert driver.wait_output("Please reconnect to ZOR Probe...")
    with Client(driver.ports[0]) as c:
        assert c.request("qC") == b"QC00000001"


def remote_registers(port, arch):
    p = subprocess.run(
        [GDB, "-nx", "-batch", "-ex", f"set architecture {arch}", "-ex",
         f"set remotetimeout {REPLY_TIMEOUT}", "-ex", f"target remote 127.0.0.1:{port}",
         "-ex", "maint print remote-registers", "-ex", "detach"],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    out = p.stdout + p.stderr
    regs = {}
    for line in out.splitlines():
        w = line.split()
        if len(w) >= 8 and w[0] != "''" and re.fullmatch(r"\d+", w[-2]):
            regs[w[0].lower()] = int(w[-2])
    return out, regs


M4 = {"r0": 0, "sp": 13, "pc": 15, "xpsr": 16, "msp": 17, "fpscr": 32, "s0": 64, "d15": 111}


@pytest.mark.parametrize("slot,expect", [
    (0, M4),
    (1, {"r0": 0, "pc": 15, "cpsr": 25, "lr_mon": 58, "midr": 60, "par_64": 151, "q15": 511}),
    (2, M4),
], ids=["cortex-m4", "cortex-a9", "cortex-m4-files"])
def test_gdb_reads_the_built_in_description(driver, slot, expect):
    assert GDB, "gdb-multiarch is not installed"
    out, regs = remote_registers(driver.ports[slot], "arm")
    assert "Truncated register" not in out and "too long" not in out, out
    for name, number in expect.items():
        assert regs.get(name) == number, (name, out[-3000:])
    assert driver.wait_output("Please reconnect to ZOR Probe...", count=1)


def test_load_xml_slot_serves_the_files(driver):
    # The build puts XML/ beside the driver, where the file search finds it.
    xml = Path(DRIVER).parent / "XML"
    target = (xml / "arm-m-target.xml").read_bytes()
    with Client(driver.ports[2]) as c:
        assert c.request("qXfer:features:read:target.xml:0,fff") == b"l" + target
        special = (xml / "arm-v7m-special.xml").read_bytes()
        assert c.request("qXfer:features:read:arm-m-special.xml:0,20") == b"m" + special[:0x20]
    assert "NO xml file found!" not in driver.output()
