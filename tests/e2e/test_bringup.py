"""The real driver bringing up a MIPS slot on probesim, over the pseudo-terminal (the CH341 link)
and over Ethernet: the link test, the FPGA version, the TAP count, the GDB port and a client;
a broken chain and a core type the probe does not serve; a target reset from outside."""
import os
import select
import shutil
import signal
import subprocess
import threading
import time

import pytest

from gdb_driver import EXIT_FATAL, REPLY_TIMEOUT, Client, Driver, free_port
from gdb_driver import NO_PROBESIM, probe_link

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
FIXTURES = os.environ.get("ZOR_FIXTURES", "")
GDB = shutil.which("gdb-multiarch")
pytestmark = pytest.mark.skipif(not PROBESIM, reason=NO_PROBESIM)

CORE_DOWN = "There is a tap can't be initialized!"
INIT_FAILED = "Initial failed!"


class Probesim:
    def __init__(self, *args):
        self.p = subprocess.Popen([PROBESIM, *args], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.p.stdout], [], [], 10)
        assert ready, "probesim did not get ready"
        assert self.p.stdout.readline() == b"probesim ready\n"
        # probesim logs what its models do: its pipes are read all along, or a long session
        # fills them and probesim stops in a write while the driver waits for the probe
        self.log = bytearray()
        for pipe in (self.p.stdout, self.p.stderr):
            threading.Thread(target=self._drain, args=(pipe,), daemon=True).start()

    def _drain(self, pipe):
        for chunk in iter(lambda: pipe.read1(65536), b""):
            self.log += chunk
            del self.log[:-65536]

    def signal(self, sig):
        self.p.send_signal(sig)

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
        try:
            self.p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait(timeout=5)


class Setup:
    """probesim on one link and the driver with one MIPS slot served by it."""

    def __init__(self, tmp_path, link, gen="0x16", chain="mips,mips,mips", knobs=(),
                 processor="ZOR9460", extra="", stay=False):
        self.port = free_port()
        lines = [f"port {self.port}", f"PROCESSOR {processor}", "QUIT_DEAD_AUTO YES",
                 "DBG_MESSAGE_SHOW YES"]
        args = ["--gen", gen, "--chain", chain]
        for k in knobs:
            args += ["--knob", k]
        if stay:
            args.append("--stay")  # serves the driver again after it let go of the link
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
        # the debug-handler images the loader looks for next to the driver's working folder
        if FIXTURES:
            for f in os.listdir(os.path.join(FIXTURES, "fw")):
                if f.endswith(".bin"):
                    shutil.copy(os.path.join(FIXTURES, "fw", f), tmp_path / f)

    def start(self, wait=True):
        self.drv.start(wait=wait, env=self.env)
        return self

    def stop(self):
        self.drv.stop()
        self.sim.stop()


@pytest.fixture
def setups():
    made = []
    yield made
    for s in made:
        s.stop()


@pytest.mark.parametrize("link", ["pty", "ethernet"])
def test_bringup_prints_version_and_tap_count_and_opens_the_port(tmp_path, setups, link):
    s = Setup(tmp_path, link, extra="ERROR_NO_EXIT YES\n")
    setups.append(s)
    s.start()
    assert s.drv.wait_output("3 TAPs detected!", 30), s.drv.output()
    out = s.drv.output()
    assert "ZOR Probe FPGA version : v1.6" in out
    assert out.index("ZOR Probe FPGA version : v1.6") < out.index("3 TAPs detected!")
    assert f"Network socket 1 initialize success ,bind port {s.port}!" in out
    if link == "pty":
        assert "Test USB read/write to probe register/memory success!" in out
    assert "Error" not in out, out


def run_gdb(port, *packets):
    cmd = [GDB, "-nx", "-batch", "-ex", "set architecture mips", "-ex", "set remotetimeout 10",
           "-ex", f"target remote 127.0.0.1:{port}"]
    for p in packets:
        cmd += ["-ex", f"maint packet {p}"]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60)


@pytest.mark.skipif(not GDB, reason="gdb-multiarch is needed")
@pytest.mark.parametrize("link", ["pty", "ethernet"])
def test_gdb_connects_to_the_slot(tmp_path, setups, link):
    s = Setup(tmp_path, link, extra="ERROR_NO_EXIT YES\n")
    setups.append(s)
    s.start()
    assert s.drv.wait_output("3 TAPs detected!", 30), s.drv.output()
    assert CORE_DOWN not in s.drv.output(), s.drv.output()
    r = run_gdb(s.port)
    assert s.drv.wait_output("Server get connection from 127.0.0.1", REPLY_TIMEOUT), s.drv.output()
    # gdb negotiates and asks for the registers; the driver answers with the in-house core's
    # register text, longer than gdb's built-in MIPS layout (sessions that use the registers
    # take the target description, with "LOAD_XML_EN").
    assert "Remote 'g' packet reply is too long" in r.stdout + r.stderr, r.stdout + r.stderr
    # The slot is served on: the next client gets its replies.
    c = Client(s.port)
    try:
        assert c.request(b"?") == b"S05"
        assert c.request(b"qSupported") == b"Endian=1;PacketSize=3ffc;"
    finally:
        c.close()


RESET_OUTSIDE = "Target is being reset outside. Please re-connect to ZOR Probe Driver!"


def pty_fds(pid):
    """The driver's open descriptors on a pseudo-terminal (the CH341 device of probesim)."""
    fd_dir = f"/proc/{pid}/fd"
    out = []
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, fd)).startswith("/dev/pts/"):
                out.append(fd)
        except OSError:
            pass
    return out


# A target reset from outside (probesim's SIGUSR1) is seen by the poll of a connected slot or by
# the watch of a slot without a client; either way the bring-up runs again on the same probe and
# the slot is served again. No ERROR_NO_EXIT: a failed recovery ends the driver.
@pytest.mark.parametrize("client", [True, False], ids=["connected", "idle"])
@pytest.mark.parametrize("link", ["pty", "ethernet"])
def test_slot_is_served_again_after_a_target_reset(tmp_path, setups, link, client):
    s = Setup(tmp_path, link, stay=True)
    setups.append(s)
    s.start()
    assert s.drv.wait_output("3 TAPs detected!", 30), s.drv.output()
    for n in range(1, 3 if client else 2):  # a second reset finds the link as the first left it
        if client:
            c = Client(s.port)
            try:
                assert c.request(b"?") == b"S05"
                s.sim.signal(signal.SIGUSR1)
                assert s.drv.wait_output(RESET_OUTSIDE, 20, count=n), s.drv.output()
                assert c.closed_by_peer()
            finally:
                c.close()
            assert s.drv.wait_output("Please reconnect to ZOR Probe...", 20, count=n)
        else:
            s.sim.signal(signal.SIGUSR1)
            assert s.drv.wait_output(RESET_OUTSIDE, 20, count=n), s.drv.output()
        # Every bring-up reads the probe's version; the TAP count is shown only while the slot
        # has not been initialised yet, which after a reset without a client it has.
        assert s.drv.wait_output("ZOR Probe FPGA version : v1.6", 30, count=n + 1), s.drv.output()
        with Client(s.port) as again:
            assert again.request(b"?") == b"S05"
        assert s.drv.alive(), s.drv.output()
    out = s.drv.output()
    assert "No usb probe found" not in out and "can't be connected" not in out, out
    if link == "pty":
        assert len(pty_fds(s.drv.proc.pid)) == 1   # the old device was closed before the reopen


def test_broken_chain_is_detected_twice_and_ends_the_program(tmp_path, setups):
    s = Setup(tmp_path, "pty", knobs=["tdo-stuck=0"])
    setups.append(s)
    s.start(wait=False)
    assert s.drv.wait_exit(60) == EXIT_FATAL
    out = s.drv.output()
    first = out.find("Error 1: No tap detected, IDCODE read 0x0!")
    second = out.find("Error 2 : TAP detection failed !")
    again = out.find("Detect TAP again after reset target board !")
    assert 0 <= first < second < again, out
    assert out.count("Error 1: No tap detected, IDCODE read 0x0!") == 2, out


def test_core_type_the_probe_does_not_serve(tmp_path, setups):
    s = Setup(tmp_path, "ethernet", gen="0x28")
    setups.append(s)
    s.start(wait=False)
    assert s.drv.wait_exit(60) == EXIT_FATAL
    out = s.drv.output()
    assert ("Setting error! This probe is just for ARM!\n"
            "Please Check the \"PROCESSOR\" type in the cfg file!\n" + INIT_FAILED) in out, out
    assert "TAPs detected" not in out


# Every fatal end exits with EXIT_FATAL, and at once under QUIT_DEAD_AUTO: standard input is a
# pipe that never gives a key, so a wait for one shows as a driver that does not end. Each row:
# the link, the Setup's arguments, what the test does ("no-device": the driver looks for the
# CH341 device where there is none; "lose": probesim goes away once the probe is up), and the
# message of the end.
FATAL_ENDS = [
    ("no-usb-probe", "pty", {}, "no-device", "Error 0 : No usb probe found !"),
    ("no-tap", "pty", {"knobs": ["tdo-stuck=0"]}, None, "Error 2 : TAP detection failed !"),
    ("initial-failed", "ethernet", {"gen": "0x28"}, None, INIT_FAILED),
    ("ethernet-unreachable", "ethernet", {"extra": "PROBE_NIC_ADDR 1.2.3:80\n"}, None,
     "1.2.3 can't be connected !"),
    ("usb-probe-lost", "pty", {}, "lose", "Error 5: USB"),
    ("ethernet-probe-lost", "ethernet", {}, "lose", "Ethernet probe lost: "),
]


@pytest.mark.parametrize("link,kwargs,then,message", [r[1:] for r in FATAL_ENDS],
                         ids=[r[0] for r in FATAL_ENDS])
def test_fatal_ends_exit_with_the_fatal_status_without_a_key(tmp_path, setups, link, kwargs,
                                                             then, message):
    s = Setup(tmp_path, link, **kwargs)
    setups.append(s)
    if then == "no-device":
        s.env["ZOR_CH341_DEVICE"] = str(tmp_path / "nothing_p")
    s.drv.stdin = subprocess.PIPE
    s.start(wait=False)
    if then == "lose":
        assert s.drv.wait_output("3 TAPs detected!", 30), s.drv.output()
        s.sim.p.kill()
        s.sim.p.wait(timeout=5)
    assert s.drv.wait_exit(30) == EXIT_FATAL, s.drv.output()
    out = s.drv.output()
    assert message in out, out
    assert "Press any key to exit the program..." not in out, out
