"""gdb-multiarch sessions on every ARM core of the table (Cortex-M4, M0+, M33, a Cortex-A9 in ARM
and in Thumb state, a Cortex-A72 in AArch64) through the driver over the CH341 pty: connect,
load, compare-sections, a breakpoint in a function and the backtrace through three frames,
locals and a global, finish with its value, next, step, until, a watchpoint with its old and new
values, x/s, a break-in, the vendor packets (the clock read, the data-cache clean and
invalidate, the memory test), detach and a second client. Then the independent check: the same
session through OpenOCD 0.12 over probesim's remote_bitbang front end, on the same simulated core
and program, must print the same registers, locals, backtraces, values and memory."""

import pytest

import arm_gdb_table as t
import gdb_mi

# The driver's results of each row, for the OpenOCD run to be set against (one driver session
# a row: the OpenOCD case runs it again only when run on its own).
DRIVER_RESULTS = {}


def driver_session(tmp_path, row):
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    elf = t.program(row.prog)
    r = t.driver_rig(tmp_path, row, elf)
    try:
        assert r.drv.wait_output("SUCCESS to Trigger this Core", 30), r.drv.output()[-3000:]
        connect = f"target remote 127.0.0.1:{r.port}"
        with gdb_mi.Gdb(elf, cwd=tmp_path) as g:
            try:
                res = t.session(g, connect, row)
                vendor(g, r, row)
                out = g.cli("detach")
                assert "detached" in out.lower(), out
            except Exception:
                print(g.transcript()[-6000:])
                raise
        assert r.drv.wait_output("Please reconnect to ZOR Probe...", 10), r.drv.output()[-2000:]
        t.second_client(elf, tmp_path, connect)
        assert r.drv.output().count("Server get connection from") == 2, r.drv.output()[-3000:]
        assert r.drv.alive(), r.drv.output()[-2000:]
    except Exception:
        print("---- driver ----\n" + r.drv.output()[-6000:])
        raise
    finally:
        r.stop()
    DRIVER_RESULTS[row.name] = res
    return res


def vendor(g, r, row):
    """The vendor packets: each answers "OK" and leaves the session going."""
    mark = len(r.drv.output())
    out = g.cli("maint packet QQuenlor.tck.read")
    assert 'received: "OK"' in out, out
    assert r.drv.wait_output("Read TCK = 2M Hz", 10), r.drv.output()[mark:]
    out = g.cli("maint packet QQuenlor.cache.d.wbinv")
    assert 'received: "OK"' in out, out
    base, top = t.MT_BASE, t.MT_BASE + 0x400
    mark = len(r.drv.output())
    out = g.cli(f"maint packet QQuenlor.mt{base:x},{top:x}:2", timeout=60)
    assert 'received: "OK"' in out, out
    # the last line ends without a new line: the console shows it when the next one comes
    assert r.drv.wait_output("Walking 0 data test Success.", 10), r.drv.output()[mark:]
    text = r.drv.output()[mark:]
    assert f"Walking 1 data test for address 0x{base:x}" in text, text
    # the session goes on: the program is where it was
    out = g.cli("x/s greeting")
    assert '"hello from the ARM target"' in out, out


@pytest.mark.parametrize("row", t.ROWS, ids=[r.name for r in t.ROWS])
def test_gdb_session_through_the_driver(tmp_path, row):
    res = driver_session(tmp_path, row)
    names = [f for f, _ in res["bt"]]
    assert names == ["leaf", "middle", "outer", "main"], res["bt_text"]
    assert [a for _, a in res["bt"][:3]] == ["x=1", "n=0", "n=2"], res["bt_text"]
    assert res["leaf_locals"] == "sq = 1", res
    assert res["up"].startswith("#1  ") and "middle (n=0)" in res["up"], res
    assert res["total0"] == 0 and res["finish"] == 2, res
    assert res["middle_locals"] == "got = 2\ntwice = 4", res
    assert res["i"] == 1 and res["step"] == 1 and res["finish2"] == 10, res
    assert res["sum"] == 34, res
    assert res["watch"] == [(0, 34), (34, 68)], res
    assert res["x_s"] == '"hello from the ARM target"', res
    # "hell" "o fr" ... little-endian words of the string
    assert res["x_w"][0] == "0x6c6c6568", res
    assert res["rounds_run"] == 1, res
    # the stop's registers: the argument in the first, the pc in leaf
    first = "x0" if row.name.endswith("a64") else "r0"
    assert res["regs"][first] == 1, res["regs"]


@pytest.mark.parametrize("row", t.ROWS, ids=[r.name for r in t.ROWS])
def test_openocd_prints_the_same_session(tmp_path, row):
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    ours = DRIVER_RESULTS.get(row.name)
    if ours is None:
        (tmp_path / "driver").mkdir()
        ours = driver_session(tmp_path / "driver", row)
    elf = t.program(row.prog)
    (tmp_path / "openocd").mkdir()
    ocd = t.OpenOcd(tmp_path / "openocd", row, elf)
    skip = t.OCD_CANNOT.get(row.name, ())
    try:
        connect = f"target remote 127.0.0.1:{ocd.port}"
        with gdb_mi.Gdb(elf, cwd=tmp_path) as g:
            try:
                theirs = t.session(g, connect, row, skip)
                out = g.cli("detach")
                assert "detached" in out.lower(), out
            except Exception:
                print(g.transcript()[-6000:])
                raise
        t.second_client(elf, tmp_path, connect)
    except Exception:
        print("---- OpenOCD ----\n" + ocd.output()[-6000:])
        raise
    finally:
        ocd.stop()
    differ = {k: (ours[k], theirs.get(k)) for k in ours
              if ours[k] != theirs.get(k) and not (k == "watch" and "watch" in skip)}
    if "regs" in differ:  # the registers that differ, each as (driver, OpenOCD)
        differ["regs"] = {n: (hex(v), hex(theirs["regs"].get(n, -1)))
                          for n, v in ours["regs"].items() if v != theirs["regs"].get(n)}
    assert not differ, differ
