"""The real driver with a MIPS slot behind an ARM JTAG-AP ("ARM_JTAG_AP_EN", the CH341 link,
interface type 1): its probe operations go to the in-process virtual probe, whose scans reach
the core through the software TAP controller and the JTAG-AP of probesim's debug port. The core
is brought up and into debug mode that way, and the slot is served: its registers are read by a
raw client and by gdb-multiarch, and its memory by gdb-multiarch."""
import os
import shutil
import subprocess

import pytest

from gdb_driver import NO_PROBESIM, REPLY_TIMEOUT, Client, Driver, free_port
from test_bringup import Probesim

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
GDB = shutil.which("gdb-multiarch")
pytestmark = pytest.mark.skipif(not PROBESIM, reason=NO_PROBESIM)

TRIG = "Trig CPU to debug mode !"
OVER = "SUCCESS to Trigger this Core"

class Rig:
    """probesim's debug port with a JTAG-AP whose port 3 holds a MIPS 24K (no port selected:
    the driver's AP scan selects it), and the
    driver with one JTAG-AP slot. The probe's own chain is one TAP of a 6-bit IR: the slot's
    configured IR length, which its inner view takes for the MIPS TAP's as well."""

    def __init__(self, tmp_path, extra=""):
        self.port = free_port()
        args = ["--pty", str(tmp_path / "ch341_p0"), "--gen", "0x30", "--chain", "bypass5",
                "--jtag-ap", "3=mips"]
        self.sim = Probesim(*args)
        self.drv = Driver(tmp_path, slots=("",), ports=[self.port])
        lines = [f"port {self.port}", "PROCESSOR MIPS24K", "QUIT_DEAD_AUTO YES",
                 "DBG_MESSAGE_SHOW YES", "ARM_JTAG_AP_EN",
                 "ARM_JTAG_AP_PORT_NUM 3", "TAP_IR_LEN 5"]
        (self.drv.conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n" + extra)
        self.env = {"ZOR_CH341_DEVICE": str(tmp_path / "ch341_p")}

    def start(self, until=OVER):
        self.drv.start(wait=False, env=self.env)
        assert self.drv.wait_output(until, 60), self.drv.output()
        return self

    def stop(self):
        self.drv.stop()
        self.sim.stop()


@pytest.fixture
def rig(tmp_path):
    r = Rig(tmp_path)
    try:
        yield r
    finally:
        r.stop()


def test_the_core_behind_the_jtag_ap_is_brought_into_debug_mode(rig):
    rig.start(until=TRIG)
    out = rig.drv.output()
    # probesim starts with no port selected: the AP scan of the outer view found the JTAG-AP
    # and selected the configured port before the inner view scanned through it
    assert "AP0: JTAG-AP, IDR: 0x24760010" in out, out
    assert "\tPORT N = 3 is CONNECTED!" in out, out
    # the inner view's scans went through the JTAG-AP: the EJTAG TAP behind port 3 answered
    assert "Value of EJTAG IDCODE REGISTER is 0x1e1b9a3f." in out, out
    assert "Value of EJTAG IMPLEMENT REGISTER is 0x40000000." in out, out
    assert "\tSucceed to complete TRST Reset logic!" in out, out
    assert "There is a tap can't be initialized!" not in out, out


def test_a_client_reads_the_registers(rig):
    rig.start()
    c = Client(rig.port)
    try:
        assert c.request(b"?") == b"S05"
        regs = c.request(b"g", timeout=60)
        assert len(regs) >= 38 * 8 and not regs.startswith(b"E"), regs[:80]
        # the core idles at its reset vector: the PC (register 37) is in the boot area
        pc = int(regs[37 * 8:38 * 8], 16)
        assert pc & 0xFFF00000 == 0xBFC00000, hex(pc)
    finally:
        c.close()


def gdb(port, *commands):
    args = [GDB, "-nx", "-batch", "-ex", "set architecture mips", "-ex",
            f"set remotetimeout {REPLY_TIMEOUT}", "-ex", f"target remote 127.0.0.1:{port}"]
    for c in commands:
        args += ["-ex", c]
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=180)


@pytest.mark.skipif(not GDB, reason="gdb-multiarch is needed")
def test_gdb_reads_the_registers_and_memory(tmp_path):
    r = Rig(tmp_path, extra="LOAD_XML_EN YES\n")
    try:
        r.start()
        p = gdb(r.port, "info registers pc", "x/2xw 0xbfc00000", "detach")
        out = p.stdout + p.stderr
        assert "pc" in out and "0xbfc" in out, out
        assert "0xbfc00000:" in out, out
        assert "Cannot access memory" not in out, out
    finally:
        r.stop()
