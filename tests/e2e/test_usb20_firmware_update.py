"""The probe firmware update of the Windows build end to end: the driver under wine with
IF_TYPE USB20 and FIRMWARE_AUTO_UPDATE YES plays an XSVF file through the USB 2.0 probe's JTAG
pin port into probesim's cfgmem TAP (`--usb20-chain cfgmem`), prints the restart steps and
ends. The TAP's record equals the file's meaning and OpenOCD's own XSVF player's record of the
same file over remote_bitbang (xsvf_files.OPENOCD_XSVF) and its SVF player's of the twin."""
import os
import select
import subprocess

import pytest

import xsvf_files
from gdb_driver import Driver, free_port
from test_xsvf_openocd_peer import openocd_play

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
pytestmark = [pytest.mark.windows_only, pytest.mark.skipif(
    not PROBESIM, reason="the host build's probesim is needed (ZOR_PROBESIM)")]

RESTART = ("Please follow the steps:\n1.Please close the driver!\n2.And re-plug the USB cable or "
           "\n3.Please set the FIRMWARE_AUTO_UPDATE = no in zor_probe0.cfg!\n4.Power down then "
           "power up the probe !\n5.Restart the Driver!\n")


@pytest.mark.parametrize("kind", xsvf_files.PROGRAMS)
def test_update_plays_the_file_into_the_configuration_memory(tmp_path, kind):
    xsvf, svf, want = xsvf_files.program(seed=7, kind=kind)
    commands = 16 if kind == "pauses" else 13
    (tmp_path / "fw.xsvf").write_bytes(xsvf)
    record = tmp_path / "cfgmem.record"
    port = free_port()
    sim = subprocess.Popen([PROBESIM, "--usb20", str(port), "--usb20-chain", "cfgmem",
                            "--cfgmem-record", str(record)], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, start_new_session=True)
    drv = Driver(tmp_path, slots=("",))
    try:
        ready, _, _ = select.select([sim.stdout], [], [], 10)
        assert ready and sim.stdout.readline() == b"probesim ready\n"
        (drv.conf / "zor_probe0.cfg").write_text(
            f"port {drv.ports[0]}\nPROCESSOR MIPS24K\nQUIT_DEAD_AUTO YES\nIF_TYPE USB20\n"
            "FIRMWARE_AUTO_UPDATE YES\nFIRMWARE_FILE_NAME fw.xsvf\n")
        drv.start(wait=False, env={"ZOR_USB20_DEVICE": f"127.0.0.1:{port}"})
        code = drv.wait_exit()
        out = drv.output()
        assert code == 0, out
        assert 'Open file " fw.xsvf " for firmware auto-update !' in out, out
        assert (f"100%\n{commands:#x} XSVF Command have been executed!\nFPGA update over!\n"
                in out), out
        assert "Disable USB20 JTAG Mode Successfully!\n" + RESTART in out, out
        assert "error code" not in out, out
    finally:
        drv.stop()
        sim.terminate()
        sim.wait(timeout=10)
        sim.stdout.close()
        sim.stderr.close()
    got = record.read_text().splitlines()
    assert got[-len(want):] == want, "\n".join(got[-6:])
    # OpenOCD's XSVF player, and its SVF player on the twin, leave the same record.
    if kind in xsvf_files.OPENOCD_XSVF:
        _, theirs = openocd_play(tmp_path, "xsvf plain {path}", "fw-openocd.xsvf", xsvf)
        assert theirs[-len(want):] == got[-len(want):]
    _, twin = openocd_play(tmp_path, "svf {path}", "fw-openocd.svf", svf.encode())
    assert twin[-len(want):] == got[-len(want):]
