"""The driver's GDB server end to end, in IDE test mode (no probe): gdb-multiarch as the client,
and a raw client that sends exact bytes (bad checksums, packets in pieces, an over-long
packet, the empty packet, packets started again, the interrupt byte, resend requests).
"""
import shutil
import subprocess
import time

import pytest

from gdb_driver import DRIVER, REPLY_TIMEOUT, Client, Driver, packet

pytestmark = pytest.mark.skipif(not DRIVER, reason="zor_probe_driver is not built")

GDB = shutil.which("gdb-multiarch")


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    # One driver serves every test of this file (each test connects a client of its own): the
    # port must listen again after every client, whichever way it left.
    d = Driver(tmp_path_factory.mktemp("gdb_server"))
    d.start()
    yield d
    d.stop()


def gdb(port, *commands):
    args = [GDB, "-nx", "-batch", "-ex", "set architecture mips", "-ex",
            f"set remotetimeout {REPLY_TIMEOUT}", "-ex", f"target remote 127.0.0.1:{port}"]
    for c in commands:
        args += ["-ex", c]
    p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=120)
    return p.stdout + p.stderr


@pytest.mark.skipif(GDB is None, reason="gdb-multiarch is not installed")
def test_gdb_session_detach_and_second_session(driver):
    port = driver.ports[0]
    out = gdb(port, "maint packet qSupported", "info registers pc sp", "x/2x 0x80000000",
              "detach")
    assert "0x00000000 in ?? ()" in out, out   # connected; the stop reply is "S05"
    # The MIPS slot's features: the byte order and packet size, no description offered.
    assert 'sending: qSupported\nreceived: "Endian=1;PacketSize=3ffc;"' in out, out
    # Registers and memory come from the IDE test mode replies.
    assert "pc: 0x0" in out and "sp: 0x0" in out, out
    assert "0x80000000:\t0x00000000\t0x00000000" in out, out
    assert driver.wait_output("Please reconnect to ZOR Probe...")
    # The port listens again: a second session works.
    out = gdb(port, "maint packet ?", "maint packet g")
    assert 'sending: ?\nreceived: "S05"' in out, out
    assert 'sending: g\nreceived: "00000000"' in out, out
    assert driver.wait_output("[GDB] Parse command: Client distached from remote system.")


# Requests and what IDE test mode answers without any probe.
IDE_REPLIES = [
    ("?", b"S05"),
    ("g", b"00000000"),
    ("m80000000,4", b"00000000"),
    ("p25", b"00000000"),
    ("P25=00000000", b"OK"),
    ("M80000000,4:01020304", b"OK"),
    ("X80000000,0:", b"OK"),
    ("Z0,80000000,4", b"OK"),
    ("z0,80000000,4", b"OK"),
    ("c", b"OK"),
    ("s", b"OK"),
    ("vCont;c", b"OK"),
    ("vCont;s:1", b"OK"),
    ("vCont?", b""),              # no ";": the empty reply
    ("vMustReplyEmpty", b""),
    ("j", b""),                   # an unknown packet: the empty reply
]


@pytest.mark.parametrize("request_text,reply", IDE_REPLIES, ids=[r for r, _ in IDE_REPLIES])
def test_ide_test_mode_replies(driver, request_text, reply):
    with Client(driver.ports[0]) as c:
        assert c.request(request_text) == reply
        # The client stays: the next request is served too.
        assert c.request("?") == b"S05"


def test_bad_checksum_packets_in_pieces_and_packets_back_to_back(driver):
    with Client(driver.ports[0]) as c:
        c.send(b"$g#00")
        assert c.read_bytes(1) == b"-"
        # One packet in three writes, split after the "#" and after the first checksum digit.
        for piece in (b"$m0,", b"4#", b"f", b"d"):
            c.send(piece)
            time.sleep(0.05)
        assert c.read_bytes(1) == b"+"
        assert c.read_reply() == b"00000000"
        # Two packets in one write: both are answered.
        c.send(packet("g") + packet("?"))
        assert c.read_bytes(1) == b"+"
        assert c.read_reply() == b"00000000"
        assert c.read_bytes(1) == b"+"
        assert c.read_reply() == b"S05"


def test_resend_of_the_last_reply(driver):
    with Client(driver.ports[0]) as c:
        # Before any reply the empty packet is sent again.
        c.send(b"-")
        assert c.read_reply() == b""
        assert c.request("g") == b"00000000"
        c.send(b"-")
        assert c.read_reply() == b"00000000"
        assert c.request("?") == b"S05"
        c.send(b"-")
        assert c.read_reply() == b"S05"


def test_interrupt_byte_keeps_the_client(driver):
    with Client(driver.ports[0]) as c:
        assert c.request("c") == b"OK"
        c.send(b"\x03")
        assert driver.wait_output("[GDB] parse cmd: USER stop command.")
        # Whatever the core's back-end answers to the break-in, the session goes on.
        c.send(packet("?"))
        while True:
            reply = c.read_reply()
            if reply == b"S05":
                break


def test_overlong_packet_drops_the_client_and_the_port_listens_again_at_once(driver):
    port = driver.ports[0]
    with Client(port) as c:
        assert c.request("?") == b"S05"
        c.send(b"$" + b"m" * 120001 + b"#00")
        assert c.read_reply() == b"E47"
        assert c.closed_by_peer()
    # One short line tells it, not the rest of the read in hex.
    assert driver.wait_output("packet too long : more than 120000 data bytes\n")
    assert "6d6d6d" not in driver.output()
    # The driver closed first, so its side of the old connection is still closing: the port
    # must be bound again all the same.
    with Client(port) as c:
        assert c.request("?") == b"S05"


def test_empty_packet_and_restarted_packets_keep_the_client(driver):
    with Client(driver.ports[0]) as c:
        # The empty packet is answered like an unknown one.
        assert c.request("") == b""
        # A "$" inside a packet starts it again: the client gave up what it had sent.
        c.send(b"$$$$?#3f")
        assert c.read_bytes(1) == b"+"
        assert c.read_reply() == b"S05"
        c.send(b"$m0,4$g#67")
        assert c.read_bytes(1) == b"+"
        assert c.read_reply() == b"00000000"
        assert c.request("?") == b"S05"


def test_packet_of_exactly_the_limit_is_served(driver):
    with Client(driver.ports[0]) as c:
        # 120,000 data bytes: an unknown packet, answered with the empty reply.
        c.send(packet(b"j" * 120000))
        assert c.read_bytes(1) == b"+"
        assert c.read_reply() == b""


def test_quiet_client_is_served_after_many_waits(driver):
    with Client(driver.ports[0]) as c:
        assert c.request("?") == b"S05"
        time.sleep(0.6)   # a dozen quiet waits of the service loop
        assert c.request("g") == b"00000000"
        time.sleep(0.3)
        assert c.request("?") == b"S05"
