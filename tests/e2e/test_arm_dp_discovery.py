"""The driver's bring-up on an ARM debug port without TAP_IR_LEN, over the CH341 pty link:
the IR discovery finds the debug port's four bits, and a chain whose TDO is stuck low is
reported."""
from test_mips_bringup import PROBESIM, Rig
from test_mips_bringup import rigs  # noqa: F401


def need_probesim():
    assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"


def arm_rig(tmp_path, rigs, processor, system, knobs=()):
    r = Rig(tmp_path, gen="0x30", chain="armdp", target=f"0:arm,system={system}",
            processor=processor, knobs=knobs)
    rigs.append(r)
    r.start(wait=False)
    return r


def test_the_debug_ports_ir_is_discovered(tmp_path, rigs):
    need_probesim()
    for processor, system in (("CM4", "m"), ("CORTEX-A9", "a7")):
        where = tmp_path / processor
        where.mkdir()
        r = arm_rig(where, rigs, processor, system)
        assert r.drv.wait_output("Find tap IR total length : 4 ;", 30), r.drv.output()
        out = r.drv.output()
        assert "Begin to discovery IR length!" in out, out
        assert "IR total length at 1st time : 4," in out, out
        assert "IR total length at 2nd time : 4," in out, out
        r.stop()


def test_a_stuck_low_tdo_is_reported(tmp_path, rigs):
    need_probesim()
    r = arm_rig(tmp_path, rigs, "CM4", "m", knobs=("tdo-stuck=0",))
    assert r.drv.wait_output("TDO is always LOW, please check the JTAG connect!", 30), \
        r.drv.output()
    out = r.drv.output()
    assert "Can't discovery the IR length!" in out, out
    assert "Find tap IR total length" not in out, out
