"""Debian's OpenOCD (a black-box peer) plays an XSVF file and its SVF twin over probesim's
remote_bitbang front end into the cfgmem TAP: both leave the record the file means
(xsvf_files.py). A difference between the two runs is a fault of the writer; the driver's own
player is held against the same record over the USB 2.0 link (test_usb20_firmware_update.py)."""
import os
import select
import shutil
import subprocess

import pytest

import xsvf_files
from gdb_driver import free_port

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
OPENOCD = shutil.which("openocd")
pytestmark = pytest.mark.skipif(not PROBESIM, reason="probesim is built for the host only")


def openocd_play(tmp_path, command, name, data):
    """probesim with the cfgmem TAP on its remote_bitbang chain, OpenOCD running `command` on
    the file; OpenOCD's output and the TAP's record."""
    assert OPENOCD, "OpenOCD is missing: the peer of these tests is Debian's openocd package"
    path = tmp_path / name
    path.write_bytes(data)
    record = tmp_path / (name + ".record")
    port = free_port()
    sim = subprocess.Popen([PROBESIM, "--remote-bitbang", str(port), "--chain", "cfgmem",
                            "--cfgmem-record", str(record)], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, start_new_session=True)
    try:
        ready, _, _ = select.select([sim.stdout], [], [], 10)
        assert ready and sim.stdout.readline() == b"probesim ready\n"
        lines = ["adapter driver remote_bitbang", "remote_bitbang host 127.0.0.1",
                 f"remote_bitbang port {port}", "transport select jtag",
                 f"jtag newtap cfg mem -irlen 8 -expected-id {xsvf_files.IDCODE:#010x}",
                 "gdb_port disabled", "telnet_port disabled", "tcl_port disabled", "init",
                 command.format(path=path), "shutdown"]
        p = subprocess.run([OPENOCD, "-c", "; ".join(lines)], capture_output=True, timeout=120)
        text = p.stdout.decode() + p.stderr.decode()
    finally:
        sim.terminate()
        sim.wait(timeout=10)
        sim.stdout.close()
        sim.stderr.close()
    return text, record.read_text().splitlines()


@pytest.mark.parametrize("kind", xsvf_files.PROGRAMS)
def test_openocd_xsvf_and_svf_leave_the_record_the_file_means(tmp_path, kind):
    xsvf, svf, want = xsvf_files.program(kind=kind)
    if kind in xsvf_files.OPENOCD_XSVF:
        text, got = openocd_play(tmp_path, "xsvf plain {path}", "cfg.xsvf", xsvf)
        assert "mismatch" not in text and "aborting" not in text.lower(), text
        assert got[-len(want):] == want, "\n".join(got[-8:])
    text, got_svf = openocd_play(tmp_path, "svf {path}", "cfg.svf", svf.encode())
    assert "mismatch" not in text.lower() and "error" not in text.lower(), text
    assert got_svf[-len(want):] == want, "\n".join(got_svf[-8:])
