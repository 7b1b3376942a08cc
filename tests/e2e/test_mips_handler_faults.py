"""Requests that need the MIPS debug handler while the core is not in debug mode (a running
core, a core just reset, a File-I/O reply with no call pending), stops the handler cannot
describe, writes that fail and packets that are malformed. The driver answers each at once from
what it knows and keeps serving; a stop that a request raced with is still reported. Raw
clients against probesim's MIPS 24K over both links."""
import signal
import time

import pytest

import mips_session
from gdb_driver import Client, packet
from mips_gdb_scenarios import pytestmark  # noqa: F401

QUICK = 3  # seconds: "at once", with room for a loaded machine
LINKS = [("pty", "be"), ("ethernet", "le")]
RAM_END = 0x81000000  # probesim's 16 MB of RAM end here (kseg0)


@pytest.fixture
def rigs(request):
    made = []
    yield made
    for r in made:
        r.stop()


def start(tmp_path, rigs, link, endian, program="spin"):
    r = mips_session.MipsRig(tmp_path, link, endian, elf=mips_session.program(program, endian))
    rigs.append(r)
    return r, Client(r.port)


def timed(c, data, timeout=QUICK):
    t = time.monotonic()
    reply = c.request(data, timeout=timeout + 20)
    return reply, time.monotonic() - t


def stop_reply(c, timeout=10):
    """The next stop reply (acknowledged): its data."""
    reply = c.read_reply(timeout)
    c.send(b"+")
    return reply


def resume(c, what="c"):
    c.send(packet(what))
    assert c.read_bytes(1) == b"+"


@pytest.mark.parametrize("link,endian", LINKS)
def test_a_running_core_refuses_handler_requests_at_once(tmp_path, rigs, link, endian):
    r, c = start(tmp_path, rigs, link, endian)
    word = c.request("m80002000,4")
    assert len(word) == 8, word
    resume(c)
    for req in ("m80100000,4", "M80100000,4:01020304", "X80100000,4:abcd", "g", "p25",
                "P1=00000005", "qCRC:80002000,100"):
        reply, took = timed(c, req)
        assert reply == b"E01", (req, reply, r.drv.output()[-2000:])
        assert took < QUICK, (req, took)
    c.send(b"\x03")
    assert stop_reply(c).startswith(b"T02"), r.drv.output()[-2000:]
    assert c.request("m80002000,4") == word
    assert r.drv.alive()


@pytest.mark.parametrize("link,endian", LINKS)
def test_after_a_reset_the_core_is_back_in_debug_mode(tmp_path, rigs, link, endian):
    r, c = start(tmp_path, rigs, link, endian)
    word = c.request("m80002000,4")
    assert c.request("r") == b"OK"
    reply, took = timed(c, "m80002000,4")
    assert reply == word and took < QUICK, (reply, took, r.drv.output()[-2000:])
    reply, took = timed(c, "qCRC:80002000,100")
    assert reply.startswith(b"C") and took < QUICK, (reply, took)
    # The reset core stands at its entry, stopped: it runs and breaks in as before.
    assert len(c.request("g")) > 8 * 38
    resume(c)
    c.send(b"\x03")
    assert stop_reply(c).startswith(b"T02"), r.drv.output()[-2000:]
    assert r.drv.alive()


@pytest.mark.parametrize("link,endian", LINKS)
def test_a_file_io_reply_with_no_call_pending_is_refused(tmp_path, rigs, link, endian):
    r, c = start(tmp_path, rigs, link, endian)
    word = c.request("m80002000,4")
    for req in ("F0", "F-1,2", "F5,0,C"):
        reply, took = timed(c, req)
        assert reply == b"E01" and took < QUICK, (req, reply, took)
    # Nothing resumed the core: the handler answers.
    reply, took = timed(c, "m80002000,4")
    assert reply == word and took < QUICK, (reply, took, r.drv.output()[-2000:])
    assert r.drv.alive()


@pytest.mark.parametrize("link,endian", LINKS)
def test_a_stop_whose_pc_cannot_be_read_is_reported(tmp_path, rigs, link, endian):
    r, c = start(tmp_path, rigs, link, endian)
    assert c.request("P25=9f000000" if endian == "be" else "P25=0000009f") == b"OK"
    resume(c, "s")
    reply = stop_reply(c)
    assert reply[:1] == b"T", (reply, r.drv.output()[-2000:])
    assert r.drv.alive(), r.drv.output()[-2000:]
    assert len(c.request("m80002000,4")) == 8


@pytest.mark.parametrize("link,endian", LINKS)
def test_an_interrupted_file_io_call_still_reports_its_stop(tmp_path, rigs, link, endian):
    r, c = start(tmp_path, rigs, link, endian, program="fileio")
    block = c.request("m80000090,10")  # the File-I/O parameter block before the call
    resume(c)
    call = stop_reply(c)
    assert call.startswith(b"Fwrite,00000001,"), (call, r.drv.output()[-2000:])
    reply = c.request("F-1,4,C")
    assert reply == b"", reply
    # A request that comes before the stop reply is answered from the target.
    now = c.request("m80000090,10")
    assert now != block and now[:8] in (b"00000003", b"03000000"), (block, now)
    assert now[8:24] in (b"ffffffff00000004", b"ffffffff04000000"), now
    assert stop_reply(c).startswith(b"T02"), r.drv.output()[-2000:]
    assert r.drv.alive()


@pytest.mark.parametrize("link,endian", LINKS)
def test_a_write_that_fails_is_answered_e01(tmp_path, rigs, link, endian):
    r, c = start(tmp_path, rigs, link, endian)
    end = RAM_END
    # A lone write where nothing answers (a "set var"): written first, answered from the write.
    for req in (f"M{end:08x},4:01020304", f"X{end + 8:08x},4:abcd"):
        assert c.request(req) == b"E01", (req, r.drv.output()[-2000:])
    assert c.request(f"M{end - 16:08x},4:01020304") == b"OK"
    assert c.request(f"m{end - 16:08x},4") == b"01020304"
    # A run of writes that crosses the end of RAM, as a restore sends: the packet that closes
    # the run answers for its write.
    for i in range(3):
        assert c.request(f"X{end - 256 + 128 * i:08x},80:" + "z" * 128) == b"OK"
    assert c.request("m80002000,4") == b"E01", r.drv.output()[-2000:]
    # So does a packet that closes it by not continuing it.
    for i in range(3):
        assert c.request(f"X{end - 256 + 128 * i:08x},80:" + "z" * 128) == b"OK"
    assert c.request("X80003000,4:abcd") == b"E01"
    # A run inside RAM is written and read back.
    for i in range(2):
        assert c.request(f"X{end - 1024 + 128 * i:08x},80:" + "z" * 128) == b"OK"
    assert c.request(f"m{end - 1024:08x},4") == b"7a7a7a7a"
    assert r.drv.alive()


@pytest.mark.parametrize("link,endian", LINKS)
def test_malformed_y_packets_and_cut_frames(tmp_path, rigs, link, endian):
    r, c = start(tmp_path, rigs, link, endian)
    for req, want in (("Ymc80000000", b"E01"), ("Ymc", b"E01"), ("Ymc80000000,zz,ro", b"E01"),
                      ("Yunknown", b"")):
        reply, took = timed(c, req)
        assert reply == want and took < QUICK, (req, reply)
    # A frame cut after its "#": the "$" of the next one starts again.
    c.send(b"$m80002000,4#")
    c.send(packet("m80002000,4"))
    assert c.read_bytes(1) == b"+"
    assert len(c.read_reply()) == 8
    assert c.request("qC").startswith(b"QC")
    assert r.drv.alive()


# ---- a target reset from outside in the middle of a session ---------------------------------

RESET_OUTSIDE = "Target is being reset outside. Please re-connect to ZOR Probe Driver!"
RESET_WAIT = 15  # seconds: the failed request, the poll's reset path and the new bring-up


def served_again(r):
    """After the reset the driver drops the client, brings the probe up again and serves."""
    assert r.drv.wait_output(RESET_OUTSIDE, RESET_WAIT), r.drv.output()[-3000:]
    assert r.drv.wait_output("Please reconnect to ZOR Probe...", RESET_WAIT)
    deadline = time.monotonic() + RESET_WAIT
    while True:
        try:
            with Client(r.port) as again:
                assert again.request("?") == b"S05"
                assert len(again.request("m80002000,4")) == 8
                break
        except (ConnectionError, OSError, TimeoutError):
            assert time.monotonic() < deadline, r.drv.output()[-3000:]
            time.sleep(0.2)
    assert r.drv.alive(), r.drv.output()[-3000:]


def reset_during(r, c, make_request, count=400, at=20):
    """Sends requests one after another and resets the target before request `at`; returns
    the replies up to the first refused one (or the end of the connection)."""
    replies = []
    t = time.monotonic()
    for i in range(count):
        if i == at:
            r.kill_sim(signal.SIGUSR1)
        try:
            reply = c.request(make_request(i), timeout=RESET_WAIT)
        except (ConnectionError, OSError):
            break
        replies.append(reply)
        if reply.startswith(b"E"):
            break
    assert time.monotonic() - t < RESET_WAIT, replies[-3:]
    return replies


@pytest.mark.parametrize("link,endian", LINKS)
def test_a_reset_during_a_load(tmp_path, rigs, link, endian):
    r, c = start(tmp_path, rigs, link, endian)
    replies = reset_during(r, c, lambda i: f"X{0x80100000 + 0x400 * i:08x},400:" + "a" * 0x400)
    assert len(replies) < 400, "the load went on as if nothing had happened"
    c.close()
    served_again(r)


@pytest.mark.parametrize("link,endian", LINKS)
def test_a_reset_during_a_dump(tmp_path, rigs, link, endian):
    r, c = start(tmp_path, rigs, link, endian)
    replies = reset_during(r, c, lambda i: f"m{0x80100000 + 0x400 * i:08x},400")
    assert all(len(x) == 0x800 for x in replies if not x.startswith(b"E")), replies[-1][:40]
    c.close()
    served_again(r)


@pytest.mark.parametrize("link,endian", LINKS)
def test_a_reset_during_a_continue(tmp_path, rigs, link, endian):
    r, c = start(tmp_path, rigs, link, endian)
    resume(c)
    r.kill_sim(signal.SIGUSR1)
    assert c.closed_by_peer(RESET_WAIT), "the driver keeps the client of a reset target"
    c.close()
    served_again(r)


# ---- a core that samples its PC runs from the start -------------------------------------------

@pytest.mark.parametrize("link,endian", LINKS)
def test_writes_to_a_sampling_core_are_refused_before_they_are_gathered(tmp_path, rigs, link,
                                                                       endian):
    r = mips_session.MipsRig(tmp_path, link, endian, elf=mips_session.program("spin", endian),
                             extra=("PCSAMPLE_ENABLE", "PCSAMPLE_FILE_NAME pcs.txt"))
    rigs.append(r)
    c = Client(r.port)
    # The core never halted: every write through its handler is refused at once, the first
    # of a run as well as the next, and nothing is left to be written later.
    for req in ("M80100000,4:01020304", "M80100004,4:05060708", "X80100008,4:abcd"):
        reply, took = timed(c, req)
        assert reply == b"E01" and took < QUICK, (req, reply, took, r.drv.output()[-2000:])
    assert c.request("qC").startswith(b"QC")  # would write out a gathered run
    out = r.drv.output()
    assert "Write target memory error" not in out and "Dead target" not in out, out[-2000:]
    # Stopped, the core takes the same writes.
    c.send(b"\x03")
    assert stop_reply(c).startswith(b"T02"), r.drv.output()[-2000:]
    assert c.request("M80100000,4:01020304") == b"OK"
    assert c.request("m80100000,4") == b"01020304"
    assert r.drv.alive()
