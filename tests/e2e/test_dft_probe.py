"""The real driver on a DFT probe (generations below 16) of probesim: the controller counts the
chain's TAPs through the probe's command mailbox and then holds the program in its scan-chain
pattern test; a broken chain is reported as a failed TAP detection."""
import os

import pytest

from gdb_driver import NO_PROBESIM, Driver, free_port, probe_link
from test_bringup import Probesim

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
pytestmark = pytest.mark.skipif(not PROBESIM, reason=NO_PROBESIM)


class Rig:
    def __init__(self, tmp_path, chain, knobs=(), extra=""):
        self.port = free_port()
        args = ["--gen", "15", "--chain", chain]
        for k in knobs:
            args += ["--knob", k]
        lines = [f"port {self.port}", "PROCESSOR DFT", "QUIT_DEAD_AUTO YES"]
        self.env = {}
        if probe_link("pty") == "pty":
            args = ["--pty", str(tmp_path / "ch341_p0")] + args
            self.env = {"ZOR_CH341_DEVICE": str(tmp_path / "ch341_p")}
        else:
            nic = free_port()
            args = ["--ethernet", str(nic)] + args
            lines += ["IF_TYPE ETHERNET", f"PROBE_NIC_ADDR 127.0.0.1:{nic}"]
        self.sim = Probesim(*args)
        self.drv = Driver(tmp_path, slots=("",), ports=[self.port])
        (self.drv.conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n" + extra)

    def start(self):
        self.drv.start(wait=False, env=self.env)
        return self

    def stop(self):
        self.drv.stop()
        self.sim.stop()


@pytest.fixture
def rigs():
    made = []
    yield made
    for r in made:
        r.stop()


@pytest.mark.parametrize("chain,total,taps", [
    ("bypass23", 23, [23]),
    ("mips,bypass4", 9, [5, 4]),
    ("bypass3,mips,bypass8", 16, [3, 5, 8]),
])
def test_the_dft_controller_counts_the_taps(tmp_path, rigs, chain, total, taps):
    r = Rig(tmp_path, chain).start()
    rigs.append(r)
    # the pattern test that follows the attach never ends: its first pass shows the attach
    # is over
    assert r.drv.wait_output("Read DFT IR/DR correctly times : 0;", 30) or \
        r.drv.wait_output("Read IR status error!", 5), r.drv.output()
    out = r.drv.output()
    assert "Begin to discovery IR length!" in out, out
    assert f"Find tap IR total length : {total} ;" in out, out
    assert f"Total Tap number : {len(taps)} ; end of IR length discovery!" in out, out
    for i, n in enumerate(taps):  # Tap 0 nearest TDO, as the chain lists them
        assert f"Tap {i} IR length = {n};" in out, out
    assert "Error 2 : TAP detection failed !" not in out, out


def test_a_dft_scan_chain_passes_the_pattern_test(tmp_path, rigs):
    r = Rig(tmp_path, "bypass23").start()
    rigs.append(r)
    assert r.drv.wait_output("Read DFT IR/DR correctly times : 2;", 30), r.drv.output()
    out = r.drv.output()
    assert "status error" not in out, out


# Without TRST between its two passes the discovery goes on shifting where the first pass left
# the chain: what comes out is no capture, and no TAP is taken for one.
def test_without_trst_the_discovery_finds_nothing(tmp_path, rigs):
    r = Rig(tmp_path, "mips,bypass4", extra="TRST_DISABLE\n").start()
    rigs.append(r)
    assert r.drv.wait_output("Error 2 : TAP detection failed !", 30), r.drv.output()
    assert "Read DFT IR/DR correctly times" not in r.drv.output()


def test_a_broken_chain_is_a_failed_tap_detection(tmp_path, rigs):
    r = Rig(tmp_path, "bypass23", knobs=["tdo-stuck=1"], extra="ERROR_NO_EXIT NO\n").start()
    rigs.append(r)
    assert r.drv.wait_output("Can't discovery the IR length!", 30), r.drv.output()
    assert r.drv.wait_output("Error 2 : TAP detection failed !", 30), r.drv.output()
