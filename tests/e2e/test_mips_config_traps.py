"""Configuration mistakes a user makes with a MIPS core on probesim, and what the driver says
about them: a BIG_ENDIAN that differs from the order the core reports, a universal probe
(generation 48 and up) without TAP_IR_LEN, and requests the channels or the chain cannot serve."""
import os
import re
import shutil
import subprocess

import pytest

import gdb_mi
import mips_session
from gdb_driver import Client
from test_mips_bringup import PROBESIM, Rig, up  # noqa: F401
from test_mips_bringup import rigs  # noqa: F401

MISMATCH = ("Warning: BIG_ENDIAN sets {set} endian, but the processor reports {core} endian "
            "(DCR bit 29)! Set BIG_ENDIAN AUTO to use the order the processor reports.")
FOUND = "Find tap IR total length : 5 ;"


def need_probesim():
    assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"


@pytest.mark.parametrize("endian,key,said,core", [
    ("be", "no", "little", "big"), ("le", "yes", "big", "little")])
def test_a_byte_order_the_core_does_not_report_is_named(tmp_path, rigs, endian, key, said,
                                                        core):
    need_probesim()
    r = up(rigs, tmp_path, target=f"0:mips,endian={endian}", extra=f"BIG_ENDIAN {key}\n")
    out = r.drv.output()
    assert MISMATCH.format(set=said, core=core) in out, out
    # the configured order stays in force
    assert f"This processor is running in {said} endian mode!" in out, out


@pytest.mark.parametrize("endian,key", [("be", "yes"), ("le", "no"), ("be", "AUTO")])
def test_a_matching_or_detected_byte_order_says_nothing(tmp_path, rigs, endian, key):
    need_probesim()
    r = up(rigs, tmp_path, target=f"0:mips,endian={endian}", extra=f"BIG_ENDIAN {key}\n")
    assert "DCR bit 29" not in r.drv.output()


def test_a_universal_probe_without_tap_ir_len_discovers_the_chain(tmp_path, rigs):
    need_probesim()
    # The IR discovery finds the EJTAG TAP's five bits and the slot attaches.
    r = up(rigs, tmp_path, gen="0x30", extra="BIG_ENDIAN yes\n")
    out = r.drv.output()
    assert "Begin to discovery IR length!" in out, out
    assert FOUND in out, out
    assert "TAP detection failed" not in out, out
    c = Client(r.port)
    try:
        assert c.request(b"?") == b"S05"
    finally:
        c.close()


def test_no_discovery_with_tap_ir_len(tmp_path, rigs):
    need_probesim()
    r = up(rigs, tmp_path, gen="0x30", extra="BIG_ENDIAN yes\nTAP_IR_LEN 5 0 0 0 0 0 0 0\n")
    out = r.drv.output()
    assert "Begin to discovery IR length!" not in out and "TAP detection failed" not in out, out


def test_a_range_no_channel_can_hold_is_refused(tmp_path, rigs):
    need_probesim()
    r = up(rigs, tmp_path, target="0:mips,endian=be", extra="BIG_ENDIAN yes\n")
    c = Client(r.port)
    try:
        assert c.request(b"?") == b"S05"
        # past the top of the address space
        assert c.request(b"Z2,fffffff0,20") == b"E02"
        # a record of 24 bytes takes one channel
        assert c.request(b"Z2,8003a008,18") == b"OK"
        assert c.request(b"z2,8003a008,18") == b"OK"
    finally:
        c.close()


def readme_config():
    """The lines of the README's minimal configuration file for a MIPS core."""
    path = os.path.join(mips_session.SOURCE, "README.md")
    with open(path) as f:
        text = f.read()
    at = text.index("    // zor_probe0.cfg\n")
    lines = []
    for line in text[at:].splitlines()[1:]:
        if not line.startswith("    "):
            break
        lines.append(line.strip())
    return lines


@pytest.mark.linux_only  # the README's file names the CH341 link, which the Windows run lacks
@pytest.mark.parametrize("xml", [True, False])
def test_the_readme_configuration_serves_gdb_and_load_xml_en_is_needed(tmp_path, rigs, xml):
    need_probesim()
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    lines = readme_config()
    assert "LOAD_XML_EN YES" in lines and "BIG_ENDIAN AUTO" in lines, lines
    r = Rig(tmp_path, target="0:mips,endian=be")
    rigs.append(r)
    lines = [f"port {r.port}" if l.startswith("port ") else l for l in lines
             if xml or not l.startswith("LOAD_XML_EN")]
    (r.drv.conf / "zor_probe0.cfg").write_text("QUIT_DEAD_AUTO YES\n" + "\n".join(lines) + "\n")
    shutil.copytree(mips_session.XML, tmp_path / "XML")
    r.start()
    assert r.drv.wait_output("SUCCESS to Trigger this Core", 30), r.drv.output()
    g = subprocess.run([gdb_mi.GDB, "-nx", "-batch", "-ex", "set architecture mips",
                        "-ex", f"target remote 127.0.0.1:{r.port}", "-ex", "p/x $pc"],
                       capture_output=True, text=True, timeout=60)
    out = g.stdout + g.stderr
    if xml:
        assert re.search(r"^\$1 = 0x[0-9a-f]+$", out, re.M), out
    else:
        assert "'g' packet reply is too long" in out, out
