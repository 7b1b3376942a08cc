"""The real driver bringing a MIPS core on probesim into service: over the pseudo-terminal and
over Ethernet, big- and little-endian cores, the scan-engine probe (generation 0x16) and the
probes with the MIPS attach (27 and up); automatic core detection with the handler images
found beside the driver; the short path of the first client; the byte order from the core's
DCR; a handler that never answers."""
import os
import shutil

import pytest

import gdb_driver
from gdb_driver import EXIT_FATAL, REPLY_TIMEOUT, Client, Driver, free_port
from gdb_driver import NO_PROBESIM, probe_link
from test_bringup import Probesim

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
FIXTURES = os.environ.get("ZOR_FIXTURES", "")
pytestmark = pytest.mark.skipif(not PROBESIM, reason=NO_PROBESIM)

TRIG = "Trig CPU to debug mode !"
OVER = "TAP 1 Initialize Over"
CORE_DOWN = "There is a tap can't be initialized!"
IMAGES = ["zor_ep_fw_9581.bin", "zor_ep_fw_9580.bin", "zor_ep_fw_9571.bin", "zor_ep_fw_9471.bin",
          "zor_ep_fw_9470.bin", "zor_ep_fw_9460.bin", "zor_ep_fw_9316.bin",
          "zor_ep_fw_mips4k.bin", "zor_ep_fw_mips34k.bin"]


class Rig:
    """probesim with one MIPS core and the driver with one slot served by it. The driver's
    working folder holds no handler images: it finds them beside itself."""

    def __init__(self, tmp_path, link="pty", gen="0x16", chain="mips", target="0:mips",
                 processor="MIPS24K", extra="", knobs=()):
        self.port = free_port()
        lines = [f"port {self.port}", f"PROCESSOR {processor}", "QUIT_DEAD_AUTO YES",
                 "DBG_MESSAGE_SHOW YES"]
        args = ["--gen", gen, "--chain", chain, "--target", target]
        for k in knobs:
            args += ["--knob", k]
        self.env = {}
        link = probe_link(link)
        if link == "pty":
            args = ["--pty", str(tmp_path / "ch341_p0")] + args
            self.env["ZOR_CH341_DEVICE"] = str(tmp_path / "ch341_p")
        else:
            nic = free_port()
            args = ["--ethernet", str(nic)] + args
            lines += ["IF_TYPE ETHERNET", f"PROBE_NIC_ADDR 127.0.0.1:{nic}"]
        self.sim = Probesim(*args)
        self.drv = Driver(tmp_path, slots=("",), ports=[self.port])
        (self.drv.conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n" + extra)

    def start(self, wait=True):
        self.drv.start(wait=wait, env=self.env)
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


def up(rigs, tmp_path, **kw):
    r = Rig(tmp_path, **kw)
    rigs.append(r)
    r.start()
    # the last line of the banner that ends a successful initialisation
    assert r.drv.wait_output("SUCCESS to Trigger this Core", 30), r.drv.output()
    return r


@pytest.mark.parametrize("link,endian,gen,extra", [
    ("pty", "be", "0x16", "BIG_ENDIAN yes\n"),
    ("ethernet", "le", "0x16", "BIG_ENDIAN no\n"),
    ("pty", "le", "0x1B", "BIG_ENDIAN no\n"),
    ("ethernet", "be", "0x1F", "BIG_ENDIAN yes\n"),
    # the universal probe's attach takes the configured IR lengths
    ("pty", "be", "0x30", "BIG_ENDIAN yes\n" + "TAP_IR_LEN 5 0 0 0 0 0 0 0\n"),
])
def test_a_mips_core_is_brought_into_service(tmp_path, rigs, link, endian, gen, extra):
    r = up(rigs, tmp_path, link=link, gen=gen, target=f"0:mips,endian={endian}", extra=extra)
    out = r.drv.output()
    assert "Firmware download success!" in out
    assert out.index("Firmware download success!") < out.index(TRIG) < out.index(OVER), out
    assert "SUCCESS to Trigger this Core" in out
    assert CORE_DOWN not in out and "Error" not in out, out
    if gen in ("0x1B", "0x1F"):
        # the MIPS attach found the chain by its one-bit IR discovery
        assert "Find tap IR total length : 5 ;" in out, out
    # the slot is served: a client gets its replies
    c = Client(r.port)
    try:
        assert c.request(b"?") == b"S05"
    finally:
        c.close()


# Core detection needs the universal probe: the MIPS-only ones take configured core types only.
AUTO = dict(processor="AUTO", gen="0x30", extra="TAP_IR_LEN 5 0 0 0 0 0 0 0\n", target="0:mips,prid=0x00019300")


def test_automatic_detection_loads_the_models_handler(tmp_path, rigs):
    r = up(rigs, tmp_path, **AUTO)
    out = r.drv.output()
    assert ("Processor MIPS24K detected , PRID = 0x9300. !\n"
            "Re-load the matched firmware now...") in out, out
    # one load before the detection, one after it
    assert out.count("Firmware download success!") == 2, out
    assert out.index("Re-load the matched firmware now...") < out.rindex(TRIG), out


@pytest.mark.parametrize("present,missing", [
    ("zor_ep_fw_9470.bin", "zor_ep_fw_mips4k.bin"),
    ("zor_ep_fw_mips4k.bin", "zor_ep_fw_9470.bin"),
])
def test_automatic_detection_asks_for_both_images(tmp_path, rigs, monkeypatch, present, missing):
    # A copy of the driver with one image beside it: the other one is asked for and missing.
    bindir = tmp_path / "bin"
    bindir.mkdir()
    driver = bindir / os.path.basename(gdb_driver.DRIVER)
    shutil.copy(gdb_driver.DRIVER, driver)
    shutil.copy(os.path.join(FIXTURES, "fw", present), bindir / present)
    monkeypatch.setattr(gdb_driver, "DRIVER", str(driver))
    r = Rig(tmp_path, **dict(AUTO, extra=AUTO["extra"] + "ERROR_NO_EXIT YES\n"))
    rigs.append(r)
    r.start(wait=False)
    assert r.drv.wait_output(f"Cannot open file {missing}!", 30), r.drv.output()
    out = r.drv.output()
    if present == "zor_ep_fw_9470.bin":
        assert out.index("Firmware download success!") < out.index("Processor MIPS24K detected")
        assert out.index("Re-load the matched firmware now...") < out.index(
            f"Cannot open file {missing}!")
    else:
        assert "Processor MIPS24K detected" not in out.split(f"Cannot open file {missing}!")[0]


def test_the_first_client_takes_the_short_path(tmp_path, rigs):
    r = up(rigs, tmp_path)
    before = r.drv.output()
    assert before.count("Initialize Begin") == 1
    c = Client(r.port)
    try:
        assert r.drv.wait_output("Server get connection from 127.0.0.1", REPLY_TIMEOUT)
        assert c.request(b"?") == b"S05"
        # only polling and the debug-mode entry are redone: no banner, no handler load
        assert r.drv.wait_output("CPU in debug mode !", REPLY_TIMEOUT), r.drv.output()
        after = r.drv.output()[len(before):]
        assert "Initialize Begin" not in after, after
        assert "Firmware download" not in after, after
    finally:
        c.close()


@pytest.mark.parametrize("endian", ["be", "le"])
def test_big_endian_auto_serves_either_core(tmp_path, rigs, endian):
    r = up(rigs, tmp_path, target=f"0:mips,endian={endian}", extra="BIG_ENDIAN AUTO\n")
    out = r.drv.output()
    assert TRIG in out and CORE_DOWN not in out, out


# The byte order is taken from DCR bit 29 by the hardware breakpoint discovery, which reads
# drseg through the handler's memory commands.
@pytest.mark.parametrize("endian,said", [("le", "little"), ("be", "big")])
def test_big_endian_auto_takes_the_order_from_the_dcr(tmp_path, rigs, endian, said):
    # the configured order is the other one: only DCR bit 29 can give the right answer
    r = up(rigs, tmp_path, target=f"0:mips,endian={endian}",
           extra=f"BIG_ENDIAN {'no' if endian == 'be' else 'yes'}\nBIG_ENDIAN AUTO\n")
    assert f"This processor is running in {said} endian mode!" in r.drv.output()


# The first handler command is the breakpoint discovery's read of DCR at the initialisation:
# a handler that never answers ends the driver there (a clock whose poll limit is short).
def test_a_handler_that_never_answers_ends_the_driver(tmp_path, rigs):
    r = Rig(tmp_path, knobs=["handler-dead"], extra="TCK_FREQUENCY 32M\n")
    rigs.append(r)
    r.start(wait=False)
    assert r.drv.wait_exit(60) == EXIT_FATAL, r.drv.output()
    out = r.drv.output()
    assert ("Error 3: Probe Operation Time out! \nRead target memory error , no response!\n"
            "Address: 0xff300000") in out, out
    assert "Please reset the target and probe to continue..." in out
