"""probesim's 8051 core in lockstep with Debian's s51 (sdcc-ucsim, `s51 -t 8052`).

Each program of tests/fixtures/r8051 is built with Debian's sdcc (C) or sdas8051 (assembler),
run in probesim's core (r8051_trace) until its closing `sjmp .`, and then in s51 for the same
number of steps, from internal RAM and xdata filled with 0. After every instruction PC, A, B,
PSW, SP, DPTR, R0-R7 and the machine cycles (s51's ticks / 12) must agree, and at the end the
whole internal RAM and xdata.
"""
import os
import re
import shutil
import subprocess
import tempfile

import pytest

FIXTURES = os.environ.get("ZOR_R8051_FIXTURES", "")
TRACE = os.environ.get("ZOR_R8051_TRACE", "")
MAX_STEPS = 400000

PROGRAMS = ["opcodes.asm", "xdata_loop.c", "locals.c"]


def need(tool):
    path = shutil.which(tool)
    if not path:
        pytest.fail(f"the peer {tool} is missing (Debian packages sdcc and sdcc-ucsim, scripts/setup)")
    return path


def build(src, out):
    """The Intel HEX file of a fixture program."""
    base = os.path.join(out, os.path.splitext(os.path.basename(src))[0])
    if src.endswith(".asm"):
        subprocess.run([need("sdas8051"), "-plosgff", base + ".rel", src], check=True, cwd=out)
        subprocess.run([need("sdld"), "-i", base + ".ihx", base + ".rel"], check=True, cwd=out,
                       stdout=subprocess.DEVNULL)
    else:
        subprocess.run([need("sdcc"), "-mmcs51", "-o", base + ".ihx", src], check=True, cwd=out)
    return base + ".ihx"


def ours(ihx):
    """Steps of probesim's core: (cycles, pc, a, b, psw, sp, dptr, r0..r7), iram, xdata, ops."""
    assert TRACE and os.path.exists(TRACE), "ZOR_R8051_TRACE names no built r8051_trace"
    out = subprocess.run([TRACE, ihx, str(MAX_STEPS)], check=True, capture_output=True,
                         text=True, timeout=120).stdout.splitlines()
    steps, iram, xdata, ops = [], None, None, None
    for line in out:
        f = line.split()
        if f[0] == "iram":
            iram = bytes(int(x, 16) for x in f[1:])
        elif f[0] == "xdata":
            xdata = bytes.fromhex(f[1])
        elif f[0] == "ops":
            ops = [int(x) for x in f[1:]]
        elif f[0] == "trap":
            pytest.fail(f"{ihx}: probesim's core met the trap at {f[1]}")
        else:
            steps.append(tuple(int(x, 16) if i else int(x) for i, x in enumerate(f)))
    return steps, iram, xdata, ops


BLOCK = re.compile(
    r"Stop at 0x([0-9a-f]+): \(\d+\) stepped (\d+) ticks\n"
    r"\s+R0 R1 R2 R3 R4 R5 R6 R7\n\s+((?:[0-9a-f]{2} ){7}[0-9a-f]{2})\n"
    r"@R0 .. .  ACC= 0x([0-9a-f]{2}).*B= 0x([0-9a-f]{2})\n"
    r"@R1 .. .  PSW= 0x([0-9a-f]{2}).*\n"
    r"SP 0x([0-9a-f]{2}) .*\n"
    r"\s+DPTR= 0x([0-9a-f]{4}).*\n"
    r"(?:\n?0x[0-9a-f]+ +<[^>]*>:\n)?"
    r"(0x[0-9a-f]+ .*)\n")
DUMP = re.compile(r"^0x([0-9a-f]+) ((?:[0-9a-f]{2} ?)+)")


def peer(ihx, count, work):
    """The same steps in s51, and its internal RAM and xdata after them."""
    s51 = need("s51")
    cmds = os.path.join(work, "cmds.txt")
    with open(cmds, "w") as f:
        f.write(f'load "{ihx}"\nfill iram 0 0xff 0\nfill xram 0 0xffff 0\n')
        f.write("step\n" * count)
        f.write("dump /h iram 0 0xff 16\ndump /h xram 0 0xffff 16\nquit\n")
    text = subprocess.run([s51, "-t", "8052", "-b", "-C", cmds], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=300, cwd=work).stdout
    steps, listing = [], []
    for m in BLOCK.finditer(text):
        listing.append(" ".join(m.group(9).replace("?", " ").split()))
        regs = [int(x, 16) for x in m.group(3).split()]
        steps.append((int(m.group(2)) // 12, int(m.group(1), 16), int(m.group(4), 16),
                      int(m.group(5), 16), int(m.group(6), 16), int(m.group(7), 16),
                      int(m.group(8), 16), *regs))
    tail = text[text.rfind("dump /h iram"):]
    iram, xdata = bytearray(256), bytearray(0x10000)
    section = None
    for line in tail.splitlines():
        if line.startswith("dump /h iram"):
            section = iram
        elif line.startswith("dump /h xram"):
            section = xdata
        else:
            m = DUMP.match(line)
            if m and section is not None:
                addr = int(m.group(1), 16)
                vals = m.group(2).split()[:16]
                vals = vals[:min(16, len(section) - addr)]
                section[addr:addr + len(vals)] = bytes(int(v, 16) for v in vals)
    return steps, bytes(iram), bytes(xdata), listing


NAMES = ["cycles", "PC", "A", "B", "PSW", "SP", "DPTR"] + [f"R{i}" for i in range(8)]


def describe(step):
    return " ".join(f"{n}={v:04X}" if n in ("PC", "DPTR") else f"{n}={v:02X}"
                    for n, v in zip(NAMES, step))


@pytest.mark.parametrize("program", PROGRAMS)
def test_lockstep_with_s51(program):
    assert FIXTURES, "ZOR_R8051_FIXTURES is not set"
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, program)
        shutil.copy(os.path.join(FIXTURES, program), src)
        ihx = build(src, work)
        mine, my_iram, my_xdata, ops = ours(ihx)
        assert mine, "probesim's core executed nothing"
        assert len(mine) < MAX_STEPS, "the program did not reach its closing sjmp ."
        theirs, their_iram, their_xdata, listing = peer(ihx, len(mine), work)
        assert len(theirs) == len(mine), f"s51 reported {len(theirs)} of {len(mine)} steps"
        for i, (a, b) in enumerate(zip(mine, theirs)):
            if a != b:
                # s51 lists the next instruction after each step: step i + 1 ran the one
                # listed after step i.
                ins = listing[i - 1] if i else "the first instruction"
                pytest.fail(f"{program}: step {i + 1}, {ins}:\n"
                            f"  probesim {describe(a)}\n  s51      {describe(b)}")
        for n in range(256):
            assert my_iram[n] == their_iram[n], \
                f"{program}: internal RAM {n:02X}: probesim {my_iram[n]:02X}, s51 {their_iram[n]:02X}"
        for n in range(0x10000):
            assert my_xdata[n] == their_xdata[n], \
                f"{program}: xdata {n:04X}: probesim {my_xdata[n]:02X}, s51 {their_xdata[n]:02X}"
        if program == "opcodes.asm":
            missing = [f"{op:02X}" for op in range(256) if op != 0xA5 and not ops[op]]
            assert not missing, f"opcodes the program never ran: {' '.join(missing)}"
        else:
            assert len(mine) > 2000, f"{program} ran only {len(mine)} instructions"
