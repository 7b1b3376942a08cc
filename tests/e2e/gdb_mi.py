"""gdb-multiarch under its machine interface, driven one command at a time.

`Gdb` starts gdb-multiarch with `--interpreter=mi3` (asynchronous, so that it takes commands
while the target runs) and runs the commands a user types through `-interpreter-exec console`:
what each returns is GDB's own console output for it (the stream records, decoded), and a
command that resumes the target waits for the stop. Every wait is bounded; the process is
killed by its id when the session ends. The demo prints these texts; the tests check them.
"""
import os
import re
import shutil
import signal
import subprocess
import threading
import time

GDB = shutil.which("gdb-multiarch")
TIMEOUT = 30

_STREAM = re.compile(r'^([~@&])"(.*)"$')
_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "r": "\r"}


def _unquote(text):
    """The C string of a stream record."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n in _ESCAPES:
                out.append(_ESCAPES[n])
                i += 2
                continue
            m = re.match(r"[0-7]{1,3}", text[i + 1:])
            if m:
                out.append(chr(int(m.group(0), 8)))
                i += 1 + len(m.group(0))
                continue
        out.append(c)
        i += 1
    return "".join(out)


def _quote(cmd):
    return '"' + cmd.replace("\\", "\\\\").replace('"', '\\"') + '"'


class GdbError(Exception):
    pass


class Gdb:
    """One gdb-multiarch session. `echo` prints every command and its output as it comes."""

    def __init__(self, elf=None, cwd=None, echo=False, timeout=TIMEOUT):
        self.timeout = timeout
        self.echo = echo
        self.proc = subprocess.Popen(
            [GDB, "-nx", "-q", "--interpreter=mi3"], cwd=cwd, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self._lines = []  # every line gdb wrote, in order
        self._cond = threading.Condition()
        self._eof = False
        self._token = 100
        self._seen = 0  # lines already handed out to a command
        threading.Thread(target=self._read, daemon=True).start()
        self._wait_prompt()
        for c in ("-gdb-set mi-async on", "-gdb-set pagination off", "-gdb-set confirm off",
                  "-gdb-set remotetimeout 10"):
            self.mi(c)
        if elf:
            self.cli(f"file {elf}")

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n")
            with self._cond:
                self._lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._eof = True
            self._cond.notify_all()

    def _wait_line(self, pred, timeout):
        """The index of the first line from `self._seen` on that `pred` accepts."""
        deadline = time.monotonic() + (timeout or self.timeout)
        i = self._seen
        with self._cond:
            while True:
                while i < len(self._lines):
                    if pred(self._lines[i]):
                        return i
                    i += 1
                left = deadline - time.monotonic()
                if self._eof:
                    raise GdbError("gdb ended:\n" + "\n".join(self._lines[-40:]))
                if left <= 0:
                    raise TimeoutError("gdb did not answer:\n" + "\n".join(self._lines[-40:]))
                self._cond.wait(min(left, 0.5))

    def _wait_prompt(self):
        i = self._wait_line(lambda s: s.startswith("(gdb)"), None)
        self._seen = i + 1

    def _take(self, upto):
        """The console text of the stream records in [seen, upto]; marks them seen."""
        with self._cond:
            lines = self._lines[self._seen:upto + 1]
        self._seen = upto + 1
        out = []
        for line in lines:
            m = _STREAM.match(line)
            if m and m.group(1) in "~@":
                out.append(_unquote(m.group(2)))
            elif m:  # "&": gdb's log stream, its error messages among them
                text = _unquote(m.group(2))
                if not text.startswith(("-interpreter-exec", "-exec", "-gdb")):
                    out.append(text)
            elif line and line[0] not in "^*=+(0123456789":
                out.append(line + "\n")  # the target's own output (File-I/O)
        return "".join(out)

    def mi(self, cmd, timeout=None):
        """Runs an MI command; returns its result record."""
        self._token += 1
        tok = str(self._token)
        self._send(f"{tok}{cmd}\n")
        i = self._wait_line(lambda s: s.startswith(tok + "^"), timeout)
        with self._cond:
            rec = self._lines[i]
        self._take(i)
        return rec

    def _send(self, text):
        try:
            self.proc.stdin.write(text.encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError) as e:
            raise GdbError(f"gdb is gone: {e}") from e

    def cli(self, cmd, wait_stop=True, timeout=None, check=False):
        """Runs a console command as the user types it; returns GDB's output for it. A command
        that resumes the target returns at the stop (unless `wait_stop` is false)."""
        self._token += 1
        tok = str(self._token)
        if self.echo:
            print(f"(gdb) {cmd}", flush=True)
        self._send(f"{tok}-interpreter-exec console {_quote(cmd)}\n")
        i = self._wait_line(lambda s: s.startswith(tok + "^"), timeout)
        with self._cond:
            rec = self._lines[i]
        stopped = rec.startswith(tok + "^running") and wait_stop
        if stopped:
            i = self._wait_line(lambda s: s.startswith("*stopped"), timeout)
        out = self._take(i)
        # GDB writes what it says about a stop before the stop record, and no prompt after an
        # asynchronous stop: the record ends the command's output.
        if not stopped:
            out += self._settle()
        if self.echo:
            print(out, end="", flush=True)
        if check and rec.startswith(tok + "^error"):
            raise GdbError(f"{cmd}: {out}{rec}")
        self.last_record = rec
        return out

    def _settle(self):
        """The console text that gdb writes right after a record, up to its next prompt."""
        try:
            i = self._wait_line(lambda s: s.startswith("(gdb)"), 5)
        except TimeoutError:
            return ""
        return self._take(i)

    def wait_output(self, text, timeout=None):
        """Waits until gdb's console output (not yet handed out) holds `text`; returns it."""
        got = []

        def has(line):
            m = _STREAM.match(line)
            got.append(_unquote(m.group(2)) if m else line + "\n")
            return text in "".join(got)

        i = self._wait_line(has, timeout)
        out = self._take(i)
        if self.echo:
            print(out, end="", flush=True)
        return out

    def wait_stop(self, timeout=None):
        """Waits for the next stop; returns the console text up to it."""
        i = self._wait_line(lambda s: s.startswith("*stopped"), timeout)
        out = self._take(i)  # the stop record ends it (no prompt follows an asynchronous stop)
        if self.echo:
            print(out, end="", flush=True)
        return out

    def interrupt(self, timeout=None):
        """Breaks in on a target resumed in the background ("continue &"); returns GDB's text
        up to the stop."""
        out = self.cli("interrupt", wait_stop=False, timeout=timeout)
        return out + self.wait_stop(timeout)

    def wait_exit(self, timeout=None):
        try:
            return self.proc.wait(timeout=timeout or self.timeout)
        finally:
            self.close()

    def transcript(self):
        with self._cond:
            return "\n".join(self._lines)

    def close(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait(timeout=10)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
