"""The console's ARM debug-port rows end to end: probesim runs an ARM debug port (`armdp`, an
M-profile and an A/R-profile system), the real driver serves it over the CH341 pty link with
slot 0 as a console slot at a pseudo-terminal, no TAP_IR_LEN: the debug port's IR is discovered,
then DP and AP registers are read and written by `mwdp`/`ewdp`/`mwap`, the JTAG-DP road of `mj`
reads CTRL/STAT through DPACC, and `info core` gives the core report. A MIPS slot refuses the
rows, and the same reads on the Ethernet link end the driver with "Not support operation now!"."""
import os
import pty
import re
import subprocess
import threading
import time

import pytest

from gdb_driver import DRIVER, REPLY_TIMEOUT, START_TIMEOUT, free_port
from test_bringup import Probesim

PROBESIM = os.environ.get("ZOR_PROBESIM", "")


def need_probesim():
    assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"


class ArmConsole:
    """probesim with one ARM debug port, the driver with a console slot on a terminal."""

    def __init__(self, tmp_path, processor, target, chain="armdp", link="pty", lines=(),
                 wait_prompt=True):
        self.port = free_port()
        args = ["--gen", "0x30", "--chain", chain, "--target", target]
        conf_lines = [f"port {self.port}", f"PROCESSOR {processor}", "QUIT_DEAD_AUTO YES",
                      *lines]
        env = dict(os.environ)
        if link == "pty":
            args = ["--pty", str(tmp_path / "ch341_p0")] + args
            env["ZOR_CH341_DEVICE"] = str(tmp_path / "ch341_p")
        else:
            nic = free_port()
            args = ["--ethernet", str(nic)] + args
            conf_lines += ["IF_TYPE ETHERNET", f"PROBE_NIC_ADDR 127.0.0.1:{nic}"]
        self.sim = Probesim(*args)  # its pipes drained, or a chatty model stops it
        conf = tmp_path / "conf"
        conf.mkdir()
        (conf / "zor_probe0.cfg").write_text("\n".join(conf_lines + ["console"]) + "\n")
        master, slave = pty.openpty()
        self.master = master
        self.drv = subprocess.Popen([DRIVER, "conf"], cwd=tmp_path, stdin=slave, stdout=slave,
                                    stderr=slave, start_new_session=True, env=env)
        os.close(slave)
        self._out = bytearray()
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        if wait_prompt:
            assert self.wait("\n>", START_TIMEOUT), self.output()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            with self._cond:
                if not chunk:
                    self._cond.notify_all()
                    return
                self._out += chunk
                self._cond.notify_all()

    def output(self):
        with self._cond:
            return self._out.decode(errors="replace").replace("\r\n", "\n")

    def wait(self, text, timeout=REPLY_TIMEOUT):
        deadline = time.monotonic() + timeout
        with self._cond:
            while text not in self._out.decode(errors="replace").replace("\r\n", "\n"):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(min(left, 0.5))
            return True

    def run(self, line, answer):
        """Types a line; what the terminal showed after it, once `answer` is there."""
        before = len(self.output())
        os.write(self.master, (line + "\n").encode())
        deadline = time.monotonic() + REPLY_TIMEOUT
        while True:
            out = self.output()[before:]
            if answer in out:
                return out
            assert time.monotonic() < deadline, f"no {answer!r} after {line!r}: {out!r}"
            time.sleep(0.05)

    def stop(self):
        if self.drv.poll() is None:
            self.drv.kill()
        self.drv.wait(timeout=10)
        self.sim.stop()
        os.close(self.master)


@pytest.fixture
def consoles():
    made = []
    yield made
    for c in made:
        c.stop()


@pytest.mark.parametrize("processor,system,idr", [("CM4", "m", 0x24770011),
                                                  ("CORTEX-A9", "a7", 0x24770011)])
def test_debug_port_rows_on_an_arm_slot(tmp_path, consoles, processor, system, idr):
    need_probesim()
    c = ArmConsole(tmp_path, processor, f"0:arm,system={system}", lines=["ERROR_NO_EXIT YES"])
    consoles.append(c)
    assert "Find tap IR total length : 4 ;" in c.output(), c.output()
    c.run("stop", "\n>")
    assert "Read ARM DP REG 0x0: 0x2ba01477!" in c.run("mwdp 0", "!\n")
    assert "Write ARM DP REG 0x4: 0x50000000!" in c.run("ewdp 4 50000000", "!\n")
    out = c.run("mwdp 4", "!\n")
    # both acknowledges came (READOK, bit 6, is left from the M-profile bring-up's AP reads)
    assert re.search(r"Read ARM DP REG 0x4: 0xf00000[04]0!", out), out
    # SELECT bank 0xF of AP 0, then IDR (A[3:2] = 3).
    c.run("ewdp 8 f0", "!\n")
    assert f"Read ARM AP REG 0xc: 0x{idr:08x}!" in c.run("mwap c", "!\n")
    # An address past the last register: the number error, then the refusal of index 63.
    out = c.run("mwap fc", "Read ARM AP REG")
    assert "ARM AP REG Number Error!" in out and "Illegal DAP register number!" in out, out
    # Index 4 on a JTAG-DP: the number error and the layer's refusal, nothing written.
    out = c.run("ewdp 10 1", "Write ARM DP REG 0x10")
    assert "ARM DP REG Number Error!" in out and "Illegal DAP register number!" in out, out
    # CTRL/STAT through the DPACC instruction.
    out = c.run("mj .DPACC 4", "\n>")
    assert "ARM JTAG register num 0000000a(named DPACC): F00000" in out, out  # the power-up acks
    # The core report of the slot's record: its debug base, or that there is none.
    out = c.run("info core", "!")
    assert "AP BASE 0x" in out or "ARM Debug base address Error!" in out, out


def test_a_mips_slot_refuses_the_rows(tmp_path, consoles):
    need_probesim()
    c = ArmConsole(tmp_path, "MIPS24K", "0:mips", chain="mips",
                   lines=["ERROR_NO_EXIT YES", "TAP_IR_LEN 5 0 0 0 0 0 0 0"])
    consoles.append(c)
    for line in ("mwdp 0", "ewdp 4 50000000", "mwap c", "ewap 4 0"):
        assert "This Core is not ARM!" in c.run(line, "ARM!"), line


def test_the_ethernet_link_ends_with_not_supported(tmp_path, consoles):
    need_probesim()
    c = ArmConsole(tmp_path, "CM4", "0:arm,system=m", link="ethernet", wait_prompt=False)
    consoles.append(c)
    # The M-profile bring-up's first debug-port access ends it.
    assert c.wait("Not support operation now!"), c.output()
    assert c.drv.wait(timeout=10) == 1, c.output()
