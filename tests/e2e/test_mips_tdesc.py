"""The MIPS target descriptions of the XML folder as gdb-multiarch reads them: for each core
model the files the driver serves under the annex names are put together, gdb loads them, and
its remote register map must place register n at byte 4n of the "g" reply for every register
of the model's longest reply (639 on the MIPS Technologies cores)."""
import os
import re
import shutil
import subprocess
import sys

import pytest

GDB = shutil.which("gdb-multiarch")
SOURCE = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
XML = os.path.join(SOURCE, "zor_vivod20_driver", "XML")
pytestmark = pytest.mark.skipif(not GDB, reason="gdb-multiarch is needed")

# model: (served file per annex, 32-bit registers of the longest "g" reply, 64-bit ones after
# them)
IN_HOUSE = {"target.xml": "zor-target.xml", "mips-cpu.xml": "mips-cpu.xml"}
MODELS = {
    "34K": ({"target.xml": "mips-target.xml", "mips-cpu.xml": "mips-cpu.xml",
             "mips-cp0.xml": "mips-cp0-34k.xml"}, 639, 0),
    "4K": ({"target.xml": "mips-target.xml", "mips-cpu.xml": "mips-cpu.xml",
            "mips-cp0.xml": "mips-cp0-4k.xml"}, 639, 0),
    "24K": ({"target.xml": "zor-target.xml", "mips-cpu.xml": "mips-cpu.xml",
             "mips-cp0.xml": "mips-cp0-4k.xml"}, 639, 0),
    "9581": ({**IN_HOUSE, "mips-cp0.xml": "mips-cp0-9581.xml"}, 292, 32),
    "9571": ({**IN_HOUSE, "mips-cp0.xml": "mips-cp0-9571.xml"}, 258, 0),
    "9460": ({**IN_HOUSE, "mips-cp0.xml": "mips-cp0-9461.xml"}, 258, 0),
    "9470": ({**IN_HOUSE, "mips-cp0.xml": "mips-cp0-9470.xml"}, 134, 0),
    "9316": ({**IN_HOUSE, "mips-cpu.xml": "mips-cpu-9316.xml",
              "mips-cp0.xml": "mips-cp0-9316.xml"}, 134, 0),
}

ROW = re.compile(r"^\s*(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\S+)\s+(\d+)\s+(\d+)\s*$")


@pytest.mark.parametrize("model", sorted(MODELS))
def test_gdb_maps_every_register_of_the_reply(tmp_path, model):
    files, words, doubles = MODELS[model]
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
            assert size == (4 if rnum < words else 8), line
            remote[rnum] = offset
    for n in range(words):
        assert remote.get(n) == 4 * n, f"register {n}: {remote.get(n)}"
    for i in range(doubles):
        assert remote.get(words + i) == 4 * (words + 2 * i), f"double {i}"
    # Nothing past the reply: a longer description would have GDB refuse the reply.
    assert max(remote) == words + doubles - 1


def test_the_in_house_files_are_written_from_their_layouts():
    r = subprocess.run([sys.executable, os.path.join(XML, "in_house.py"), "--check"],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
