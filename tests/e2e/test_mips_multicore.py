"""Two MIPS cores on one JTAG chain, each served on a GDB port of its own slot (TAP 1 and TAP 2),
end to end against probesim over Ethernet. The second core stops at its program's SDBBP; the
first then writes back its D-cache. On a multi-core chip (PROCESSOR MIPS1074K) the driver keeps
the other core's processor accesses served during that handler wait: it selects TAP 2 and turns
its PrAcc polling on, then returns to TAP 1 (probesim's record of the probe writes shows it);
on a single core (MIPS24K) it stays on TAP 1. Both slots go on being served."""
import os
import select
import shutil
import subprocess

import pytest

from gdb_driver import NO_PROBESIM, Client, Driver, free_port
from test_mips_regs_run import FIXTURES, NM, PROBESIM, PROGRAMS, symbols

pytestmark = pytest.mark.skipif(
    not PROBESIM or not NM or not os.path.exists(os.path.join(PROGRAMS, "breaks-be.elf")),
    reason=NO_PROBESIM)

CMD_WORD = 0xFF20001C
BANK_REG, POLL_REG = 0x3F, 0x0D  # bank select; PrAcc polling in bit 0 of the selected bank


class Chain:
    def __init__(self, tmp_path, processor):
        self.spin = os.path.join(PROGRAMS, "spin-be.elf")
        self.breaks = os.path.join(PROGRAMS, "breaks-be.elf")
        self.record = tmp_path / "writes.txt"
        nic = free_port()
        self.sim = subprocess.Popen(
            [PROBESIM, "--ethernet", str(nic), "--gen", "0x16", "--chain", "mips,mips",
             "--target", f"0:mips,elf={self.spin}", "--target", f"1:mips,elf={self.breaks}",
             "--record", str(self.record)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.sim.stdout], [], [], 10)
        assert ready and self.sim.stdout.readline() == b"probesim ready\n"
        for f in os.listdir(os.path.join(FIXTURES, "fw")):
            if f.endswith(".bin"):
                shutil.copy(os.path.join(FIXTURES, "fw", f), tmp_path / f)
        self.ports = [free_port(), free_port()]
        self.drv = Driver(tmp_path, slots=("", ""), ports=self.ports)
        for i in range(2):
            (self.drv.conf / f"zor_probe{i}.cfg").write_text("\n".join([
                f"port {self.ports[i]}", f"PROCESSOR {processor}", "QUIT_DEAD_AUTO YES",
                "ERROR_NO_EXIT YES", "BIG_ENDIAN yes", f"ACC_JTAG_TAP_NUM {i + 1}",
                "IF_TYPE ETHERNET", f"PROBE_NIC_ADDR 127.0.0.1:{nic}"]) + "\n")
        self.clients = []
        self.drv.start()
        assert self.drv.wait_output("TAP 2 Initialize Over", 60), self.drv.output()

    def writes(self):
        """probesim's record so far: (kind, a, b) with numbers."""
        out = []
        for line in self.record.read_text().splitlines():
            kind, a, b = line.split()[:3]
            out.append((kind, int(a, 16), int(b, 16)))
        return out

    def stop(self):
        try:
            for c in self.clients:
                c.close()
            self.drv.stop()
        finally:
            if self.sim.poll() is None:
                self.sim.terminate()
            self.sim.wait(timeout=5)


@pytest.fixture
def chains():
    made = []
    yield made
    for c in made:
        c.stop()


def polls_during(writes):
    """The banks whose PrAcc polling was turned on between the D-cache command and the mailbox
    clear after it."""
    start = len(writes) - 1 - writes[::-1].index(("word", CMD_WORD, 20))
    end = writes.index(("word", CMD_WORD, 0), start)
    bank, banks = None, []
    for kind, a, b in writes[start:end]:
        if kind == "reg" and a == BANK_REG:
            bank = b
        elif kind == "reg" and a == POLL_REG and b & 1:
            banks.append(bank)
    return banks


@pytest.mark.parametrize("processor,other_polled", [("MIPS1074K", True), ("MIPS24K", False)])
def test_the_other_core_is_polled_while_the_first_waits(tmp_path, chains, processor,
                                                         other_polled):
    ch = Chain(tmp_path, processor)
    chains.append(ch)
    second = Client(ch.ports[1])
    ch.clients.append(second)
    # As GDB starts: the stop and the registers. Then the second core runs to its SDBBP and
    # stops there.
    assert second.request(b"?").startswith(b"S05")
    assert second.request(b"g") != b""
    stop = second.request(b"c").decode()
    at = symbols(ch.breaks)["first_break"]
    assert stop.startswith("T05"), (stop, ch.drv.output()[-1500:])
    assert second.request(b"p25") == f"{at:08x}".encode()
    first = Client(ch.ports[0])
    ch.clients.append(first)
    assert first.request(b"QQuenlor.cache.d.wbinv") == b"OK", ch.drv.output()[-1500:]
    assert "Dcache write back invalidate error" not in ch.drv.output()
    # Both slots are still served: the second core's stop stands, the first answers.
    assert second.request(b"p25") == f"{at:08x}".encode()
    assert first.request(b"p25") != b""
    # probesim's record is complete once it has ended.
    ch.stop()
    chains.remove(ch)
    banks = polls_during(ch.writes())
    if other_polled:
        # TAP 2's bank polled, then TAP 1's own polling back on.
        assert 1 in banks and banks[-1] == 0, banks
    else:
        assert 1 not in banks, banks
