"""Runs the real probe driver with a console slot at a pseudo-terminal, as a person would use it.

`ConsoleDriver` writes slot 0's configuration file as a console slot in IDE test mode (no probe)
and, optionally, further GDB slots (`ProbesimConsole`: all of them on probesim); it starts the
driver with the slave side of a pty as its standard input, output and error, so the terminal
stays in its ordinary canonical mode with echo, and reads everything the terminal shows from
the master side. Every wait is bounded and the driver is killed by its process id when a test
ends.
"""
import os
import pty
import select
import signal
import subprocess
import threading
import time

from gdb_driver import DRIVER, IDE_SLOT, REPLY_TIMEOUT, START_TIMEOUT, free_port

PROBESIM = os.environ.get("ZOR_PROBESIM", "")


class ConsoleDriver:
    def __init__(self, workdir, console_extra="", gdb_slots=0):
        self.workdir = workdir
        self.conf = workdir / "conf"
        self.conf.mkdir(parents=True, exist_ok=True)
        self.ports = [free_port() for _ in range(1 + gdb_slots)]
        (self.conf / "zor_probe0.cfg").write_text(
            f"port {self.ports[0]}\n{IDE_SLOT}console\n{console_extra}")
        for i in range(1, 1 + gdb_slots):
            (self.conf / f"zor_probe{i}.cfg").write_text(f"port {self.ports[i]}\n{IDE_SLOT}")
        self.proc = None
        self.env = None  # the driver's environment (None: this process's)
        self.master = None
        self._out = bytearray()
        self._cond = threading.Condition()
        self._eof = False

    def start(self):
        master, slave = pty.openpty()
        self.master = master
        self.proc = subprocess.Popen([DRIVER, "conf"], cwd=self.workdir, stdin=slave,
                                     stdout=slave, stderr=slave, start_new_session=True,
                                     env=self.env)
        os.close(slave)
        threading.Thread(target=self._read, daemon=True).start()
        for i, port in enumerate(self.ports):
            line = f"Network socket {i + 1} initialize success ,bind port {port}!"
            assert self.wait_output(line, START_TIMEOUT), self.output()
        assert self.wait_output("\n>", START_TIMEOUT), self.output()
        return self

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # EIO once the driver has closed the terminal
                chunk = b""
            with self._cond:
                if not chunk:
                    self._eof = True
                    self._cond.notify_all()
                    return
                self._out += chunk
                self._cond.notify_all()

    def output(self):
        with self._cond:
            return self._out.decode(errors="replace").replace("\r\n", "\n")

    def wait_output(self, text, timeout=REPLY_TIMEOUT, count=1):
        """Waits until `text` appears `count` times in what the terminal showed."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                out = self._out.decode(errors="replace").replace("\r\n", "\n")
                if out.count(text) >= count:
                    return True
                left = deadline - time.monotonic()
                if left <= 0 or self._eof:
                    return False
                self._cond.wait(min(left, 0.5))

    def type(self, text):
        """Types `text` at the terminal (a line ends with "\\n")."""
        os.write(self.master, text.encode())

    def typed_and_answered(self, line, answer, timeout=REPLY_TIMEOUT):
        """Types a line and waits for `answer` after it; what the terminal showed after the
        line's echo."""
        before = len(self.output())
        self.type(line + "\n")
        deadline = time.monotonic() + timeout
        while True:
            out = self.output()[before:]
            echo = out.find(line + "\n")
            if echo >= 0 and answer in out[echo + len(line) + 1:]:
                return out[echo + len(line) + 1:]
            assert time.monotonic() < deadline, f"no {answer!r} after {line!r}: {out!r}"
            self.wait_output(answer, 0.5, self.output().count(answer) + 1)

    def cpu_seconds(self):
        """User and system time the driver has used so far."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def wait_exit(self, timeout=START_TIMEOUT):
        return self.proc.wait(timeout=timeout)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.proc is not None:
            self.proc.wait(timeout=30)
        if self.master is not None:
            try:
                os.close(self.master)
            except OSError:
                pass
            self.master = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class ProbesimConsole(ConsoleDriver):
    """The console slot and further GDB slots on probesim over the CH341 link (a pseudo-terminal):
    `sim_args` are probesim's options after the link (chain, targets), `slots` the configuration
    lines of each slot after its port; slot 0 is the console. probesim's output is read all
    along, so that a long session does not stop it in a write."""

    def __init__(self, workdir, sim_args, slots):
        super().__init__(workdir)
        self.ports = [free_port() for _ in slots]
        for i, lines in enumerate(slots):
            text = f"port {self.ports[i]}\nQUIT_DEAD_AUTO YES\n" + "".join(x + "\n" for x in lines)
            if i == 0:
                text += "console\n"
            (self.conf / f"zor_probe{i}.cfg").write_text(text)
        self.env = dict(os.environ, ZOR_CH341_DEVICE=str(workdir / "ch341_p"))
        self.sim_args = ["--pty", str(workdir / "ch341_p0"), *sim_args]
        self.sim = None
        self.sim_log = bytearray()

    def start(self):
        assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
        self.sim = subprocess.Popen([PROBESIM, *self.sim_args], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.sim.stdout], [], [], START_TIMEOUT)
        assert ready and self.sim.stdout.readline() == b"probesim ready\n", "probesim did not start"
        for pipe in (self.sim.stdout, self.sim.stderr):
            threading.Thread(target=self._drain, args=(pipe,), daemon=True).start()
        return super().start()

    def _drain(self, pipe):
        for chunk in iter(lambda: pipe.read1(65536), b""):
            self.sim_log += chunk
            del self.sim_log[:-65536]

    def stop(self):
        super().stop()
        if self.sim is not None and self.sim.poll() is None:
            self.sim.kill()
        if self.sim is not None:
            self.sim.wait(timeout=10)
