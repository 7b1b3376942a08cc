"""gdb-multiarch on an in-house MIPS core of probesim through the driver, with the target
description the driver serves from its XML folder for that model: GDB names each register of
the model's "g" reply at its number and offset, and a register read by its name shows the word
the save area or the data window holds for it. Values are planted in the core's register image
with "P" packets (GDB's maint packet), numbered as the handler numbers its words."""
import re
import shutil
import subprocess

import pytest

import gdb_mi
import mips_session
from test_mips_bringup import PROBESIM, Rig, up  # noqa: F401
from test_mips_bringup import rigs  # noqa: F401

# model: (PROCESSOR word, 32-bit registers of the reply, 64-bit ones after them,
#         [(register name, GDB number, image word the handler saves it from)])
COMMON = [("index", 102, 67), ("epc", 116, 81), ("prid", 117, 82), ("debug", 118, 83),
          ("depc", 119, 84)]
MODELS = {
    "9581": ("9581", 292, 32,
             [("f3", 41, 70), ("fcsr", 70, 99), ("estatus", 73, 38), ("ecause", 74, 39),
              ("intvec", 75, 40), ("cp0_101", 101, 66), ("index", 102, 100), ("epc", 116, 114),
              ("prid", 117, 115), ("debug", 118, 116), ("depc", 119, 117), ("cctl0", 122, 120),
              ("cctl1", 136, 134), ("c0_estatus", 155, 153), ("cvstag", 158, 156),
              ("cp3con0", 194, 192), ("iwbase0", 226, 224), ("f0hi", 258, 256),
              ("f31hi", 289, 287), ("cp0_291", 291, 289)]),
    "9571": ("9571", 258, 0,
             [("cp0_73", 73, 38), ("estatus", 74, 39), ("intvec", 75, 40), ("ecause", 76, 41),
              *COMMON, ("cctl0", 122, 87), ("c0_estatus", 155, 38), ("c0_intvec", 157, 40),
              ("cvstag", 158, 99), ("cp3con0", 194, 194), ("iwbase0", 226, 226),
              ("cp0_257", 257, 257)]),
    "9460": ("9460", 258, 0,
             [*COMMON, ("cctl0", 122, 87), ("c0_ecause", 156, 39), ("cvstag", 158, 99),
              ("cp3con0", 194, 194), ("cp0_257", 257, 257)]),
    "9470": ("9470", 134, 0, [*COMMON, ("cp0_122", 122, 87), ("cp0_133", 133, 98)]),
    # the 9480 has no file of its own and reads the 9470's, whose layout its reply has
    "9480": ("9480", 134, 0, [*COMMON, ("cp0_122", 122, 87), ("cp0_133", 133, 98)]),
    "9316": ("9316", 134, 0, [*COMMON, ("cctl0", 122, 87), ("cp0_133", 133, 98)]),
}

ROW = re.compile(r"^\s*(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\S+)\s+(\d+)\s+(\d+)\s*$")


def value_of(image):
    return 0xC0DE0000 | image


@pytest.mark.parametrize("model,endian", [(m, "be") for m in sorted(MODELS)] + [("9581", "le")])
def test_gdb_names_the_registers_of_the_model(tmp_path, rigs, model, endian):
    assert PROBESIM, "probesim is not built (ZOR_PROBESIM is empty)"
    assert gdb_mi.GDB, "gdb-multiarch is not installed"
    word, words, doubles, named = MODELS[model]
    shutil.copytree(mips_session.XML, tmp_path / "XML")
    r = up(rigs, tmp_path, processor=word, target=f"0:mips,endian={endian},prid=0x00ff{model}",
           extra=f"BIG_ENDIAN {'yes' if endian == 'be' else 'no'}\nLOAD_XML_EN YES\n")
    images = sorted({img for _, _, img in named} | {67, 256})
    cmds = ["set endian " + ("big" if endian == "be" else "little"),
            f"target remote 127.0.0.1:{r.port}"]
    # the value in the target's byte order, as GDB's own "P" would send it
    order = "big" if endian == "be" else "little"
    cmds += [f"maint packet P{img:x}={value_of(img).to_bytes(4, order).hex()}" for img in images]
    cmds += ["flushregs", "maint print remote-registers"]
    cmds += [f"p/x ${name}" for name, _, _ in named]
    cmds += ["echo <info>\\n", "info registers", "echo </info>\\n"]
    if doubles:
        cmds += ["info registers fd0"]
    args = [gdb_mi.GDB, "-nx", "-batch", "-ex", "set remotetimeout 10"]
    for c in cmds:
        args += ["-ex", c]
    g = subprocess.run(args, capture_output=True, text=True, timeout=120, cwd=tmp_path)
    out = g.stdout + g.stderr
    assert "too long" not in out and "NO xml file found!" not in r.drv.output(), out
    listed = out[out.index("<info>"):out.index("</info>")]
    # the remote register map: every register of the reply, at its offset, and nothing past it
    remote = {}
    for line in g.stdout[:g.stdout.index("<info>")].splitlines():
        m = ROW.match(line)
        if m:
            remote[int(m[7])] = (int(m[5]), int(m[8]))  # size, offset
    for n in range(words):
        assert remote.get(n) == (4, 4 * n), f"register {n}: {remote.get(n)}"
    for i in range(doubles):
        assert remote.get(words + i) == (8, 4 * (words + 2 * i)), remote.get(words + i)
    assert max(remote) == words + doubles - 1, out
    # each name reads the word planted where the handler saves that register
    got = [int(v, 16) for v in re.findall(r"^\$\d+ = 0x([0-9a-f]+)$", out, re.M)]
    assert len(got) == len(named), out
    for (name, num, img), v in zip(named, got):
        assert v == value_of(img), f"${name} (register {num}): {v:#x}, not {value_of(img):#x}"
    # and `info registers` lists the CP0 ones among the others by name
    for name in ("epc", "status", "cause", "pc"):
        assert re.search(rf"\b{name}\b", listed), listed
    if doubles:
        # fd0: f0 and f0hi, in the order of the reply's pair
        lo, hi = value_of(67), value_of(256)
        raw = (hi << 32 | lo) if endian == "le" else (lo << 32 | hi)
        assert f"{raw:#018x}" in out[out.index("</info>"):], out[out.index("</info>"):]
