"""Runs the real probe driver for end-to-end tests of its GDB server, and talks to it.

`Driver` writes one configuration file per slot into a folder of its own (every slot in IDE
test mode, ending without a key press, on a free port), starts the driver (under wine for the
Windows build) with that folder as its argument and collects its standard output. `Client` is a
raw GDB remote-protocol client. Every wait is bounded and the driver is killed by its process
id when a test ends.
"""
import os
import signal
import socket
import subprocess
import threading
import time

DRIVER = os.environ.get("ZOR_DRIVER", "")
RUNNER = os.environ.get("ZOR_RUNNER", "")
# The first start of a wine prefix takes a long time; later starts take a few seconds.
START_TIMEOUT = 300 if RUNNER else 30
REPLY_TIMEOUT = 20 if RUNNER else 10

IDE_SLOT = "IDE_TEST_MODE YES\nQUIT_DEAD_AUTO YES\n"

# Why a case needing probesim or the MIPS test programs cannot run: they are host programs, and
# the Windows tests take the host build's.
NO_PROBESIM = ("probesim and the MIPS test programs are needed (ZOR_PROBESIM, ZOR_MIPS_PROGRAMS); "
               "the Windows tests take the host build's: build the host preset first and "
               "configure win32 with -DZOR_HOST_PROBESIM=<host build>/probesim/probesim, as "
               "scripts/test does")

WIN32 = os.environ.get("ZOR_WIN32") == "1"


def probe_link(link):
    """The link a rig serves the driver over: the Windows driver reaches probesim over Ethernet
    or the USB 2.0 link (its CH341 layer opens no pseudo-terminal), so under wine a rig asked
    for the CH341 link takes Ethernet, and the cases of the CH341 link itself are left out
    (conftest.py). The USB 2.0 link exists in the Windows build alone."""
    if link == "usb20":
        return link
    return "ethernet" if WIN32 else link


# The driver's exit status after any fatal error (README.md, "Exit status"); 0 is a normal end.
EXIT_FATAL = 1


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def checksum(data: bytes) -> bytes:
    return b"%02x" % (sum(data) & 0xFF)


def gdb_crc(data, crc=0xFFFFFFFF):
    """The checksum of GDB's qCRC: CRC-32, polynomial 0x04C11DB7, most significant bit first,
    no final XOR."""
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def packet(data) -> bytes:
    if isinstance(data, str):
        data = data.encode()
    return b"$" + data + b"#" + checksum(data)


class Driver:
    """The driver with one configuration file per entry of `slots` (extra lines of each)."""

    def __init__(self, workdir, slots=("",), ports=None):
        self.workdir = workdir
        self.conf = workdir / "conf"
        self.conf.mkdir(parents=True, exist_ok=True)
        self.ports = list(ports) if ports else [free_port() for _ in slots]
        for i, extra in enumerate(slots):
            text = f"port {self.ports[i]}\n{IDE_SLOT}{extra}"
            (self.conf / f"zor_probe{i}.cfg").write_text(text)
        self.proc = None
        # Standard input: at its end at once, or (PIPE) a pipe that never gives a key while the
        # driver runs, for tests of ends that must not wait for one.
        self.stdin = subprocess.DEVNULL
        self._out = bytearray()
        self._cond = threading.Condition()
        self._eof = False

    def start(self, wait=True, env=None):
        """Starts the driver; `env` adds variables to the test's own environment."""
        cmd = ([RUNNER] if RUNNER else []) + [DRIVER, "conf"]
        self.proc = subprocess.Popen(cmd, cwd=self.workdir, stdin=self.stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env={**os.environ, **env} if env else None,
                                     start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()
        if wait:
            for i, port in enumerate(self.ports):
                line = f"Network socket {i + 1} initialize success ,bind port {port}!"
                assert self.wait_output(line, START_TIMEOUT), self.output()
        return self

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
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
        """Waits until `text` appears `count` times in the output (or the output ends)."""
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

    def wait_exit(self, timeout=START_TIMEOUT):
        """Waits for the driver to end and for its last output to be read; returns the status."""
        code = self.proc.wait(timeout=timeout)
        deadline = time.monotonic() + timeout
        with self._cond:
            while not self._eof and time.monotonic() < deadline:
                self._cond.wait(0.5)
        return code

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=30)
        if self.proc.stdout:
            self.proc.stdout.close()
        if self.proc.stdin:
            self.proc.stdin.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Client:
    """A raw client of one GDB port."""

    def __init__(self, port, host="127.0.0.1", connect_timeout=REPLY_TIMEOUT, source=None):
        deadline = time.monotonic() + connect_timeout
        while True:
            try:
                self.sock = socket.create_connection(
                    (host, port), timeout=REPLY_TIMEOUT,
                    source_address=(source, 0) if source else None)
                break
            except (ConnectionRefusedError, ConnectionResetError, socket.timeout):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def send(self, data: bytes):
        self.sock.sendall(data)

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no reply; have {self.buf[:200]!r}")
        self.sock.settimeout(left)
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError(f"closed by the driver; have {self.buf[:200]!r}")
        self.buf += chunk

    def read_bytes(self, n, timeout=REPLY_TIMEOUT):
        deadline = time.monotonic() + timeout
        while len(self.buf) < n:
            self._fill(deadline)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_reply(self, timeout=REPLY_TIMEOUT):
        """The data of the next framed reply; the checksum is checked. Acks before it are
        dropped."""
        deadline = time.monotonic() + timeout
        while True:
            start = self.buf.find(b"$")
            if start >= 0:
                end = self.buf.find(b"#", start)
                if end >= 0 and len(self.buf) >= end + 3:
                    data = self.buf[start + 1:end]
                    assert self.buf[end + 1:end + 3] == checksum(data), self.buf[:200]
                    self.buf = self.buf[end + 3:]
                    return data
            self._fill(deadline)

    def request(self, data, timeout=REPLY_TIMEOUT):
        """Sends one packet; checks its "+" and returns the reply's data."""
        self.send(packet(data))
        assert self.read_bytes(1, timeout) == b"+"
        return self.read_reply(timeout)

    def closed_by_peer(self, timeout=REPLY_TIMEOUT):
        """True once the driver has closed the connection (unread bytes are kept)."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                self._fill(deadline)
        except (ConnectionError, OSError) as e:
            return not isinstance(e, TimeoutError)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
