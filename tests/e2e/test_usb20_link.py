"""The USB 2.0 link of the Windows build end to end: the driver under wine with IF_TYPE USB20,
its USB device the network stand-in that reaches the host build's probesim (`--usb20`). A
Ctrl-C typed at the console prompt (the driver on a pseudo-terminal, where wine gives it a
console), no device present, and a probesim that closes the connection in the middle of a
transfer."""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import time

import pytest

from gdb_driver import DRIVER, EXIT_FATAL, RUNNER, START_TIMEOUT, Driver, free_port

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
FIXTURES = os.environ.get("ZOR_FIXTURES", "")

pytestmark = [pytest.mark.windows_only, pytest.mark.skipif(
    not PROBESIM, reason="the host build's probesim is needed (ZOR_PROBESIM)")]

ERROR_0 = ["Error 0 : No usb probe found !",
           "Please check if the usb driver installed properly or probe connected on usb!!!",
           "Please check if the usb ID is correct (USB_ID should not be great than 0 if only 1 "
           "probe connected) !!!",
           "Please re-plug the USB cable or press the reset button !!",
           "Please re-plug USB cable before you restart the driver!!!"]
# The end of the probe reset: two pulses of register 19 bit 0, then the connection mode.
PROBE_RESET = ["reg 13 01", "reg 13 00", "reg 13 01", "reg 13 00", "reg 00 40"]


class Sim:
    """probesim serving the USB 2.0 link with a MIPS core, its record in `record`."""

    def __init__(self, workdir, knobs=()):
        self.port = free_port()
        self.record = workdir / "record.txt"
        args = [PROBESIM, "--usb20", str(self.port), "--gen", "0x16", "--chain", "mips",
                "--target", "0:mips,endian=le", "--record", str(self.record), "--stay"]
        for k in knobs:
            args += ["--knob", k]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        if not ready or self.proc.stdout.readline() != b"probesim ready\n":
            self.stop()
            raise RuntimeError("probesim did not start")

    def env(self):
        return {"ZOR_USB20_DEVICE": f"127.0.0.1:{self.port}"}

    def writes(self):
        """The register, word and block lines of the record (the USB transfer lines left out)."""
        text = self.record.read_text() if self.record.exists() else ""
        return [line for line in text.splitlines() if not line.startswith("usb ")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()


@pytest.fixture
def sims():
    started = []
    yield started
    for s in started:
        s.stop()


def slot_lines(port, *extra):
    return "\n".join([f"port {port}", "PROCESSOR MIPS24K", "QUIT_DEAD_AUTO YES",
                      "BIG_ENDIAN NO", "IF_TYPE USB20", *extra]) + "\n"


def workdir_with_images(tmp_path):
    for f in os.listdir(os.path.join(FIXTURES, "fw")):
        if f.endswith(".bin"):
            shutil.copy(os.path.join(FIXTURES, "fw", f), tmp_path / f)


def terminal_text(raw):
    """What a console shows, from wine's terminal output: a cursor step of one column stands
    for a blank, every other control sequence is dropped."""
    text = re.sub(r"\x1b\[K\x1b\[1C", " ", raw.decode(errors="replace"))
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).replace("\r", "")


def test_ctrl_c_at_the_console_prompt_resets_the_probe_and_ends(tmp_path, sims):
    sim = Sim(tmp_path)
    sims.append(sim)
    workdir_with_images(tmp_path)
    (tmp_path / "conf").mkdir()
    (tmp_path / "conf" / "zor_probe0.cfg").write_text(slot_lines(free_port(), "console"))
    master, slave = pty.openpty()
    proc = subprocess.Popen([RUNNER, DRIVER, "conf"] if RUNNER else [DRIVER, "conf"],
                            cwd=tmp_path, stdin=slave, stdout=slave, stderr=slave,
                            env={**os.environ, **sim.env()}, start_new_session=True)
    os.close(slave)
    raw = bytearray()

    def read_until(pred, timeout):
        deadline = time.monotonic() + timeout
        while not pred(terminal_text(bytes(raw))) and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                raw.extend(chunk)

    try:
        read_until(lambda t: "\n>" in t, START_TIMEOUT)
        shown = terminal_text(bytes(raw))
        assert "\n>" in shown, shown[-2000:]
        assert "Test USB20 read/write to probe memory success!" in shown, shown[-2000:]
        before = len(sim.writes())
        os.write(master, b"\x03")
        code = proc.wait(timeout=START_TIMEOUT)
        read_until(lambda t: False, 1)
        shown = terminal_text(bytes(raw))
        assert "ctrl-c event\n\n" in shown, shown[-2000:]
        assert code == 0, shown[-2000:]
        after = sim.writes()[before:]
        assert after[-len(PROBE_RESET):] == PROBE_RESET, after
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=30)
        os.close(master)


@pytest.mark.parametrize("device", ["unset", "nobody listening"])
def test_no_device_prints_error_0_and_ends(tmp_path, device):
    drv = Driver(tmp_path, slots=("",))
    (drv.conf / "zor_probe0.cfg").write_text(slot_lines(drv.ports[0]))
    saved = os.environ.pop("ZOR_USB20_DEVICE", None)
    try:
        env = {} if device == "unset" else {"ZOR_USB20_DEVICE": f"127.0.0.1:{free_port()}"}
        drv.start(wait=False, env=env)
        code = drv.wait_exit()
        out = drv.output()
        assert "\n".join(ERROR_0) + "\n" in out, out
        assert code == EXIT_FATAL, out
        assert "USB Device be Scan On" not in out, out
    finally:
        drv.stop()
        if saved is not None:
            os.environ["ZOR_USB20_DEVICE"] = saved


@pytest.mark.parametrize("no_exit", [False, True], ids=["fatal", "error_no_exit"])
def test_probesim_closing_mid_transfer(tmp_path, sims, no_exit):
    # The connection closes at the 30th command, inside the self-test's register echo.
    sim = Sim(tmp_path, knobs=("close-after=30",))
    sims.append(sim)
    workdir_with_images(tmp_path)
    drv = Driver(tmp_path, slots=("",))
    extra = ("ERROR_NO_EXIT YES",) if no_exit else ()
    (drv.conf / "zor_probe0.cfg").write_text(slot_lines(drv.ports[0], *extra))
    try:
        drv.start(wait=False, env=sim.env())
        failed = "Test USB20 read/write probe register failed!"
        if not no_exit:
            code = drv.wait_exit()
            out = drv.output()
            assert "Out Packet transfer failed!\nUSB2.0 Read Reg 0x18 failed !\n" in out, out
            assert failed in out, out
            assert code == EXIT_FATAL, out
        else:
            # The driver goes on past every failure: the bring-up fails, the driver stays.
            assert drv.wait_output("Initial failed!", START_TIMEOUT), drv.output()
            assert failed in drv.output()
            assert drv.alive(), drv.output()
    finally:
        drv.stop()
