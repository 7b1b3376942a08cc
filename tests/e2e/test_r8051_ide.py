"""The real driver with an 8051 slot over the CH341 pseudo-terminal to probesim's 8051 target, at
universal probe generations, with and without program-memory write: the attach's start-up
lines, then a project-written IDE client on the GDB port, the core's state read back through
the IDE's own register reads after every transfer."""
import os
import select
import subprocess

import pytest

from gdb_driver import Driver, free_port
from r8051_ide import (BANKINFO, MONCONF, MONCONF_SIZE, RG51, RG51_SIZE, STATUS, STATUS_SIZE, Ide,
                       nrr, pack, unpack)

PROBESIM = os.environ.get("ZOR_PROBESIM", "")


# The driver's bring-up serves 8051 slots on the universal probes (generation 48 and up); the
# older generations' scan forms are covered in-process by unit_backend_r8051_sim.
@pytest.fixture(params=[(0x30, 1), (0x30, 0), (0x35, 1)], ids=["gen48", "gen48-nopmw", "gen53"])
def rig(request, tmp_path):
    assert PROBESIM, "probesim was not built (ZOR_PROBESIM empty)"
    gen, pmw = request.param
    port = free_port()
    sim = subprocess.Popen([PROBESIM, "--pty", str(tmp_path / "ch341_p0"), "--gen", hex(gen),
                            "--chain", "r8051", "--target", f"0:r8051,pmw={pmw}", "--stay"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    ready, _, _ = select.select([sim.stdout], [], [], 10)
    assert ready and sim.stdout.readline() == b"probesim ready\n", sim.stderr.read()
    drv = Driver(tmp_path, slots=("",), ports=[port])
    (drv.conf / "zor_probe0.cfg").write_text(f"port {port}\nPROCESSOR R8051XC2\nQUIT_DEAD_AUTO YES\n")
    drv.start(env={"ZOR_CH341_DEVICE": str(tmp_path / "ch341_p")})
    yield gen, pmw, drv, port
    drv.stop()
    sim.terminate()
    sim.wait(timeout=10)
    sim.stdout.close()
    sim.stderr.close()


def test_attach_and_ide_session(rig):
    gen, pmw, drv, port = rig
    ide = Ide(port)
    try:
        # The slot is brought up when the front end connects.
        for line in ["Target IDCODE is 0x2b00e04d;", "Maximum 4 hardware breakpoints can be used.",
                     "PMW feature is implemented." if pmw else "PMW feature is not implemented.",
                     "Calibration internal DATA memory Read Write OK!",
                     "Calibration DMA XDATA memory Read Write OK!"]:
            assert drv.wait_output(line), drv.output()
        opt = 0x20000 | (0x8000 if pmw else 0)
        st = unpack(STATUS, ide.request(b"Y" + pack(MONCONF, MONCONF_SIZE, Opt=opt, usb_id=9999,
                                                    DevIRLen=4, TCK_Freq=2), STATUS_SIZE))
        assert st["init_ret"] == 1
        assert st["FPGAVERSION"] == gen
        assert st["CpuId"] == 0x2B00E04D
        assert st["HardBpNum"] == 4
        assert st["PMWimplemented"] == pmw
        regs = ide.request(b"g", RG51_SIZE)
        r = unpack(RG51, regs)
        # Registers: A with odd parity, R0 of bank 1 (PSW last), both bank registers.
        new = bytearray(regs)
        new[0] = 0x9C
        new[27] = 0x07
        new[25] = 0x08
        new[28], new[29] = 0x56, 0x34
        new[44], new[45] = 1, 1
        assert ide.request(b"G" + bytes(new), 2) == b"OK"
        r = unpack(RG51, ide.request(b"g", RG51_SIZE))
        # PSW is written last and keeps its parity bit as written.
        assert r["acc"] == 0x07 and r["psw"] == 0x08 and r["dph"] == 0x34 and r["dpl"] == 0x56
        before = ide.request(b"g", RG51_SIZE)
        for space, n in [(0x01, 49), (0x01, 50), (0xFF, 49), (0xFF, 50), (0xF0, 32), (0xF3, 16)]:
            addr = (space << 24) | (0x70 if space >= 0xF0 else 0x1200)
            data = bytes((i * 5 + n) & 0xFF for i in range(n))
            assert ide.request(b"M%x,%x:" % (addr, n) + data, 2) == b"OK"
            assert ide.request(b"m%x,%x" % (addr, n), n) == data, (hex(space), n)
            assert ide.request(b"g", RG51_SIZE) == before, (hex(space), n)
        assert ide.request(b"Mf40000a0,1:\x5a", 2) == b"OK"
        assert ide.request(b"mf40000a0,1", 1) == b"\x5a"
        assert ide.request(b"pa0", 1) == b"\x5a"
        assert ide.request(b"p40", 1) == b"\x00"
        assert ide.request(b"p1a0", 1) == b"\x00"
        # OCDS arrays: header only; one read among writes echoed whole.
        assert ide.request(b"y" + bytes([1]) + bytes(15), 2) == b"OK"
        arr = bytes([4]) + bytes(15) + nrr(70, 0x5A) + nrr(70, read=True) + nrr(71, 0x11)
        echo = ide.request(b"z" + arr, 64)
        assert echo[32 + 4] == 0x5A and echo[:32] == arr[:32] and echo[48:] == arr[48:]
        # Run control.
        assert unpack(STATUS, ide.request(b"s", STATUS_SIZE))["init_ret"] == 1
        assert unpack(STATUS, ide.request(b"c", STATUS_SIZE))["init_ret"] == 1
        assert unpack(STATUS, ide.request(b"\x03", STATUS_SIZE))["init_ret"] == 1
        # PC 0x9000 with code bank 0.
        regs = bytearray(ide.request(b"g", RG51_SIZE))
        regs[16:24] = (0xFF009000).to_bytes(8, "little")
        regs[44] = 0
        assert ide.request(b"G" + bytes(regs), 2) == b"OK"
        b = unpack(BANKINFO, ide.request(b"v", 12))
        assert b["nPC"] == 0xFF809000, hex(b["nPC"])
        st = unpack(STATUS, ide.request(b"r", STATUS_SIZE))
        assert st["init_ret"] == 1 and st["curPC"] == 0
        # An unknown letter gets the empty reply; "D" ends the program with status 0, unanswered.
        assert ide.request(b"Q", 0) == b""
        ide.send(b"D")
        assert drv.wait_exit() == 0, drv.output()
    finally:
        ide.close()
