"""Loading, dumping, the memory test and the PDtrace dump typed at a console slot: probesim runs
a MIPS 24K (on a faulty memory for some cases), the real driver serves it, and the results are
checked against mips-linux-gnu-objdump's view of the ELF file and against the bytes on disk."""
import os
import pty
import re
import select
import shutil
import subprocess
import threading

import pytest

from gdb_driver import DRIVER, START_TIMEOUT, free_port
from test_console_target import FIXTURES, NM, PROBESIM, PROGRAMS, ConsoleRig

OBJDUMP = shutil.which("mips-linux-gnu-objdump")
READELF = shutil.which("mips-linux-gnu-readelf")
pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not OBJDUMP or not READELF
    or not os.path.exists(os.path.join(PROGRAMS, "breaks-be.elf")),
    reason="probesim, the MIPS binutils and the MIPS test programs are needed")


class Rig(ConsoleRig):
    """ConsoleRig with probesim knobs and a choice of link."""

    def __init__(self, tmp_path, knobs=(), link="pty", elf="breaks-be.elf"):
        self.elf = os.path.join(PROGRAMS, elf)
        self.port = free_port()
        args = ["--gen", "0x16", "--chain", "mips",
                "--target", f"0:mips,elf={self.elf},endian=be"]
        for k in knobs:
            args += ["--knob", k]
        lines = [f"port {self.port}", "PROCESSOR MIPS24K", "QUIT_DEAD_AUTO YES",
                 "ERROR_NO_EXIT YES", "BIG_ENDIAN yes"]
        env = dict(os.environ)
        if link == "pty":
            args = ["--pty", str(tmp_path / "ch341_p0")] + args
            env["ZOR_CH341_DEVICE"] = str(tmp_path / "ch341_p")
        else:
            nic = free_port()
            args = ["--ethernet", str(nic)] + args
            lines += ["IF_TYPE ETHERNET", f"PROBE_NIC_ADDR 127.0.0.1:{nic}"]
        lines.append("console")
        self.sim = subprocess.Popen([PROBESIM, *args], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.sim.stdout], [], [], 10)
        assert ready and self.sim.stdout.readline() == b"probesim ready\n"
        for f in os.listdir(os.path.join(FIXTURES, "fw")):
            if f.endswith(".bin"):
                shutil.copy(os.path.join(FIXTURES, "fw", f), tmp_path / f)
        conf = tmp_path / "conf"
        conf.mkdir()
        (conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n")
        master, slave = pty.openpty()
        self.master = master
        self.drv = subprocess.Popen([DRIVER, "conf"], cwd=tmp_path, stdin=slave, stdout=slave,
                                    stderr=slave, start_new_session=True, env=env)
        os.close(slave)
        self._out = bytearray()
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        assert self.wait("\n>", START_TIMEOUT), self.output()


@pytest.fixture
def rigs():
    made = []
    yield made
    for r in made:
        r.stop()


def loadable_sections(elf):
    """(name, address, size) of the sections objdump lists as LOAD with contents."""
    out = subprocess.run([OBJDUMP, "-h", elf], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    found = []
    for i, line in enumerate(lines):
        p = line.split()
        if len(p) >= 7 and p[0].isdigit() and i + 1 < len(lines):
            flags = lines[i + 1]
            if "LOAD" in flags and "CONTENTS" in flags and "ALLOC" in flags:
                found.append((p[1], int(p[3], 16), int(p[2], 16)))
    return found


def section_bytes(elf, name):
    tmp = subprocess.run([OBJDUMP, "-s", "-j", name, elf], capture_output=True, text=True,
                         check=True).stdout
    data = bytearray()
    for line in tmp.splitlines():
        m = re.match(r"^ ([0-9a-f]{4,16}) ((?:[0-9a-f]{2,8} ){1,4})", line)
        if m:
            data += bytes.fromhex(m.group(2).replace(" ", ""))
    return bytes(data)


def entry_point(elf):
    out = subprocess.run([READELF, "-h", elf], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", out).group(1), 16)


def test_elf_load_sets_the_pc_and_the_sections_read_back(tmp_path, rigs):
    r = Rig(tmp_path)
    rigs.append(r)
    elf = os.path.join(PROGRAMS, "breaks-be.elf")
    sections = loadable_sections(elf)
    assert sections, "objdump lists no loadable section"
    # Scribble over the image first, so that only the load can put it back.
    for _, addr, _ in sections:
        r.run(f"ew {addr:x} 5a5a5a5a", "write value 0x5A5A5A5A")
    out = r.run(f"l {elf}", "Set PC to 0x")
    entry = entry_point(elf)
    assert f"Set PC to 0x{entry:x} ." in out, out
    out = r.run("md .pc", "register $37:")
    pc = int(re.search(r"register \$37:\s+([0-9A-Fa-f]{8})", out).group(1), 16)
    assert pc == entry, out
    for name, addr, size in sections:
        want = section_bytes(elf, name)
        assert len(want) == size
        dumped = tmp_path / f"{name.strip('.')}.bin"
        r.run(f"dump {addr:x} 0x{size:x} {dumped.name}", "Read progress:")
        r.run("mw 80000000", "80000000: ")  # the dump has ended once the next command answers
        assert dumped.read_bytes() == want, name


def test_raw_load_dump_and_compare(tmp_path, rigs):
    r = Rig(tmp_path)
    rigs.append(r)
    image = bytes((i * 37 + 11) & 0xFF for i in range(5000))
    (tmp_path / "img.bin").write_bytes(image)
    r.run("load img.bin 80010000", "begin at address 0x80010000 .")
    r.run("dump 80010000 5000 back.bin", "Read progress:")
    r.run("fw o back2.bin 80010000 0x1388", "Read progress:")
    r.run("mw 80000000", "80000000: ")
    assert (tmp_path / "back.bin").read_bytes() == image
    assert (tmp_path / "back2.bin").read_bytes() == image
    out = r.run("mw 80010000", "80010000: ")
    assert f"80010000: {image[:4].hex()}" in out, out


def test_a_refused_section_write_leaves_the_pc(tmp_path, rigs):
    elf = os.path.join(PROGRAMS, "breaks-be.elf")
    _, addr, _ = loadable_sections(elf)[0]
    phys = addr & 0x1FFFFFFF
    r = Rig(tmp_path, knobs=[f"unmapped=0x{phys & ~0xFFF:x}+0x1000"])
    rigs.append(r)
    out = r.run(f"l {elf}", "failed !")
    assert "Set PC to" not in out, out


def test_memory_test_passes_on_a_clean_memory(tmp_path, rigs):
    r = Rig(tmp_path)
    rigs.append(r)
    out = r.run("mt 80020000 80020100", "Memory test success !")
    for s in ("Walking 1 data test Success.", "Walking 0 data test Success.",
              "Rotating address test Success.", "Memory scan Success",
              "Partial write test Success", "Partial read test Success"):
        assert s in out, (s, out)


@pytest.mark.parametrize("knob,test,expect", [
    ("stuck-bit=0x20000:7:0", "2", "Error: write data 0x80000000 , read data 0x0 . "),
    ("alias=0x21000:0x20000:0x1000", "3",
     "Data wrote to address 0x80021000 overlapped with address 0x80020000!"),
])
def test_memory_test_reports_a_faulty_memory(tmp_path, rigs, knob, test, expect):
    r = Rig(tmp_path, knobs=[knob])
    rigs.append(r)
    out = r.run(f"mt 80020000 80022000 {test}", "----------------------" if test == "2"
                else "overlapped")
    assert expect in out, out
    out = r.run("mw 80000000", "80000000: ")
    assert "Memory test success !" not in r.output()


def test_pddump_writes_exactly_the_hexadecimal_length(tmp_path, rigs):
    r = Rig(tmp_path, link="ethernet")
    rigs.append(r)
    r.run("pdsize 100000", "\n>")
    r.run("pds", "\n>")
    r.run("pdsp", "\n>")
    r.run("pddump f 3e8", "Dump over!")
    assert (tmp_path / "f").stat().st_size == 1000


def test_pddump_is_refused_on_the_usb_link(tmp_path, rigs):
    r = Rig(tmp_path)
    rigs.append(r)
    r.run("pddump f 3e8", "The probe does not support PDTrace!")
    assert not (tmp_path / "f").exists()
