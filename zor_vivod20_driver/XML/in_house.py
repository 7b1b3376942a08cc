#!/usr/bin/env python3
"""The target descriptions of the in-house cores, written from their register layouts.

Each in-house model's "g" reply (zor_ep_dbg_mips_reg_text in backend/mips) is a run of 32-bit
registers, register n at byte 4n, and on the 9581 and 9481 a last block of 64-bit registers.
GDB places a register at the sum of the sizes of the registers numbered below it, so a
description must name every register of the reply, without gaps. The layouts below say, per
model, how long the reply is with the driver's defaults (DRAVO_CP0_SHOW and CP3_REGS_EXIST on,
FPU_REGS_EXIST off, LOAD_XML_EN on) and what each register holds; the files are written from
them:

    python3 in_house.py            # rewrites the files beside this script
    python3 in_house.py --check    # exits 1 when a file differs from its layout

`zor-target.xml` is served to every core but the 34K and the 4K, MIPS Technologies cores of
other codes among them: it includes only the annexes every such core is served (mips-cpu.xml
and mips-cp0.xml) and carries the FPU feature GDB requires inline, f0-f31, fcsr and fir at
38-71 as on every MIPS core. The model's own registers from 72 on are its cp0 file.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

HEAD = '<?xml version="1.0"?>\n'


def reg(name, num, size=32, type_=None, group=None):
    attrs = f'name="{name}" bitsize="{size}" regnum="{num}"'
    if type_:
        attrs += f' type="{type_}"'
    if group:
        attrs += f' group="{group}"'
    return f"  <reg {attrs}/>\n"


def cpu_feature(note):
    out = [HEAD, '<!DOCTYPE feature SYSTEM "gdb-target.dtd">\n', f"<!-- {note} -->\n",
           '<feature name="org.gnu.gdb.mips.cpu">\n']
    out += [reg(f"r{i}", i) for i in range(32)]
    out += [reg("lo", 33), reg("hi", 34), reg("pc", 37)]
    out.append("</feature>\n")
    return "".join(out)


def fpu_regs(float_type):
    """f0-f31, fcsr and fir at 38-71."""
    group = "float"
    out = [reg(f"f{i}", 38 + i, type_=float_type, group=group) for i in range(32)]
    out += [reg("fcsr", 70, group=group), reg("fir", 71, group=group)]
    return out


def fpu_feature(note, float_type):
    out = [HEAD, '<!DOCTYPE feature SYSTEM "gdb-target.dtd">\n', f"<!-- {note} -->\n",
           '<feature name="org.gnu.gdb.mips.fpu">\n']
    out += fpu_regs(float_type)
    out.append("</feature>\n")
    return "".join(out)


# ---- the layouts ------------------------------------------------------------------------------

# Registers named by the in-house numbering; the others are cp0_<number>.
NAMED = {73: "estatus", 74: "ecause", 75: "intvec", 102: "index", 116: "epc", 117: "prid",
         118: "debug", 119: "depc", 155: "c0_estatus", 156: "c0_ecause", 157: "c0_intvec",
         158: "cvstag", 194: "cp3con0", 226: "iwbase0"}
CCTL = {122: "cctl0", 136: "cctl1"}


def layout(model):
    """(names of the 32-bit registers 72..end, number of 64-bit registers after them) of the
    model's reply."""
    names = dict(NAMED)
    if model in ("9581", "9571", "9460", "9316"):  # the models with cache-control registers
        names.update(CCTL)
    if model == "9581":  # 356 words: 0-291, then the 32 doubles
        end = 292
        for i in range(32):
            names[258 + i] = f"f{i}hi"
        doubles = 32
    elif model in ("9571", "9460"):  # 258 words, CP3 blocks included
        end, doubles = 258, 0
        if model == "9571":
            # save-area words 38-66 at 73-101: EStatus, IntVec, ECause from word 39
            del names[73]
            names.update({74: "estatus", 75: "intvec", 76: "ecause"})
    else:  # 9470 and 9316: 134 words
        end, doubles = 134, 0
    regs = [names.get(n, f"cp0_{n}") for n in range(73, end)]
    return ["fp_unused"] + regs, doubles


def cp0_feature(model, note):
    names, doubles = layout(model)
    out = [HEAD, '<!DOCTYPE feature SYSTEM "gdb-target.dtd">\n', f"<!-- {note} -->\n",
           '<feature name="org.gnu.gdb.mips.cp0">\n']
    out += [reg("status", 32), reg("badvaddr", 35), reg("cause", 36)]
    out += [reg(name, 72 + i) for i, name in enumerate(names)]
    first = 72 + len(names)
    out += [reg(f"fd{i}", first + i, size=64, type_="ieee_double", group="float")
            for i in range(doubles)]
    out.append("</feature>\n")
    return "".join(out)


def zor_target():
    out = [HEAD, '<!DOCTYPE target SYSTEM "gdb-target.dtd">\n',
           "<!-- Every core but the 34K and the 4K: the cpu and cp0 annexes of the core model, "
           "the FPU registers of every MIPS core inline. -->\n",
           "<target>\n", "  <architecture>mips</architecture>\n",
           '  <xi:include href="mips-cpu.xml"/>\n', '  <xi:include href="mips-cp0.xml"/>\n',
           '<feature name="org.gnu.gdb.mips.fpu">\n']
    out += fpu_regs("ieee_single")
    out += ["</feature>\n", "</target>\n"]
    return "".join(out)


FILES = {
    "zor-target.xml": zor_target,
    "mips-cpu-9316.xml": lambda: cpu_feature(
        "9316: the general registers, lo, hi and the pc, words 0-37 of the save area"),
    "mips-cp0-9581.xml": lambda: cp0_feature(
        "9581",
        "9581 and 9481: 356 words; 72 K2, 73-101 save-area words 38-66, 102-291 data-window "
        "words 0-189 (f0hi-f31hi at 258), then f0-f31 as doubles (fd0-fd31: f0-f31 and their "
        "high words)"),
    "mips-cp0-9571.xml": lambda: cp0_feature(
        "9571",
        "9571, 9580 and 9471: 258 words; 73-101 save-area words 38-66, 102-133 save-area words "
        "67-98, 155-158 save-area words 38-40 and K0, 194 data-window word 94, 226-257 "
        "data-window words 126-157, the rest read 0"),
    "mips-cp0-9461.xml": lambda: cp0_feature(
        "9460",
        "9460: 258 words as the 9571 but 73-101 read 0"),
    "mips-cp0-9470.xml": lambda: cp0_feature(
        "9470",
        "9470 and 9480: 134 words; 102-133 save-area words 67-98, 38-101 read 0"),
    "mips-cp0-9316.xml": lambda: cp0_feature(
        "9316",
        "9316: 134 words; 102-133 save-area words 67-98 (cctl0 at 122), 38-101 read 0"),
    "mips-fpu.xml": lambda: fpu_feature(
        "9581 and 9481: the FPU registers, f0-f31 save-area words 67-98, fcsr and fir K0 and K1",
        "ieee_single"),
    "mips-nofpu.xml": lambda: fpu_feature(
        "In-house cores without an FPU: the registers GDB requires, which read 0", "uint32"),
}


def main():
    check = "--check" in sys.argv[1:]
    bad = []
    for name, make in FILES.items():
        text = make()
        path = os.path.join(HERE, name)
        if check:
            with open(path) as f:
                if f.read() != text:
                    bad.append(name)
        else:
            with open(path, "w") as f:
                f.write(text)
    for name in bad:
        print(f"{name} differs from its layout: run {os.path.basename(__file__)}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
