"""The probesim program as scripts and people use it: its command line, both front ends
driven by a plain client speaking the link's packets, its ending rules and a knob."""
import os
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time

import pytest

from gdb_driver import NO_PROBESIM
PROBESIM = os.environ.get("ZOR_PROBESIM", "")
pytestmark = pytest.mark.skipif(not PROBESIM, reason=NO_PROBESIM)


def start(*args):
    p = subprocess.Popen([PROBESIM, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ready, _, _ = select.select([p.stdout], [], [], 5)
    assert ready, "probesim did not get ready"
    assert p.stdout.readline() == b"probesim ready\n"
    return p


def wait_end(p, timeout=3):
    try:
        return p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def ch341_cmd(code, payload):
    return b"\xa7" + bytes(30) + bytes([code]) + b"\xa6" + payload


def read_exact(fd, n, timeout=2):
    got = b""
    end = time.time() + timeout
    while len(got) < n:
        r, _, _ = select.select([fd], [], [], max(0, end - time.time()))
        assert r, "no reply"
        got += os.read(fd, n - len(got))
    return got


def test_help_lists_every_knob():
    out = subprocess.run([PROBESIM, "--help"], capture_output=True, text=True, timeout=5)
    assert out.returncode == 0
    for knob in ("close-after", "short-reply", "no-reply", "reset-held", "reset-latch",
                 "corrupt-read"):
        assert knob in out.stdout


@pytest.mark.parametrize("args", [[], ["--ethernet"], ["--ethernet", "x"], ["--pty", "/tmp/a",
                                  "--ethernet", "1"], ["--ethernet", "1", "--gen", "300"],
                                  ["--ethernet", "1", "--knob", "bogus"], ["--frob"]])
def test_bad_command_lines_exit_2(args):
    out = subprocess.run([PROBESIM, *args], capture_output=True, text=True, timeout=5)
    assert out.returncode == 2
    assert "probesim:" in out.stderr


def test_pty_front_end_passes_every_byte_and_ends_with_the_driver():
    with tempfile.TemporaryDirectory() as d:
        link = os.path.join(d, "ch341_p0")
        p = start("--pty", link, "--gen", "0x1b")
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        os.write(fd, ch341_cmd(12, b"\x32") + b"\xac\x01")
        assert read_exact(fd, 1) == b"\x1b"
        for v in (0x00, 0x03, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xA7, 0xAC, 0xFF):
            os.write(fd, ch341_cmd(16, bytes([24, v])))
            os.write(fd, ch341_cmd(12, b"\x18"))
            os.write(fd, b"\xac\x01")
            assert read_exact(fd, 1) == bytes([v])
        # A block write of 6 words, read back through read requests of 32 bytes.
        data = bytes(range(0xE0, 0xF8))
        os.write(fd, ch341_cmd(20, struct.pack("<IH", 0xFF20A000, 24) + data))
        os.write(fd, ch341_cmd(26, struct.pack("<IH", 0xFF20A000, 24)))
        os.write(fd, b"\xac\x18")
        assert read_exact(fd, 24) == data
        os.close(fd)
        assert wait_end(p) == 0
        assert not os.path.lexists(link)
        assert p.stderr.read() == b""   # no protocol errors


def test_ethernet_front_end_and_its_replies():
    port = free_port()
    p = start("--ethernet", str(port), "--gen", "49")
    s = socket.create_connection(("127.0.0.1", port), timeout=2)
    s.sendall(b"\x0c\x32")
    assert s.recv(1) == b"\x31"
    block = bytes(range(40))
    s.sendall(b"\x14" + struct.pack("<IH", 0xFF200100, len(block)) + block)
    assert s.recv(1) == b"\x14"                     # the acknowledgement
    s.sendall(b"\x04" + struct.pack("<I", 0xFF200104))
    assert s.recv(4) == block[4:8]
    s.sendall(b"\x1a" + struct.pack("<IH", 0xFF200100, 40))
    got = b""
    while len(got) < 40:
        got += s.recv(40 - len(got))
    assert got == block
    s.close()
    assert wait_end(p) == 0


def test_sigterm_ends_a_staying_probesim_and_removes_the_link():
    with tempfile.TemporaryDirectory() as d:
        link = os.path.join(d, "ch341_p0")
        p = start("--pty", link, "--stay")
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        os.close(fd)
        time.sleep(0.2)
        assert p.poll() is None                      # --stay: still serving
        p.send_signal(signal.SIGTERM)
        assert wait_end(p) == 0
        assert not os.path.lexists(link)


def test_close_after_knob_drops_the_connection():
    port = free_port()
    p = start("--ethernet", str(port), "--knob", "close-after=2")
    s = socket.create_connection(("127.0.0.1", port), timeout=2)
    s.sendall(b"\x10\x18\x01")                      # command 1: executed
    s.sendall(b"\x0c\x18")                          # command 2: the connection closes
    assert s.recv(1) == b""
    s.close()
    assert wait_end(p) == 0
