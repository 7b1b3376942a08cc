"""OpenOCD (Debian's openocd 0.12, a black-box peer) drives probesim's ARM debug port over the
remote_bitbang front end: the JTAG chain it scans, the debug port and ROM tables `dap info`
walks, and the memory a mem_ap target reads and writes must be what probesim models. The
configurations are written here; only commands of OpenOCD's manual are used."""
import os
import random
import select
import shutil
import socket
import struct
import subprocess
import threading

import pytest

from gdb_driver import free_port

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
OPENOCD = shutil.which("openocd")
pytestmark = pytest.mark.skipif(not PROBESIM, reason="probesim is built for the host only")

ARMDP_ID = 0x4BA00477
MIPS_ID = 0x1E1B9A3F
RISCV_ID = 0x20E10A6D
RAM = 0x20000000


@pytest.fixture
def openocd_present():
    assert OPENOCD, "OpenOCD is missing: the peer of these tests is Debian's openocd package"


class Sim:
    """probesim serving remote_bitbang on a free port (and the Ethernet link with `eth`)."""

    def __init__(self, tmp_path, chain="armdp", targets=(), knobs=(), dump=None, eth=False,
                 unix=None):
        self.bb = free_port()
        self.unix = unix
        args = ["--remote-bitbang", str(self.bb)] if unix is None else [
            "--remote-bitbang-unix", str(unix)]
        args += ["--chain", chain]
        self.eth = None
        if eth:
            self.eth = free_port()
            args = ["--ethernet", str(self.eth), "--stay"] + args
        for t in targets:
            args += ["--target", t]
        for k in knobs:
            args += ["--knob", k]
        if dump:
            args += ["--ram-dump", dump]
        self.p = subprocess.Popen([PROBESIM, *args], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.p.stdout], [], [], 10)
        assert ready, "probesim did not get ready"
        assert self.p.stdout.readline() == b"probesim ready\n"
        # Read what probesim prints from here on: a model that logs much would otherwise fill
        # the pipe and stop probesim in a write, in the middle of a scan.
        self._err = []
        self._drains = [threading.Thread(target=self._drain, args=(f, out), daemon=True)
                        for f, out in ((self.p.stdout, []), (self.p.stderr, self._err))]
        for d in self._drains:
            d.start()

    @staticmethod
    def _drain(f, out):
        for chunk in iter(lambda: f.read1(65536), b""):
            out.append(chunk)

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
        try:
            self.p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait(timeout=5)
        for d in self._drains:
            d.join(timeout=5)
        return b"".join(self._err).decode(errors="replace")


@pytest.fixture
def sims(openocd_present):
    started = []

    def start(*args, **kw):
        s = Sim(*args, **kw)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


def openocd(tmp_path, sim, taps, body, dap=None, name="run"):
    """Runs OpenOCD on `sim` with the TAP declarations `taps` (lines), an optional DAP and
    mem_ap target on TAP `dap`, then `body` after init. Returns (exit status, output)."""
    host, port = ("127.0.0.1", sim.bb) if sim.unix is None else (sim.unix, 0)
    lines = ["adapter driver remote_bitbang", f"remote_bitbang host {host}",
             f"remote_bitbang port {port}", "transport select jtag", "gdb_port disabled",
             "tcl_port disabled", "telnet_port disabled", *taps]
    if dap is not None:
        lines += [f"dap create arm.dap -chain-position {dap}",
                  "target create arm.mem mem_ap -dap arm.dap -ap-num 0"]
    lines += ["init", *body, "shutdown"]
    cfg = tmp_path / f"{name}.cfg"
    cfg.write_text("\n".join(lines) + "\n")
    r = subprocess.run([OPENOCD, "-f", str(cfg)], capture_output=True, timeout=120)
    return r.returncode, (r.stdout + r.stderr).decode(errors="replace")


def results(out):
    """The lines the bodies echo with the prefix R:."""
    return [l[2:].strip() for l in out.splitlines() if l.startswith("R:")]


ARMDP_TAP = f"jtag newtap arm cpu -irlen 4 -expected-id {ARMDP_ID:#x}"


# ---- (1) the chain -----------------------------------------------------------------------------

CHAINS = [
    ("armdp", [("arm", 4, ARMDP_ID)]),
    ("armdp,bypass5,mips", [("arm", 4, ARMDP_ID), ("byp", 5, None), ("mips", 5, MIPS_ID)]),
    ("riscv,armdp", [("rv", 5, RISCV_ID), ("arm", 4, ARMDP_ID)]),
]


@pytest.mark.parametrize("chain,taps", CHAINS, ids=[c for c, _ in CHAINS])
def test_scan_chain_shows_the_idcodes_and_ir_lengths(tmp_path, sims, chain, taps):
    sim = sims(tmp_path, chain=chain)
    decl = [f"jtag newtap {n} tap -irlen {ir}" + (f" -expected-id {i:#x}" if i else "")
            for n, ir, i in taps]
    rc, out = openocd(tmp_path, sim, decl, ["echo \"R:[capture scan_chain]\""])
    assert rc == 0, out
    rows = [l.split() for l in out.splitlines() if ".tap" in l and "Y" in l.split()]
    assert len(rows) == len(taps), out
    for row, (n, ir, i) in zip(rows, taps):
        assert row[1] == f"{n}.tap", out
        assert int(row[3], 16) == (i or 0), out
        assert int(row[5]) == ir, out


@pytest.mark.parametrize("chain,taps", CHAINS, ids=[c for c, _ in CHAINS])
def test_autoprobe_finds_the_same_chain(tmp_path, sims, chain, taps):
    sim = sims(tmp_path, chain=chain)
    rc, out = openocd(tmp_path, sim, [], [])
    found = [l for l in out.splitlines() if "AUTO auto" in l and "use" in l]
    assert len(found) == len(taps), out
    for line, (_, ir, i) in zip(found, taps):
        assert f"-irlen {ir}" in line, out
        if i:
            assert f"-expected-id {i:#010x}" in line, out


@pytest.mark.parametrize("irlen", [3, 5])
def test_a_wrong_ir_length_fails_init(tmp_path, sims, irlen):
    sim = sims(tmp_path)
    rc, out = openocd(tmp_path, sim,
                      [f"jtag newtap arm cpu -irlen {irlen} -expected-id {ARMDP_ID:#x}"],
                      ["echo R:initialised"], dap="arm.cpu")
    assert rc != 0, out
    assert "R:initialised" not in out, out


# ---- (2) dap info ------------------------------------------------------------------------------

SYSTEMS = [
    ("m", 0, 0xE00FF003, [(0xE00FF000, 0x4C4), (0xE000E000, 0x00C), (0xE0001000, 0x002),
                           (0xE0002000, 0x003), (0xE0000000, 0x001)]),
    ("a7", 1, 0x80000003, [(0x80000000, 0x4A9), (0x80020000, 0x4A9), (0x80010000, 0xC09),
                            (0x80018000, 0x906), (0x80012000, 0xC09), (0x80019000, 0x906)]),
    ("a8", 1, 0x80000003, [(0x80000000, 0x4A1), (0x80010000, 0xD03), (0x80018000, 0x9A8)]),
]


@pytest.mark.parametrize("system,ap,base,parts", SYSTEMS, ids=[s[0] for s in SYSTEMS])
def test_dap_info_walks_the_rom_tables(tmp_path, sims, system, ap, base, parts):
    cores = ",cores=2" if system == "a7" else ""
    sim = sims(tmp_path, targets=[f"0:arm,system={system}{cores}"])
    rc, out = openocd(tmp_path, sim, [ARMDP_TAP],
                      [f"echo \"R:[capture {{arm.dap info {ap}}}]\""], dap="arm.cpu")
    assert rc == 0, out
    assert f"MEM-AP BASE {base:#010x}" in out, out
    for addr, part in parts:
        block = out.split(f"Component base address {addr:#010x}")
        assert len(block) > 1, (hex(addr), out)
        assert f"Part is {part:#05x}" in block[1].split("Component base address")[0], (hex(addr),
                                                                                       out)


def test_apid_and_dpreg_are_probesims(tmp_path, sims):
    sim = sims(tmp_path, targets=["0:arm,system=none,aps=ahb+apb+jtag+none,dpidr=0x2BA01477"])
    body = [f"echo \"R:apid{n} [arm.dap apid {n}]\"" for n in range(4)]
    body += ["echo \"R:dpidr [arm.dap dpreg 0]\""]
    rc, out = openocd(tmp_path, sim, [ARMDP_TAP], body, dap="arm.cpu")
    assert rc == 0, out
    got = dict(l.split() for l in results(out))
    assert int(got["apid0"], 16) == 0x24770011, out
    assert int(got["apid1"], 16) == 0x44770002, out
    assert int(got["apid2"], 16) == 0x24760010, out
    assert int(got["apid3"], 16) == 0, out
    assert int(got["dpidr"], 16) == 0x2BA01477, out


# ---- (3) memory through a mem_ap target --------------------------------------------------------

def test_reads_and_writes_of_every_width_land_in_probesims_ram(tmp_path, sims):
    dump = tmp_path / "ram.bin"
    sim = sims(tmp_path, targets=["0:arm,system=m,tarinc=3"], dump=f"{RAM:#x}+0x2000={dump}")
    rnd = random.Random(45)
    image = bytearray(0x2000)
    body = []
    # Writes of 8, 16 and 32 bits, unaligned starts, runs across 1 KB and 4 KB (TARINC 3)
    # boundaries.
    cases = [(8, 0x3FD, 7), (16, 0x7FA, 9), (32, 0xFF8, 6), (8, 0x1001, 3), (16, 0x13FE, 2),
             (32, 0x0, 4), (32, 0x400 - 8, 300)]
    for width, off, n in cases:
        vals = [rnd.getrandbits(width) for _ in range(n)]
        step = width // 8
        for i, v in enumerate(vals):
            image[off + i * step:off + (i + 1) * step] = v.to_bytes(step, "little")
        body.append(f"arm.mem write_memory {RAM + off:#x} {width} {{{' '.join(hex(v) for v in vals)}}}")
    for width, off, n in cases:
        body.append(f"echo \"R:{width} {off} [arm.mem read_memory {RAM + off:#x} {width} {n}]\"")
    rc, out = openocd(tmp_path, sim, [ARMDP_TAP], body, dap="arm.cpu")
    assert rc == 0, out
    lines = results(out)
    assert len(lines) == len(cases), out
    for line, (width, off, n) in zip(lines, cases):
        w = line.split()
        step = width // 8
        got = [int(x, 16) for x in w[2:]]
        want = [int.from_bytes(image[off + i * step:off + (i + 1) * step], "little")
                for i in range(n)]
        assert got == want, (width, off)
    sim.stop()
    assert dump.read_bytes() == bytes(image)


def test_load_image_of_64_kb_equals_the_ram_dump(tmp_path, sims):
    dump = tmp_path / "ram.bin"
    data = random.Random(7).randbytes(0x10000)
    (tmp_path / "img.bin").write_bytes(data)
    sim = sims(tmp_path, targets=["0:arm,system=m"], dump=f"{RAM:#x}+0x10000={dump}")
    rc, out = openocd(tmp_path, sim, [ARMDP_TAP],
                      ["targets arm.mem", f"load_image {tmp_path / 'img.bin'} {RAM:#x} bin",
                       f"echo \"R:[arm.mem read_memory {RAM + 0xFFFC:#x} 32 1]\""], dap="arm.cpu")
    assert rc == 0, out
    assert int(results(out)[0], 16) == struct.unpack_from("<I", data, 0xFFFC)[0], out
    sim.stop()
    assert dump.read_bytes() == data


def test_an_unmapped_read_fails_and_the_next_works(tmp_path, sims):
    sim = sims(tmp_path, targets=["0:arm,system=m"], knobs=["mem-error=0x20001000+0x100"])
    body = ["arm.mem write_memory 0x20000010 32 {0xcafef00d}",
            "if {[catch {arm.mem read_memory 0x20001000 32 1} e]} {echo \"R:failed\"} "
            "else {echo \"R:read $e\"}",
            "if {[catch {arm.mem read_memory 0x30000000 32 1} e]} {echo \"R:failed\"} "
            "else {echo \"R:read $e\"}",
            "echo \"R:next [arm.mem read_memory 0x20000010 32 1]\""]
    rc, out = openocd(tmp_path, sim, [ARMDP_TAP], body, dap="arm.cpu")
    assert rc == 0, out
    assert results(out) == ["failed", "failed", "next 0xcafef00d"], out


def test_dap_wait_changes_no_data(tmp_path, sims):
    data = random.Random(3).randbytes(0x1800)
    (tmp_path / "img.bin").write_bytes(data)
    dump = tmp_path / "ram.bin"
    sim = sims(tmp_path, targets=["0:arm,system=m"], knobs=["dap-wait=2"],
               dump=f"{RAM:#x}+0x1800={dump}")
    rc, out = openocd(tmp_path, sim, [ARMDP_TAP],
                      ["targets arm.mem", f"load_image {tmp_path / 'img.bin'} {RAM:#x} bin",
                       f"echo \"R:[arm.mem read_memory {RAM + 0x17F0:#x} 32 4]\""], dap="arm.cpu")
    assert rc == 0, out
    assert "stalled (WAIT)" in out, out  # the knob made OpenOCD repeat transactions
    got = [int(x, 16) for x in results(out)[0].split()]
    assert got == list(struct.unpack_from("<4I", data, 0x17F0)), out
    sim.stop()
    assert dump.read_bytes() == data


# ---- (4) OpenOCD and the probe's DAP engine on one debug port ----------------------------------

class Eth:
    """The probe's Ethernet link, enough for the DAP engine: register and block commands."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def recv(self, n):
        b = b""
        while len(b) < n:
            chunk = self.s.recv(n - len(b))
            assert chunk, "probesim closed the link"
            b += chunk
        return b

    def wr(self, reg, v):
        self.s.sendall(bytes([16, reg, v & 0xFF]))

    def wr32(self, reg, v):
        for i in range(4):
            self.wr(reg + i, v >> (8 * i))

    def rd(self, reg):
        self.s.sendall(bytes([12, reg]))
        return self.recv(1)[0]

    def block_write(self, addr, data):
        self.s.sendall(struct.pack("<BIH", 20, addr, len(data)) + data)
        assert self.recv(1) == bytes([20])

    def block_read(self, addr, n):
        self.s.sendall(struct.pack("<BIH", 26, addr, n))
        return self.recv(n)

    def burst(self, read, addr, words):
        """One mode 9 command of 32-bit elements; returns the status."""
        self.wr(54, 9)
        self.wr32(80, 0)
        self.wr(56, (0x01 if read else 0) | 0x20 | (0x40 if words != 1 else 0))
        self.wr(23, 0x80 if read else 0xC0)
        self.wr32(84, addr)
        self.wr32(90, words)
        self.wr32(96, 0)
        self.wr(22, 1)
        st = self.rd(48)
        self.wr(22, 3)
        self.wr(22, 0)
        self.wr(54, 0)
        return st


def test_openocd_writes_what_mode_9_reads_and_back(tmp_path, sims):
    sim = sims(tmp_path, targets=["0:arm,system=m"], eth=True)
    rnd = random.Random(9)
    first = [rnd.getrandbits(32) for _ in range(64)]
    rc, out = openocd(tmp_path, sim, [ARMDP_TAP],
                      [f"arm.mem write_memory {RAM + 0x3E0:#x} 32 {{{' '.join(map(hex, first))}}}"],
                      dap="arm.cpu", name="write")
    assert rc == 0, out
    eth = Eth(sim.eth)
    st = eth.burst(True, RAM + 0x3E0, 64)
    assert st & 0x03 == 0x01 and st & 0xC0 == 0, hex(st)
    assert list(struct.unpack("<64I", eth.block_read(0xFF20A000, 256))) == first
    second = [rnd.getrandbits(32) for _ in range(64)]
    eth.block_write(0xFF20A000, struct.pack("<64I", *second))
    st = eth.burst(False, RAM + 0x7F0, 64)
    assert st & 0x03 == 0x01 and st & 0xC0 == 0, hex(st)
    rc, out = openocd(tmp_path, sim, [ARMDP_TAP],
                      [f"echo \"R:[arm.mem read_memory {RAM + 0x7F0:#x} 32 64]\""],
                      dap="arm.cpu", name="read")
    assert rc == 0, out
    assert [int(x, 16) for x in results(out)[0].split()] == second, out


def test_a_probe_command_fails_while_openocd_holds_the_chain(tmp_path, sims):
    sim = sims(tmp_path, targets=["0:arm,system=m"], eth=True)
    # A client that connects and stays: the chain is its until it goes.
    c = socket.create_connection(("127.0.0.1", sim.bb), timeout=10)
    c.sendall(b"R")
    assert c.recv(1) in (b"0", b"1")
    eth = Eth(sim.eth)
    assert eth.burst(True, RAM, 1) & 0x03 == 0x03
    c.sendall(b"Q")
    c.close()
    for _ in range(100):  # the server notices the end within its poll period
        st = eth.burst(True, RAM, 1)
        if st & 0x03 == 0x01:
            break
    assert st & 0x03 == 0x01, hex(st)


# ---- bad input ---------------------------------------------------------------------------------

BAD = [
    (["--chain", "armdp", "--target", "0:arm,colour=red"], "colour"),
    (["--chain", "armdp", "--target", "0:arm,system=m,core=a9"], "core"),
    (["--chain", "armdp", "--target", "0:arm,aps=" + "+".join(["ahb"] * 257)], "aps"),
    (["--chain", "armdp", "--target", "0:arm,ram=0x0+0x2000,ram=0x1000+0x10"], "overlaps"),
    (["--chain", "mips", "--target", "0:arm"], "not an armdp TAP"),
    (["--chain", "armdp", "--knob", "dap-wait=many"], "dap-wait"),
]


@pytest.mark.parametrize("args,names", BAD, ids=[n for _, n in BAD])
def test_a_bad_command_line_ends_with_status_2_before_listening(args, names):
    port = free_port()
    r = subprocess.run([PROBESIM, "--remote-bitbang", str(port), *args], capture_output=True,
                       timeout=20)
    assert r.returncode == 2, r
    assert names in r.stderr.decode(), r.stderr
    assert b"probesim ready" not in r.stdout


def test_a_bad_rom_file_names_its_line(tmp_path):
    rom = tmp_path / "rom.txt"
    rom.write_text("table 0x80000000 1\nentry 0x00001003\nentry zz\n")
    r = subprocess.run([PROBESIM, "--remote-bitbang", str(free_port()), "--chain", "armdp",
                        "--target", f"0:arm,system=a7,rom={rom}"], capture_output=True,
                       timeout=20)
    assert r.returncode == 2, r
    assert "line 3" in r.stderr.decode(), r.stderr


def test_a_client_that_vanishes_leaves_probesim_serving(tmp_path, sims):
    sim = sims(tmp_path)
    for junk in (b"0415\x00\xffZ", b"R" * 1000):
        c = socket.create_connection(("127.0.0.1", sim.bb), timeout=10)
        c.sendall(junk)
        c.close()  # without 'Q', in the middle of its bytes
    rc, out = openocd(tmp_path, sim, [ARMDP_TAP], ["echo \"R:[arm.dap dpreg 0]\""],
                      dap="arm.cpu")
    assert rc == 0, out
    assert int(results(out)[0], 16) == 0x2BA01477, out
    err = sim.stop()
    assert "unknown bytes" in err, err


def test_openocd_over_the_unix_socket(tmp_path, sims):
    sock = tmp_path / "bb.sock"
    sock.write_bytes(b"")  # a file that is no socket is refused
    r = subprocess.run([PROBESIM, "--remote-bitbang-unix", str(sock), "--chain", "armdp"],
                       capture_output=True, timeout=20)
    assert r.returncode == 2 and b"not a socket" in r.stderr, r
    sock.unlink()
    sim = sims(tmp_path, unix=sock, targets=["0:arm,system=none,ram=0x10000000+0x1000"])
    rc, out = openocd(tmp_path, sim, [ARMDP_TAP],
                      ["arm.mem write_memory 0x10000ffc 32 {0x8badf00d}",
                       "echo \"R:[arm.mem read_memory 0x10000ffc 32 1]\""], dap="arm.cpu")
    assert rc == 0, out
    assert results(out) == ["0x8badf00d"], out
    sim.stop()
    assert not sock.exists()  # removed when probesim ends
