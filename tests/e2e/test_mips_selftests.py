"""The MIPS target self-tests of the real driver against probesim: the continuous memory test
("TEST_MEM") through the debug handler over the first read/write memory-control region, clean
and with a stuck RAM bit (the failure line; ERROR_NO_EXIT keeps the driver going, without it the
driver ends), and the EJTAG DMA test ("TEST_DMA") on an EJTAG 2.0 core that takes DMA, with a
read-only region before the read/write one."""
import os

import pytest

from gdb_driver import EXIT_FATAL
from gdb_driver import NO_PROBESIM
from test_mips_bringup import Rig

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
pytestmark = pytest.mark.skipif(not PROBESIM, reason=NO_PROBESIM)

MEM = ("MC 80000000 80001000 WR\n"
       "DBG_WRITE_MEMORY_SIZE 2048\n"
       "TEST_MEM YES\n")


@pytest.fixture
def rigs():
    made = []
    yield made
    for r in made:
        r.stop()


def start(rigs, tmp_path, **kw):
    r = Rig(tmp_path, **kw)
    rigs.append(r)
    r.start(wait=False)
    return r


def test_a_clean_memory_passes_chunk_by_chunk(tmp_path, rigs):
    r = start(rigs, tmp_path, extra=MEM + "ERROR_NO_EXIT YES\n")
    # Two rounds of the region's two chunks.
    assert r.drv.wait_output("Scan memeory 0x80000800- 0x80001000 OK .", 60, count=2), \
        r.drv.output()[-3000:]
    out = r.drv.output()
    assert "Begin to test memory !" in out
    assert "Scan memeory 0x80000000- 0x80000800 OK ." in out
    assert "Full memory test failed" not in out


def test_a_stuck_bit_gives_the_failure_line(tmp_path, rigs):
    # Bit 3 of the byte at physical 0x804 reads 1: the top byte of word 1 of the second chunk
    # on this big-endian core. The first round writes 0 + index.
    r = start(rigs, tmp_path, extra=MEM + "ERROR_NO_EXIT YES\n", knobs=("stuck-bit=0x804:3:1",))
    line = "Full memory test failed at address 0x80000804 = 0x8000001 ,0x1  expected!!!"
    assert r.drv.wait_output(line, 60), r.drv.output()[-3000:]
    # ERROR_NO_EXIT: the loop goes on with the next round.
    assert r.drv.wait_output("Full memory test failed at address 0x80000804", 60, count=2), \
        r.drv.output()[-3000:]
    assert r.drv.alive()


def test_a_stuck_bit_ends_the_driver_without_error_no_exit(tmp_path, rigs):
    r = start(rigs, tmp_path, extra=MEM, knobs=("stuck-bit=0x804:3:1",))
    assert r.drv.wait_exit(60) == EXIT_FATAL
    out = r.drv.output()
    assert "Full memory test failed at address 0x80000804 = 0x8000001 ,0x1  expected!!!" in out
    assert out.count("Full memory test failed") == 1, out[-3000:]


def test_the_dma_test_passes_on_a_core_that_takes_dma(tmp_path, rigs):
    r = start(rigs, tmp_path, chain="mips20", processor="9470", target="0:mips,ejtag=2.0,dma=1",
              extra="MC 80004000 80004fff R\n"
                    "MC 80001000 80001fff WR\n"
                    "TEST_DMA YES\nERROR_NO_EXIT YES\n")
    assert r.drv.wait_output("DMA read/write success for 999 times!", 120), \
        r.drv.output()[-3000:]
    out = r.drv.output()
    assert "Test DMA read/write access  !" in out
    assert "ZOR Probe will test DMA operation :  " in out
    for bad in ("failed!!!", "No read/writeable address", "pracc bit was distroied"):
        assert bad not in out, out[-3000:]


def test_the_dma_test_without_a_read_write_region(tmp_path, rigs):
    r = start(rigs, tmp_path, chain="mips20", processor="9470", target="0:mips,ejtag=2.0,dma=1",
              extra="MC 80004000 80004fff R\nTEST_DMA YES\n")
    assert r.drv.wait_exit(60) == EXIT_FATAL
    assert ("No read/writeable address valid for DMA ,please set some region by mc .. DMA !!!"
            in r.drv.output()), r.drv.output()[-3000:]
