"""scripts/demo's interactive session on a terminal: Ctrl-C typed while the program runs breaks
in through gdb and leaves the session (gdb, the driver, probesim and the demo's wrapper) as it
was; quitting gdb then ends the demo normally."""
import os
import pty
import re
import select
import signal
import sys
import time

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


def test_ctrl_c_breaks_in_through_gdb_and_the_demo_goes_on():
    assert mips_session.PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    assert os.path.exists(mips_session.program("demo", "be")), "the demo program is not built"
    env = {**os.environ, "ZOR_DEMO_PORT": str(free_port()), "TERM": "dumb"}
    t = Terminal([sys.executable, SCRIPT, "--interactive"], env)
    try:
        t.expect(r"\(gdb\) ")
        t.out = b""
        t.send("continue\n")
        t.expect("Continuing.")
        time.sleep(1)
        t.send("\x03")
        t.expect(r"Program received signal SIGINT")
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
