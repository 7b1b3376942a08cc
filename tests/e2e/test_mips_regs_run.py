"""The MIPS registers and run control end to end: probesim runs a MIPS 24K with a test program
(big- and little-endian) behind the pseudo-terminal or Ethernet, the real driver serves it, and
a raw GDB remote-protocol client reads and writes registers, steps (also a jump with its delay
slot), continues to an SDBBP, breaks in while the core runs and detaches."""
import os
import re
import select
import shutil
import subprocess

import pytest

from gdb_driver import REPLY_TIMEOUT, Client, Driver, free_port
from gdb_driver import NO_PROBESIM, probe_link

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
FIXTURES = os.environ.get("ZOR_FIXTURES", "")
BUILD = os.environ.get("ZOR_BUILD_DIR", "")
PROGRAMS = os.environ.get("ZOR_MIPS_PROGRAMS") or os.path.join(BUILD, "fixtures", "mips")
NM = shutil.which("mips-linux-gnu-nm")
pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not os.path.exists(os.path.join(PROGRAMS, "breaks-be.elf")),
    reason=NO_PROBESIM)

G_VKIT = 629 * 8  # the default reply: VKIT_DEBUG


def symbols(elf):
    out = subprocess.run([NM, elf], capture_output=True, text=True, check=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    return syms


class Rig:
    """probesim with one MIPS 24K running `program`, and the driver serving it."""

    def __init__(self, tmp_path, link, program, endian, core="24K", extra=(), connect=True):
        self.big = endian == "be"
        self.elf = os.path.join(PROGRAMS, f"{program}-{endian}.elf")
        self.syms = symbols(self.elf)
        self.port = free_port()
        if core == "34K":
            # One core, two VPEs behind two TAPs, four thread contexts.
            chain, target, processor = "mips,mips", ",prid=0x00019500,tc=4", "MIPS34K"
        else:
            chain, target, processor = "mips", "", "MIPS24K"
        args = ["--gen", "0x16", "--chain", chain,
                "--target", f"0:mips,elf={self.elf},endian={endian}{target}"]
        lines = [f"port {self.port}", f"PROCESSOR {processor}", "QUIT_DEAD_AUTO YES",
                 "ERROR_NO_EXIT YES", f"BIG_ENDIAN {'yes' if self.big else 'no'}", *extra]
        env = {}
        link = probe_link(link)
        if link == "pty":
            args = ["--pty", str(tmp_path / "ch341_p0")] + args
            env["ZOR_CH341_DEVICE"] = str(tmp_path / "ch341_p")
        else:
            nic = free_port()
            args = ["--ethernet", str(nic)] + args
            lines += ["IF_TYPE ETHERNET", f"PROBE_NIC_ADDR 127.0.0.1:{nic}"]
        self.sim = subprocess.Popen([PROBESIM, *args], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.sim.stdout], [], [], 10)
        assert ready and self.sim.stdout.readline() == b"probesim ready\n"
        for f in os.listdir(os.path.join(FIXTURES, "fw")):
            if f.endswith(".bin"):
                shutil.copy(os.path.join(FIXTURES, "fw", f), tmp_path / f)
        self.drv = Driver(tmp_path, slots=("",), ports=[self.port])
        (self.drv.conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n")
        old = {k: os.environ.get(k) for k in env}
        os.environ.update(env)
        try:
            self.drv.start()
        finally:
            for k, v in old.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        self.client = None
        if connect:
            self.client = Client(self.port)
            assert self.drv.wait_output("Server get connection from 127.0.0.1"), self.drv.output()

    # Register text <-> values in the target's byte order.
    def enc(self, v):
        b = v.to_bytes(4, "big" if self.big else "little")
        return b.hex()

    def dec(self, text):
        return int.from_bytes(bytes.fromhex(text), "big" if self.big else "little")

    def req(self, text):
        return self.client.request(text.encode() if isinstance(text, str) else text).decode()

    def pc(self):
        return self.dec(self.req("p25"))

    def set_pc(self, addr):
        assert self.req(f"P25={self.enc(addr)}") == "OK"

    def resume(self, text):
        """A "c" or "s": no reply now, the stop reply when the core stops again."""
        self.client.send(b"$" + text.encode() + b"#" + b"%02x" % (sum(text.encode()) & 0xFF))
        assert self.client.read_bytes(1) == b"+"
        return self.client.read_reply().decode()

    def stop(self):
        try:
            if self.client is not None:
                self.client.close()
        finally:
            self.drv.stop()
            if self.sim.poll() is None:
                self.sim.terminate()
            try:
                self.sim.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait(timeout=5)


@pytest.fixture
def rigs():
    made = []
    yield made
    for r in made:
        r.stop()


CASES = [("pty", "be"), ("pty", "le"), ("ethernet", "be"), ("ethernet", "le")]


@pytest.mark.parametrize("link,endian", CASES)
def test_registers_read_write_and_step(tmp_path, rigs, link, endian):
    r = Rig(tmp_path, link, "delay", endian)
    rigs.append(r)
    assert r.req("?").startswith("S05") or r.req("?").startswith("T05")
    g = r.req("g")
    assert len(g) == G_VKIT, g[:64]
    # "p" answers the same words as "g"; register 0 reads zero.
    assert r.req("p25") == g[37 * 8:38 * 8]
    assert r.req("p0") == "00000000"
    assert r.req("p59") == g[0x59 * 8:0x5A * 8]  # PRId
    assert r.dec(r.req("p59")) == 0x00019300
    # "P" round trips through the handler.
    for reg, value in ((8, 0x12345678), (0x1D, 0x80400000), (33, 0xCAFEF00D)):
        assert r.req(f"P{reg:x}={r.enc(value)}") == "OK"
        assert r.dec(r.req(f"p{reg:x}")) == value
    assert r.dec(r.req("g")[8 * 8:9 * 8]) == 0x12345678
    # The FPU is refused while Status.CU1 is clear.
    status = r.dec(r.req("p20"))
    assert r.req(f"P20={r.enc(status & ~(1 << 29))}") == "OK"
    assert r.req("g")  # the cached Status follows the core's
    assert r.req(f"P26={r.enc(1)}") == ""
    assert r.req(f"P20={r.enc(status | (1 << 29))}") == "OK"
    assert r.req("g")
    assert r.req(f"P26={r.enc(0x3F800000)}") == "OK"
    assert r.dec(r.req("p26")) == 0x3F800000
    # A step moves the pc by one instruction...
    main = r.syms["main"]
    r.set_pc(main)
    stop = r.resume("s")
    assert stop.startswith("T05"), stop
    assert r.pc() == main + 4
    # ... and a jump is stepped together with its delay slot.
    r.set_pc(r.syms["jump_step"])
    assert r.resume("s").startswith("T05")
    assert r.pc() == r.syms["after_step"]
    assert r.dec(r.req("pb")) == 9  # t3 set in the delay slot
    # vCont;s steps too; vCont? is not offered.
    assert r.req("vCont?") == ""
    pc = r.pc()
    assert r.resume("vCont;s").startswith("T05")
    assert r.pc() != pc


@pytest.mark.parametrize("endian", ["be", "le"])
def test_a_step_before_any_register_read_resumes_where_the_core_stands(tmp_path, rigs, endian):
    r = Rig(tmp_path, "pty", "breaks", endian)
    rigs.append(r)
    stop = r.resume("s")  # the client's first request
    assert stop.startswith("T05"), stop
    pc = re.search(r"25:([0-9a-f]{8})", stop)
    assert pc, stop
    # the step went from the pc of the stop, not from address 0
    assert r.dec(pc.group(1)) >= 0x80000000, stop
    assert r.pc() == r.dec(pc.group(1))


@pytest.mark.parametrize("link,endian", CASES)
def test_continue_stops_at_sdbbp(tmp_path, rigs, link, endian):
    r = Rig(tmp_path, link, "breaks", endian)
    rigs.append(r)
    r.set_pc(r.syms["main"])
    stop = r.resume("c")
    assert stop.startswith("T05"), stop
    assert r.pc() == r.syms["first_break"]
    # The stop reply carries the pc.
    assert f"25:{r.enc(r.syms['first_break'])}" in stop, stop
    # "?" after the stop.
    assert r.req("?")[:3] in ("S05", "T05")


@pytest.mark.parametrize("link", ["pty", "ethernet"])
def test_break_in_while_running_and_detach(tmp_path, rigs, link):
    r = Rig(tmp_path, link, "spin", "be")
    rigs.append(r)
    r.set_pc(r.syms["main"])
    r.client.send(b"$c#63")
    assert r.client.read_bytes(1) == b"+"
    # Running: the only answer to the interrupt is the stop reply, as an interrupt.
    r.client.send(b"\x03")
    stop = r.client.read_reply().decode()
    assert stop.startswith("T02"), stop
    pc = r.pc()
    lo, hi = r.syms["main"], r.syms["main"] + 0x100
    step_fn = r.syms["step"]
    assert lo <= pc < hi or step_fn <= pc < step_fn + 0x40, hex(pc)
    # Detach leaves the core running: the bring-up of a second client stops it at another place
    # (an interrupt byte now would find nothing to interrupt and get no reply).
    assert r.req("D") == "OK"
    assert r.drv.wait_output("Please reconnect to ZOR Probe..."), r.drv.output()
    r.client.close()
    r.client = Client(r.port)
    stop = r.req("?")
    assert stop.startswith("S05"), stop
    assert r.pc() != pc or r.dec(r.req("p1f")) != 0


@pytest.mark.parametrize("link", ["pty", "ethernet"])
def test_34k_thread_contexts_are_counted_and_its_registers_read(tmp_path, rigs, link):
    r = Rig(tmp_path, link, "spin", "be", core="34K")
    rigs.append(r)
    out = r.drv.output()
    assert "There are 4 Thread Context in this processor!" in out, out
    assert "There are 2 VPE in this processor!" in out, out
    g = r.req("g")
    assert len(g) == G_VKIT
    assert r.dec(g[0x59 * 8:0x5A * 8]) == 0x00019500
    assert r.req("p25") == g[37 * 8:38 * 8]
    # The thread-context packets: the list, the current thread, and "Hg" selecting another TC
    # for register reads (a thread that does not exist is refused and changes nothing).
    assert r.req("qfThreadInfo") == "m1,2,3,4"
    assert r.req("qsThreadInfo") == "l"
    assert r.req("T4") == "OK"
    assert r.req("T5") == "E01"
    current = int(r.req("qC")[2:], 16)
    other = 2 if current != 2 else 3
    assert r.req(f"Hg{other}") == "OK"
    assert len(r.req("g")) == G_VKIT
    assert r.req("Hg5") == "E01"
    assert r.req("Hg0") == "OK"
    assert r.req("Hc-1") == "OK"
