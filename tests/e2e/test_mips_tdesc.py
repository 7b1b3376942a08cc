"""The MIPS target descriptions of the XML folder as gdb-multiarch reads them: for each core
model the files the driver serves under the annex names are put together, gdb loads them, and
its remote register map must place register n at byte 4n of the "g" reply for every register
of the model's longest reply (639 on the MIPS Technologies cores)."""
import os
import re
import shutil
import subprocess

import pytest

GDB = shutil.which("gdb-multiarch")
SOURCE = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
XML = os.path.join(SOURCE, "zor_vivod20_driver", "XML")
pytestmark = pytest.mark.skipif(not GDB, reason="gdb-multiarch is needed")

# model: (served file per annex, registers of the longest "g" reply)
MODELS = {
    "34K": ({"target.xml": "mips-target.xml", "mips-cpu.xml": "mips-cpu.xml",
             "mips-cp0.xml": "mips-cp0-34k.xml"}, 639),
    "4K": ({"target.xml": "mips-target.xml", "mips-cpu.xml": "mips-cpu.xml",
            "mips-cp0.xml": "mips-cp0-4k.xml"}, 639),
    "24K": ({"target.xml": "zor-target.xml", "mips-cpu.xml": "mips-cpu.xml",
             "mips-cp0.xml": "mips-cp0-4k.xml"}, 639),
    "9581": ({"target.xml": "zor-target.xml", "mips-cpu.xml": "mips-cpu.xml",
              "mips-cp0.xml": "mips-cp0-9581.xml", "mips-fpu.xml": "mips-fpu.xml"}, 356),
    "9316": ({"target.xml": "zor-target.xml", "mips-cpu.xml": "mips-cpu-9316.xml",
              "mips-cp0.xml": "mips-cp0-9316.xml", "mips-fpu.xml": "mips-nofpu.xml"}, 134),
}

ROW = re.compile(r"^\s*(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\S+)\s+(\d+)\s+(\d+)\s*$")


@pytest.mark.parametrize("model", sorted(MODELS))
def test_gdb_maps_every_register_of_the_reply(tmp_path, model):
    files, regs = MODELS[model]
    for annex, served in files.items():
        shutil.copy(os.path.join(XML, served), tmp_path / annex)
    r = subprocess.run([GDB, "-nx", "-batch", "-ex", f"set tdesc filename {tmp_path}/target.xml",
                        "-ex", "show architecture", "-ex", "maint print remote-registers"],
                       capture_output=True, text=True, timeout=60)
    out = r.stdout + r.stderr
    assert "warning" not in out.lower(), out[:2000]
    assert '(currently "mips")' in out, out[:2000]
    remote = {}
    for line in r.stdout.splitlines():
        m = ROW.match(line)
        if m:
            size, rnum, offset = int(m[5]), int(m[7]), int(m[8])
            assert size == 4, line
            remote[rnum] = offset
    for n in range(regs):
        assert remote.get(n) == 4 * n, f"register {n}: {remote.get(n)}"
    # Nothing past the 639 registers: a longer reply would be refused.
    assert max(remote) == 638
