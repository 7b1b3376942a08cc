"""scripts/demo's sessions, on the MIPS 24K and with --arm (Cortex-M4), --arm-a (Cortex-A9) and
--aarch64 (Cortex-A72): the whole scripted session prints GDB's answers for the same program on
each core; the interactive session on a terminal: Ctrl-C typed while the program runs breaks in
through gdb and leaves the session (gdb, the driver, probesim and the demo's wrapper) as it was;
quitting gdb then ends the demo normally."""
import os
import pty
import re
import select
import signal
import subprocess
import sys
import time

import pytest

import gdb_mi
import mips_session
from gdb_driver import free_port

SCRIPT = os.path.join(mips_session.SOURCE, "scripts", "demo_session.py")


class Terminal:
    """A program with a pseudo-terminal as its controlling terminal."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.out = b""

    def expect(self, pattern, timeout=60):
        end = time.monotonic() + timeout
        rx = re.compile(pattern.encode())
        while True:
            m = rx.search(self.out)
            if m:
                return m
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {pattern!r} in:\n" + self.text())
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"ended before {pattern!r}:\n" + self.text())
                self.out += chunk

    def send(self, text):
        os.write(self.fd, text.encode())

    def text(self):
        return self.out.decode(errors="replace")

    def wait(self, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.2)
                if ready:
                    self.out += os.read(self.fd, 65536)
            except OSError:
                time.sleep(0.1)
        os.killpg(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise AssertionError("the demo did not end:\n" + self.text())


# the demo's option, its program, the greeting and where GDB finds it after the break-in
ROWS = [
    ([], mips_session.program("demo", "be"), "MIPS", "hello from the MIPS target\n"),
    (["--arm"], os.path.join(mips_session.BUILD, "fixtures", "arm-m", "demo.elf"), "ARM",
     '<console_line>:\t"hello from the ARM target\\n"'),
    (["--arm-a"], os.path.join(mips_session.BUILD, "fixtures", "arm-a", "demo_arm.elf"), "ARM",
     '<console_line>:\t"hello from the ARM target\\n"'),
    (["--aarch64"], os.path.join(mips_session.BUILD, "fixtures", "arm-a", "demo_a64.elf"), "ARM",
     '<console_line>:\t"hello from the ARM target\\n"'),
]
IDS = ["mips", "arm", "arm-a", "aarch64"]


def need(elf):
    assert mips_session.PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    assert os.path.exists(elf), f"the demo program {elf} is not built (its cross compiler?)"


@pytest.mark.parametrize("option,elf,name,greeting", ROWS, ids=IDS)
def test_the_scripted_session(option, elf, name, greeting):
    need(elf)
    env = {**os.environ, "ZOR_DEMO_PORT": str(free_port())}
    r = subprocess.run([sys.executable, SCRIPT, *option], env=env, capture_output=True,
                       text=True, timeout=240)
    out = r.stdout
    assert r.returncode == 0 and "Traceback" not in r.stderr, out + r.stderr
    assert re.search(r"Breakpoint 1, square \(x=1\) at .*demo\.c:\d+", out), out
    assert re.search(r"#4 +0x[0-9a-f]+ in main \(\) at .*demo\.c:\d+", out), out
    assert "x = 1\n" in out and "Value returned is $2 = 1" in out, out
    assert re.search(r"Breakpoint 1, square \(x=2\)", out), out
    assert f'$3 = "hello from the {name} target"' in out, out
    assert f'<greeting>:\t"hello from the {name} target"' in out, out
    assert "Hardware watchpoint 2: total\n\nOld value = 4\nNew value = 14" in out, out
    assert greeting in out, out
    assert re.search(r"received signal SIGINT", out), out
    assert "[Inferior 1 (Remote target) detached]" in out, out


@pytest.mark.parametrize("option,elf,name,greeting", ROWS, ids=IDS)
def test_ctrl_c_breaks_in_through_gdb_and_the_demo_goes_on(option, elf, name, greeting):
    need(elf)
    env = {**os.environ, "ZOR_DEMO_PORT": str(free_port()), "TERM": "dumb"}
    t = Terminal([sys.executable, SCRIPT, *option, "--interactive"], env)
    try:
        t.expect(r"\(gdb\) ")
        t.out = b""
        t.send("continue\n")
        t.expect("Continuing.")
        time.sleep(1)
        t.send("\x03")
        t.expect(r"received signal SIGINT")
        t.expect(r"\(gdb\) ")
        t.out = b""
        t.send("print ticks > 0\n")
        t.expect(r"\$1 = 1")
        t.send("detach\n")
        t.expect("Detaching from program")
        t.send("quit\n")
        assert t.wait() == 0, t.text()
        assert "Traceback" not in t.text() and "KeyboardInterrupt" not in t.text(), t.text()
    finally:
        try:
            os.killpg(t.pid, signal.SIGKILL)
            os.waitpid(t.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(t.fd)
