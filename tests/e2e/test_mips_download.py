"""Downloads and flash programming end to end: gdb-multiarch loads a test program into the RAM
of probesim's MIPS core through the real driver (big- and little-endian, over the
pseudo-terminal and over Ethernet), checks it with compare-sections and runs it to main; a 1 MB
image is loaded and compared the same way. At initialisation the driver programs probesim's
parallel flash through the project's parallel-flash stubs and its SPI flash through the
handler's fast SPI program; the flash is then read back byte for byte (the SPI flash through
probesim's SPI master). Missing and unusable stubs, a SPI stub that the handler cannot run and
a parallel stub that never finishes end the programming with their messages."""
import os
import shutil
import stat
import subprocess

import pytest

import gdb_driver
from gdb_driver import Client
from gdb_driver import NO_PROBESIM
from test_mips_bringup import Rig
from test_mips_regs_run import NM, PROGRAMS

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
DRIVER = os.environ.get("ZOR_DRIVER", "")
GDB = shutil.which("gdb-multiarch")
OBJCOPY = shutil.which("mips-linux-gnu-objcopy")
STUBS = os.path.dirname(DRIVER) if DRIVER else ""
SOURCE = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
XML = os.path.join(SOURCE, "zor_vivod20_driver", "XML")
pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not os.path.exists(os.path.join(PROGRAMS, "breaks-be.elf")),
    reason=NO_PROBESIM)
need_gdb = pytest.mark.skipif(not GDB, reason="gdb-multiarch is needed")
need_stubs = pytest.mark.skipif(
    not STUBS or not os.path.exists(os.path.join(STUBS, "zor_ep_fw_flash_mips.bin")),
    reason="the flash stubs are built with the MIPS cross compilers")

GDB_TIMEOUT = 120
FLASH_TIMEOUT = 90
SUCCESS = "Download image file to flash success!!!"
OVER = "SUCCESS to Trigger this Core"
NO_STUB = "open flash driver file error,didn't execute flash driver!!!"
STUCK = "Flash driver stopped programming , exit flash driver program!!!"
SPI_FAILED = "SPI flash fast program error , the handler took an exception!"
SPI_BASE = 0xB4000000
FLASH_BASE = 0xBFC00000
RAM_REGION = "MC 0x00100000 0x001FFFFF WR"


def image(n, seed):
    return bytes(((i * 13 + seed + i // 253) & 0xFF) for i in range(n))


def run_gdb(port, elf, *commands):
    args = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
            "-ex", "set remotetimeout 60", "-ex", f"file {elf}",
            "-ex", f"target remote 127.0.0.1:{port}"]
    for c in commands:
        args += ["-ex", c]
    args += ["-ex", "detach"]
    p = subprocess.run(args, capture_output=True, text=True, timeout=GDB_TIMEOUT)
    return p.stdout + p.stderr


@pytest.fixture
def rigs():
    made = []
    yield made
    for r in made:
        r.stop()


def rig(rigs, tmp_path, endian="be", link="pty", target="", extra=""):
    # gdb reads the register layout from the target description of the XML folder.
    shutil.copytree(XML, tmp_path / "XML")
    r = Rig(tmp_path, link=link, target=f"0:mips,endian={endian}{target}",
            extra=f"BIG_ENDIAN {'yes' if endian == 'be' else 'no'}\nLOAD_XML_EN YES\n{extra}")
    rigs.append(r)
    r.start()
    return r


# ---- GDB load --------------------------------------------------------------------------------

@need_gdb
@pytest.mark.parametrize("link,endian", [("pty", "be"), ("pty", "le"), ("ethernet", "be"),
                                         ("ethernet", "le")])
def test_gdb_loads_a_program_compares_it_and_runs_to_main(tmp_path, rigs, link, endian):
    # The core runs another program at the same addresses (probesim's core without a program
    # only idles): what it runs after the load is what the load wrote.
    spin = os.path.join(PROGRAMS, f"spin-{endian}.elf")
    r = rig(rigs, tmp_path, endian, link, target=f",elf={spin}")
    assert r.drv.wait_output(OVER, 30), r.drv.output()
    elf = os.path.join(PROGRAMS, f"breaks-{endian}.elf")
    out = run_gdb(r.port, elf, "load", "compare-sections", "break main", "continue", "p $pc")
    assert "Start address" in out, out
    sections = [line for line in out.splitlines() if line.startswith("Section ")]
    assert sections and all("matched" in s and "MIS-MATCHED" not in s for s in sections), out
    assert "Breakpoint 1, main" in out, out


@need_gdb
@pytest.mark.skipif(not OBJCOPY, reason="mips-linux-gnu-objcopy makes the 1 MB image")
@pytest.mark.parametrize("endian", ["be", "le"])
def test_gdb_loads_and_compares_a_1mb_image(tmp_path, rigs, endian):
    raw = tmp_path / "big.bin"
    raw.write_bytes(image(1 << 20, 7))
    elf = tmp_path / "big.elf"
    fmt = "elf32-tradbigmips" if endian == "be" else "elf32-tradlittlemips"
    subprocess.run([OBJCOPY, "-I", "binary", "-O", fmt, "-B", "mips",
                    "--change-addresses", "0x80100000", str(raw), str(elf)],
                   check=True)
    r = rig(rigs, tmp_path, endian)
    assert r.drv.wait_output(OVER, 30), r.drv.output()
    out = run_gdb(r.port, str(elf), "load", "compare-sections")
    assert "Transfer rate" in out, out
    assert "Section .data, range 0x80100000 -- 0x80200000: matched." in out, out


# ---- flash at initialisation -----------------------------------------------------------------

def flash_lines(kind, path, more=""):
    spi = kind == "spi"
    return (f"FLASH_DRIVER YES\nFLASH_TYPE {1 if spi else 0}\nFLASH_BASE 0x{FLASH_BASE:x}\n"
            f"FLASH_CTL_BASE 0x{SPI_BASE:x}\nFLASH_FILE_NAME {path}\n{RAM_REGION}\n{more}")


class Target:
    """A raw client on the driver, for reading the flash back."""

    def __init__(self, r, big):
        self.c = Client(r.port)
        self.big = big

    def close(self):
        self.c.close()

    def word_bytes(self, v):
        return v.to_bytes(4, "big" if self.big else "little")

    def write_word(self, addr, v):
        assert self.c.request(f"M{addr:x},4:{self.word_bytes(v).hex()}".encode()) == b"OK"

    def read(self, addr, n):
        reply = self.c.request(f"m{addr:x},{n:x}".encode())
        assert len(reply) == 2 * n, reply[:40]
        return bytes.fromhex(reply.decode())

    def read_word(self, addr):
        return int.from_bytes(self.read(addr, 4), "big" if self.big else "little")

    def spi_read(self, at, n):
        """`n` bytes of the SPI flash from `at`, by read commands through the SPI master."""
        out = bytearray()
        while len(out) < n:
            k = min(128, n - len(out))
            a = at + len(out)
            self.write_word(SPI_BASE + 0x08, 0)      # master off: the FIFOs empty
            self.write_word(SPI_BASE + 0x00, 0x300)  # send, then receive
            self.write_word(SPI_BASE + 0x04, k - 1)  # frames to receive, less one
            self.write_word(SPI_BASE + 0x10, 0)      # no slave selected while queueing
            self.write_word(SPI_BASE + 0x08, 1)
            for b in (0x03, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF):
                self.write_word(SPI_BASE + 0x60, b)
            self.write_word(SPI_BASE + 0x10, 1)      # the transfer
            out += bytes(self.read_word(SPI_BASE + 0x60) & 0xFF for _ in range(k))
        return bytes(out)


@need_stubs
@pytest.mark.parametrize("kind", ["parallel", "spi"])
@pytest.mark.parametrize("endian", ["be", "le"])
def test_flash_is_programmed_at_initialisation(tmp_path, rigs, kind, endian):
    img = image(0x1403 if kind == "spi" else 0x2C03, 3)  # several blocks and a short word
    (tmp_path / "image.bin").write_bytes(img)
    path = "image.bin"  # in the driver's working folder
    spin = os.path.join(PROGRAMS, f"spin-{endian}.elf")
    r = rig(rigs, tmp_path, endian, target=f",elf={spin}",
            extra=flash_lines(kind, path, "DBG_WRITE_MEMORY_SIZE 2000"))
    assert r.drv.wait_output(SUCCESS, FLASH_TIMEOUT), r.drv.output()
    assert r.drv.wait_output(OVER, 30), r.drv.output()
    drv = r.drv.output()
    assert "FLASH erase success!" in drv, drv
    assert f"There are total {len(img)} bytes in file({path})" in drv, drv
    t = Target(r, endian == "be")
    try:
        if kind == "spi":
            back = t.spi_read(0, len(img) + 1)
        else:
            back = t.read(FLASH_BASE, len(img) + 1)
    finally:
        t.close()
    assert back[:len(img)] == img
    assert back[len(img)] == 0xFF  # the last word's padding


# ---- stubs that are missing, unusable or never finish ----------------------------------------

def driver_without_stubs(tmp_path, monkeypatch):
    """The driver copied into a folder of its own with the handler images but no stub."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    exe = bin_dir / os.path.basename(DRIVER)
    shutil.copy(DRIVER, exe)
    exe.chmod(exe.stat().st_mode | stat.S_IXUSR)
    for f in os.listdir(STUBS):
        if f.startswith("zor_ep_fw_") and "flash" not in f:
            shutil.copy(os.path.join(STUBS, f), bin_dir / f)
    monkeypatch.setattr(gdb_driver, "DRIVER", str(exe))


@need_stubs
@pytest.mark.parametrize("case", ["missing", "empty", "no entry point", "above 64 KB"])
def test_a_missing_or_unusable_stub_leaves_the_flash_alone(tmp_path, rigs, monkeypatch, case):
    if case == "missing":
        driver_without_stubs(tmp_path, monkeypatch)
    else:
        data = {"empty": b"", "no entry point": b"\x5a\x4f\x52",
                "above 64 KB": bytes(64 * 1024 + 4)}[case]
        (tmp_path / "zor_ep_fw_flash_mips.bin").write_bytes(data)  # found before the driver's
    (tmp_path / "image.bin").write_bytes(image(64, 1))
    path = "image.bin"
    r = rig(rigs, tmp_path, extra=flash_lines("parallel", path))
    assert r.drv.wait_output(NO_STUB, FLASH_TIMEOUT), r.drv.output()
    assert SUCCESS not in r.drv.output()


@need_stubs
def test_a_parallel_stub_that_never_finishes_is_given_up(tmp_path, rigs):
    # The header, then "b ." with its delay slot: s5 never goes down.
    (tmp_path / "zor_ep_fw_flash_mips.bin").write_bytes(
        bytes.fromhex("5a4f5246" "1000ffff" "00000000"))
    (tmp_path / "image.bin").write_bytes(image(256, 1))
    path = "image.bin"
    spin = os.path.join(PROGRAMS, "spin-be.elf")
    r = rig(rigs, tmp_path, target=f",elf={spin}", extra=flash_lines("parallel", path))
    assert r.drv.wait_output(STUCK, FLASH_TIMEOUT), r.drv.output()
    assert SUCCESS not in r.drv.output()


@need_stubs
def test_a_spi_stub_the_handler_cannot_run_ends_the_programming(tmp_path, rigs, monkeypatch):
    # probesim looks for the SPI stub in its working folder first: a damaged one there.
    sim_dir = tmp_path / "sim"
    sim_dir.mkdir()
    (sim_dir / "zor_ep_fw_spi_flash_mips.bin").write_bytes(bytes(16))
    (sim_dir / "zor_ep_fw_spi_flash_mips.end").write_text("0x400\n")
    monkeypatch.chdir(sim_dir)
    (tmp_path / "image.bin").write_bytes(image(300, 1))
    path = "image.bin"
    r = rig(rigs, tmp_path, extra=flash_lines("spi", path))
    assert r.drv.wait_output(SPI_FAILED, FLASH_TIMEOUT), r.drv.output()
    assert SUCCESS not in r.drv.output()
