"""What the driver says and answers when the debug handler or its load fails, end to end against
probesim's MIPS 24K: a DCR write the memory control refuses, an I-cache invalidate the handler
never finishes, and a handler image whose read-back differs under ERROR_NO_EXIT."""
import os
import stat
import time

import pytest

import test_mips_regs_run
from gdb_driver import NO_PROBESIM
from test_mips_regs_run import NM, PROBESIM, PROGRAMS, Rig, rigs  # noqa: F401

pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not os.path.exists(os.path.join(PROGRAMS, "spin-be.elf")),
    reason=NO_PROBESIM)

IE = 1 << 4  # DCR IntE


def knob_rig(tmp_path, monkeypatch, knobs, endian="be", **kw):
    """A rig over Ethernet whose probesim plays the given knobs."""
    wrapper = tmp_path / "probesim-knobs"
    args = " ".join(f"--knob {k}" for k in knobs)
    wrapper.write_text(f'#!/bin/sh\nexec "{PROBESIM}" "$@" {args}\n')
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    monkeypatch.setattr(test_mips_regs_run, "PROBESIM", str(wrapper))
    return Rig(tmp_path, "ethernet", "spin", endian, **kw)


@pytest.mark.parametrize("endian", ["be", "le"])
def test_a_refused_dcr_write_answers_e01(tmp_path, rigs, endian):
    r = Rig(tmp_path, "ethernet", "spin", endian)
    rigs.append(r)
    dcr = r.dec(r.req("mff300000,4"))
    assert r.req("QQuenlor.interrupt.disable") == "OK"
    assert r.dec(r.req("mff300000,4")) & IE == 0
    # drseg read-only: the write of the DCR is refused, and the answer says so.
    assert r.req("Ymcff300000,ff301000,ro") == "OK"
    assert r.req("QQuenlor.interrupt.enable") == "E01", r.drv.output()[-1500:]
    # (the reply can overtake the driver's message on its way out)
    assert r.drv.wait_output("Read only address:0xff300000 can't be write into"), r.drv.output()
    assert r.dec(r.req("mff300000,4")) & IE == 0  # the core's DCR is as it was
    # Writable again: the same word goes through.
    assert r.req("Ymcff300000,ff301000,rw") == "OK"
    assert r.req("QQuenlor.interrupt.enable") == "OK"
    assert r.dec(r.req("mff300000,4")) & IE
    assert r.dec(r.req("mff300000,4")) & ~IE == dcr & ~IE


def test_an_icache_invalidate_without_answer_names_the_cache_clear(tmp_path, rigs, monkeypatch):
    # The handler never finishes the I-cache invalidate (command 17); 32 MHz keeps the wait short.
    r = knob_rig(tmp_path, monkeypatch, ["handler-hang=17"], extra=("TCK_FREQUENCY 32M",))
    rigs.append(r)
    r.req("QQuenlor.cache.i.")
    assert r.drv.wait_output("Cache clear error , no response!"), r.drv.output()[-1500:]
    assert "No command error ,strange !" not in r.drv.output()
    # The D-cache commands are served as before.
    assert r.req("QQuenlor.cache.d.wbinv") == "OK"
    assert "Dcache write back invalidate error" not in r.drv.output()


def test_a_failed_handler_load_under_error_no_exit_ends_the_bring_up(tmp_path, monkeypatch):
    # The first word of the handler image reads back inverted: the load fails, the fatal end
    # returns (ERROR_NO_EXIT) and the bring-up stops there, without a handler to trigger.
    r = knob_rig(tmp_path, monkeypatch, ["corrupt-read=0xff200200"], connect=False)
    try:
        assert r.drv.wait_output("Initial failed!"), r.drv.output()
        out = r.drv.output()
        assert "Write/read probe memory check error, firmware download failed!" in out, out
        for later in ("Trig CPU to debug mode !", "Read Hardware breakpoint number!",
                      "Initialize Over"):
            assert later not in out, out
        time.sleep(0.5)
        assert r.drv.proc.poll() is None, "ERROR_NO_EXIT: the driver stays"
        assert "Trig CPU to debug mode !" not in r.drv.output()
    finally:
        r.stop()
