"""The driver's service loop end to end, in IDE test mode (no probe): one client per port, the
port listening again after a client leaves, several slots served round robin, the listening
address, what happens when a port cannot be bound or is no port at all, a console at the end of
its input, and a driver left with no port to serve under ERROR_NO_EXIT.
"""
import socket

import pytest

from gdb_driver import (DRIVER, EXIT_FATAL, IDE_SLOT, START_TIMEOUT, Client, Driver, free_port,
                        packet)

pytestmark = pytest.mark.skipif(not DRIVER, reason="zor_probe_driver is not built")


def refused(port, host="127.0.0.1"):
    try:
        socket.create_connection((host, port), timeout=5).close()
        return False
    except ConnectionRefusedError:
        return True


def test_banner_and_peer_address(tmp_path):
    with Driver(tmp_path) as d:
        out = d.output()
        assert "ZOR PROBE Driver" in out and "2.3.11r22" in out
        with Client(d.ports[0]) as c:
            assert c.request("?") == b"S05"
        assert d.wait_output(f"Server get connection from 127.0.0.1 on port {d.ports[0]}.\n")
        assert d.wait_output("Access 0 TAP number = 1\n")


def test_one_client_per_port(tmp_path):
    with Driver(tmp_path) as d:
        port = d.ports[0]
        first = Client(port)
        assert first.request("?") == b"S05"
        # While the first client is connected the port does not listen.
        assert refused(port)
        assert first.request("g") == b"00000000"
        first.close()
        # The driver sees the close at its next wait and listens again.
        assert d.wait_output("Socket message: read socket return 0, client disconnect!")
        with Client(port) as second:
            assert second.request("?") == b"S05"


@pytest.mark.parametrize("leave", [b"D", b"k"], ids=["detach", "kill"])
def test_client_dropped_after_detach_or_kill_can_reconnect_at_once(tmp_path, leave):
    with Driver(tmp_path) as d:
        port = d.ports[0]
        with Client(port) as c:
            c.send(packet(leave))
            assert c.read_bytes(1) == b"+"
            c.read_reply()   # the back-end's reply is sent before the client is dropped
            assert c.closed_by_peer()
        assert d.wait_output("Please reconnect to ZOR Probe...")
        for _ in range(3):
            with Client(port) as c:
                assert c.request("?") == b"S05"
                c.send(packet(leave))
                assert c.closed_by_peer()


def test_two_slots_are_served_round_robin(tmp_path):
    with Driver(tmp_path, slots=("", "")) as d:
        a, b = Client(d.ports[0]), Client(d.ports[1])
        try:
            for _ in range(5):
                assert a.request("?") == b"S05"
                assert b.request("g") == b"00000000"
            # Both slots wait at once: the packet of each is answered while the other is quiet.
            b.send(packet("?"))
            a.send(packet("g"))
            assert a.read_bytes(1) == b"+" and a.read_reply() == b"00000000"
            assert b.read_bytes(1) == b"+" and b.read_reply() == b"S05"
            # A packet is served on the record of its own slot.
            assert d.wait_output("Access 0 TAP number = 1")
            assert d.wait_output("Access 1 TAP number = 1")
            # Dropping one slot's client leaves the other slot served.
            b.send(b"$" + b"m" * 120001 + b"#00")
            assert b.read_reply() == b"E47" and b.closed_by_peer()
            assert a.request("?") == b"S05"
            with Client(d.ports[1]) as again:
                assert again.request("?") == b"S05"
        finally:
            a.close()
            b.close()


def test_ports_listen_on_the_configured_address(tmp_path):
    port = free_port()
    with Driver(tmp_path, slots=("GDB_BIND_ADDR 127.0.0.2\n",), ports=[port]) as d:
        assert refused(port, "127.0.0.1")
        with Client(port, host="127.0.0.2", source="127.0.0.3") as c:
            assert c.request("?") == b"S05"
        # The accept names the peer.
        assert d.wait_output(f"Server get connection from 127.0.0.3 on port {port}.\n")


def test_a_busy_port_ends_the_program(tmp_path):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        port = busy.getsockname()[1]
        d = Driver(tmp_path, ports=[port])
        try:
            d.start(wait=False)
            assert d.wait_exit() == EXIT_FATAL
            assert "bind port error!" in d.output()
        finally:
            d.stop()


def test_a_console_slot_whose_port_is_busy_keeps_running(tmp_path):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        gdb_port, busy_port = free_port(), busy.getsockname()[1]
        d = Driver(tmp_path, slots=("", "console\n"), ports=[gdb_port, busy_port])
        try:
            d.start(wait=False)
            assert d.wait_output(f"Network socket 1 initialize success ,bind port {gdb_port}!",
                                 START_TIMEOUT), d.output()
            assert d.wait_output("bind port error!"), d.output()
            # The console slot is passed over; the GDB slot is served as usual.
            with Client(gdb_port) as c:
                assert c.request("?") == b"S05"
                assert c.request("g") == b"00000000"
            assert d.alive()
            assert "Network 2 initialize failed" not in d.output()
        finally:
            d.stop()


def busy_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s


NO_PORT_LEFT = "No port left to serve, the driver ends!"


# A console slot whose standard input is at its end: the console ends there (no line will come
# any more), also under ERROR_NO_EXIT, and the slot is served as a GDB slot on its port from the
# next pass, idling there like any slot without a client instead of turning the console for ever.
@pytest.mark.parametrize("no_exit", ["", "ERROR_NO_EXIT\n"], ids=["plain", "error-no-exit"])
def test_a_console_at_the_end_of_its_input_ends_and_the_slot_serves_gdb(tmp_path, no_exit):
    with Driver(tmp_path, slots=("console\n" + no_exit,)) as d:
        assert d.wait_output("Quit the console mode !"), d.output()
        with Client(d.ports[0]) as c:
            assert c.request("?") == b"S05"
        assert d.alive()


# ERROR_NO_EXIT keeps a fatal error from ending the driver where it can go on; with no port
# left that it can serve it ends all the same, with its message and the fatal status.
@pytest.mark.parametrize("console", [False, True], ids=["gdb-slot", "console-slot"])
def test_a_driver_with_no_port_to_serve_ends_under_error_no_exit(tmp_path, console):
    with busy_listener() as busy:
        port = busy.getsockname()[1]
        extra = "ERROR_NO_EXIT\n" + ("console\n" if console else "")
        d = Driver(tmp_path, slots=(extra,), ports=[port])
        try:
            d.start(wait=False)
            assert d.wait_exit() == EXIT_FATAL, d.output()
            out = d.output()
            assert "bind port error!" in out
            if console:   # the console ran until the end of its input
                assert out.index("Quit the console mode !") < out.index(NO_PORT_LEFT), out
            else:
                assert f"Network 1 initialize failed :port {port}!" in out
            assert out.rstrip().endswith(NO_PORT_LEFT), out
        finally:
            d.stop()


# A "port" value that is not a port (1 to 65535, decimal) is refused with the file and the line
# named, and the slot has no port: the driver ends rather than listen on another port (99999
# used to listen on 34463, -1 on 1, 0 on a port the system chose).
@pytest.mark.parametrize("value", ["99999", "65536", "0", "-1", "+80", "0x2000", "abc", "12ab",
                                   ""])
@pytest.mark.parametrize("no_exit", ["", "ERROR_NO_EXIT\n"], ids=["plain", "error-no-exit"])
def test_a_port_that_is_no_port_is_refused_and_ends_the_driver(tmp_path, value, no_exit):
    d = Driver(tmp_path)
    (d.conf / "zor_probe0.cfg").write_text(f"// slot 0\n{IDE_SLOT}port {value}\n{no_exit}")
    try:
        d.start(wait=False)
        assert d.wait_exit() == EXIT_FATAL, d.output()
        out = d.output()
        assert (f'conf/zor_probe0.cfg line 4: port "{value}" refused, a GDB port is a number '
                "from 1 to 65535!") in out, out
        assert "initialize success" not in out and "bind port" not in out, out
        if no_exit:
            assert out.rstrip().endswith(NO_PORT_LEFT), out
    finally:
        d.stop()
