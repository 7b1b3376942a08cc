"""The 8051 disassembler's table against Debian's s51 (sdcc-ucsim) and d52 as independent peers.

A file holding every opcode, each followed by the bytes 0x12 0x34 at an address of its own
(4 n), is assembled with sdas8051 and linked with sdld; s51 disassembles each address with its
"dc" command, and the back-end's table (r8051_disasm_dump) decodes the same bytes. For all 256
opcodes the length and the mnemonic must agree, and the operands too once both texts are put in
one form (blanks dropped, lower case, "C:" dropped before a code address, a bit written as its
bit address). d52 writes operands as its own labels and register names: against it the length
and the mnemonic of every opcode are compared, each opcode in a file of its own after an INC DPTR
(d52 takes leading 0x00 and 0xFF bytes for unfilled memory). The differences the table keeps on
purpose are listed in QUIRKS.
"""
import os
import re
import shutil
import subprocess
import tempfile

import pytest

DUMP = os.environ.get("ZOR_R8051_DISASM_DUMP", "")

# opcode: (what s51 shows, what the table shows, why)
QUIRKS = {
    0xA5: ("- (reserved)", "SOFTBP", "the software-breakpoint trap of the debug unit"),
    0xA0: ("ORL C,/bit", "ORL C, bit", "the complemented bit is not marked"),
    0xB0: ("ANL C,/bit", "ANL C, bit", "the complemented bit is not marked"),
    0xE2: ("MOVX A,@R0", "MOVX A, @DPTR", "written like 0xE0"),
    0xE3: ("MOVX A,@R1", "MOVX A, @DPTR", "written like 0xE0"),
}

LINE = re.compile(r"^0x([0-9a-f]{4})\s+\?\s+((?:[0-9a-f]{2} )+)\s*(\S+)\s*(.*?)\s*$")


def need(tool):
    path = shutil.which(tool)
    if not path:
        pytest.fail(f"the peer {tool} is missing (Debian packages sdcc and sdcc-ucsim, scripts/setup)")
    return path


def peer(work):
    asm = os.path.join(work, "allops.asm")
    with open(asm, "w") as f:
        f.write("\t.area CSEG (ABS,CODE)\n\t.org 0x0000\n")
        for op in range(256):
            f.write(f"\t.db 0x{op:02x}, 0x12, 0x34, 0x00\n")
    subprocess.run([need("sdas8051"), "-plosgff", "allops.rel", asm], check=True, cwd=work)
    subprocess.run([need("sdld"), "-i", "allops.ihx", "allops.rel"], check=True, cwd=work,
                   stdout=subprocess.DEVNULL)
    # The assembled file holds exactly the bytes the table decodes.
    image = bytearray(1024)
    with open(os.path.join(work, "allops.ihx")) as f:
        for line in f:
            n, addr, kind = int(line[1:3], 16), int(line[3:7], 16), int(line[7:9], 16)
            if kind == 0:
                image[addr:addr + n] = bytes.fromhex(line[9:9 + 2 * n])
    assert image == b"".join(bytes([op, 0x12, 0x34, 0]) for op in range(256))
    cmds = os.path.join(work, "cmds.txt")
    with open(cmds, "w") as f:
        f.write('load "allops.ihx"\n')
        f.writelines(f"dc 0x{4 * op:x} 0x{4 * op:x}\n" for op in range(256))
        f.write("quit\n")
    text = subprocess.run([need("s51"), "-t", "8052", "-b", "-C", cmds], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60, cwd=work).stdout
    seen = {}
    for raw in text.replace("\x1b[0K", "").splitlines():
        if raw.startswith("0x0000    00"):  # the first line has no "?" column
            raw = raw.replace("0x0000    00", "0x0000  ? 00", 1)
        m = LINE.match(raw)
        if m:
            addr = int(m.group(1), 16)
            if addr % 4 == 0 and addr // 4 not in seen:
                seen[addr // 4] = (len(m.group(2).split()), m.group(3), m.group(4))
    assert len(seen) == 256, f"s51 listed {len(seen)} of the 256 opcodes"
    return seen


D52_LINE = re.compile(r"^\t([A-Za-z]+)\b[^;]*;\s*([0-9a-f]{4})\s+((?:[0-9a-f]{2} )+)")


def d52(work):
    """(length, mnemonic) of every opcode by d52."""
    tool = need("d52")
    seen = {}
    for op in range(256):
        addr = 4 * op
        rec = bytes([4, addr >> 8, addr & 0xFF, 0, 0xA3, op, 0x12, 0x34])
        with open(os.path.join(work, "op.hex"), "w") as f:
            f.write(f":{rec.hex().upper()}{(-sum(rec)) & 0xFF:02X}\n:00000001FF\n")
        subprocess.run([tool, "-h", "-d", "-n", "-u", "op"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        with open(os.path.join(work, "op.d52")) as f:
            for line in f:
                m = D52_LINE.match(line)
                if m and int(m.group(2), 16) == addr + 1:
                    seen[op] = (len(m.group(3).split()), m.group(1))
                    break
    assert len(seen) == 256, f"d52 listed {len(seen)} of the 256 opcodes"
    return seen


def ours():
    assert DUMP and os.path.exists(DUMP), "ZOR_R8051_DISASM_DUMP names no built r8051_disasm_dump"
    rows = {}
    for line in subprocess.run([DUMP], check=True, capture_output=True, text=True).stdout.splitlines():
        op, length, text = line.split(" ", 2)
        mnemonic, _, operands = text.strip().partition(" ")
        rows[int(op, 16)] = (int(length), mnemonic, operands)
    return rows


def bit_address(m):
    byte, bit = int(m.group(1), 16), int(m.group(2))
    return f"0x{(byte - 0x20) * 8 + bit:02x}"


def one_form(text):
    t = text.replace(" ", "").lower().replace("c:0x", "0x")
    return re.sub(r"0x([0-9a-f]+)\.(\d)", bit_address, t)


def test_every_opcode_against_s51():
    with tempfile.TemporaryDirectory() as work:
        theirs = peer(work)
    mine = ours()
    bad = []
    for op in range(256):
        n, mn, ops = theirs[op]
        m_n, m_mn, m_ops = mine[op]
        if n != m_n:
            bad.append(f"{op:02X}: length s51 {n}, ours {m_n}")
        if op in QUIRKS:
            continue
        if mn != m_mn:
            bad.append(f"{op:02X}: mnemonic s51 {mn}, ours {m_mn}")
        elif one_form(ops) != one_form(m_ops):
            bad.append(f"{op:02X}: operands s51 {ops!r}, ours {m_ops!r}")
    assert not bad, "\n".join(bad)
    # The quirks are what the table is meant to show, and s51 shows the published forms.
    assert theirs[0xA5][0] == 1
    assert (mine[0xA5][1], theirs[0xA5][1]) == ("SOFTBP", "-")
    for op in (0xA0, 0xB0):
        assert (one_form(mine[op][2]), one_form(theirs[op][2])) == ("c,0x12", "c,/0x12"), hex(op)
    for op, reg in ((0xE2, "r0"), (0xE3, "r1")):
        assert (one_form(mine[op][2]), one_form(theirs[op][2])) == ("a,@dptr", f"a,@{reg}"), hex(op)


def test_every_opcode_against_d52():
    with tempfile.TemporaryDirectory() as work:
        theirs = d52(work)
    mine = ours()
    bad = []
    for op in range(256):
        n, mn = theirs[op]
        if n != mine[op][0]:
            bad.append(f"{op:02X}: length d52 {n}, ours {mine[op][0]}")
        if op != 0xA5 and mn != mine[op][1]:
            bad.append(f"{op:02X}: mnemonic d52 {mn}, ours {mine[op][1]}")
    assert not bad, "\n".join(bad)
    assert theirs[0xA5][1] == "DB"  # reserved: data to d52, the trap to the table
