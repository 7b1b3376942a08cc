"""A small writer of XSVF files (Xilinx XAPP503, "SVF and XSVF File Formats for Xilinx
Devices": each command its code byte and its arguments, numbers most significant byte first)
and the SVF text of the same program, for the players' side-by-side runs. The program talks to
probesim's cfgmem TAP: an 8-bit IR, IDCODE (0x01, 0x0A5C1093) and DATA (0x02, 4,096 bits
kept)."""

XCOMPLETE, XTDOMASK, XSIR, XSDR, XRUNTEST = 0, 1, 2, 3, 4
XREPEAT, XSDRSIZE, XSDRTDO, XSTATE, XENDIR, XENDDR = 7, 8, 9, 18, 19, 20

IDCODE = 0x0A5C1093
IDCODE_IR, DATA_IR, IR_LEN, DATA_BITS = 0x01, 0x02, 8, 4096


def num(v, n):
    return v.to_bytes(n, "big")


class Xsvf:
    def __init__(self):
        self.b = bytearray()

    def add(self, code, *parts):
        self.b.append(code)
        for p in parts:
            self.b += p
        return self

    def sir(self, bits, value):
        return self.add(XSIR, num(bits, 1), num(value, (bits + 7) // 8))

    def sdrsize(self, bits):
        self.bytes = (bits + 7) // 8
        return self.add(XSDRSIZE, num(bits, 4))

    def tdomask(self, value):
        return self.add(XTDOMASK, num(value, self.bytes))

    def sdr(self, tdi):
        return self.add(XSDR, num(tdi, self.bytes))

    def sdrtdo(self, tdi, tdo):
        return self.add(XSDRTDO, num(tdi, self.bytes), num(tdo, self.bytes))


def pattern(seed):
    """4,096 bits of data, as a number (bit 0 is shifted first)."""
    v, x = 0, seed
    for i in range(DATA_BITS // 32):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        v |= x << (32 * i)
    return v


PROGRAMS = ("idle", "pauses")
# The files OpenOCD's XSVF player is held to: with shifts that end in a Pause state its player
# (documented as limited) adds scans of its own (a Capture-DR and Update-DR of the IDCODE), so
# the pause file is held to the record and to OpenOCD's SVF player only.
OPENOCD_XSVF = ("idle",)


def program(seed=1, kind="idle"):
    """The XSVF bytes, the SVF text, and the Update-IR/Update-DR lines probesim's cfgmem TAP
    records for it. "idle": every shift ends in Run-Test/Idle; "pauses": every shift ends in
    its Pause state (XENDIR 1, XENDDR 1), the next shift starting from there, and the file
    walks to Run-Test/Idle at its end."""
    data1, data2 = pattern(seed), pattern(seed + 1)
    ones = (1 << DATA_BITS) - 1
    pauses = kind == "pauses"
    x = Xsvf().add(XREPEAT, num(0, 1)).add(XRUNTEST, num(0, 4))
    if pauses:
        x.add(XENDIR, num(1, 1)).add(XENDDR, num(1, 1))
    x.sir(IR_LEN, IDCODE_IR).sdrsize(32).tdomask(0xFFFFFFFF).sdrtdo(0, IDCODE)
    # The first write compares nothing (mask 0); the second reads back the first.
    x.sir(IR_LEN, DATA_IR).sdrsize(DATA_BITS).tdomask(0).sdr(data1)
    x.tdomask(ones).sdrtdo(data2, data1)
    if pauses:
        x.add(XSTATE, num(1, 1))
    x.add(XCOMPLETE)
    hexd = DATA_BITS // 4
    end_ir, end_dr = ("IRPAUSE", "DRPAUSE") if pauses else ("IDLE", "IDLE")
    svf = "\n".join([
        "TRST OFF;", f"ENDIR {end_ir};", f"ENDDR {end_dr};", "RUNTEST 0 TCK;",
        f"SIR {IR_LEN} TDI ({IDCODE_IR:02X});",
        f"SDR 32 TDI (00000000) TDO ({IDCODE:08X}) MASK (FFFFFFFF);",
        f"SIR {IR_LEN} TDI ({DATA_IR:02X});",
        f"SDR {DATA_BITS} TDI ({data1:0{hexd}X});",
        f"SDR {DATA_BITS} TDI ({data2:0{hexd}X}) TDO ({data1:0{hexd}X}) MASK ({ones:0{hexd}X});",
        *(["STATE IDLE;"] if pauses else []),
        ""])

    def bits(v, n):
        return "".join(str((v >> i) & 1) for i in range(n))

    # From Pause-DR the next data shift goes on through Exit2-DR without an Update-DR: the two
    # data shifts are one, the register keeping the second's bits (the first's came out on
    # TDO, as the second expects).
    record = [f"ir {IDCODE_IR:02x}", f"dr {IDCODE_IR:02x} 32 {bits(0, 32)}",
              f"ir {DATA_IR:02x}",
              *([] if pauses else [f"dr {DATA_IR:02x} {DATA_BITS} {bits(data1, DATA_BITS)}"]),
              f"dr {DATA_IR:02x} {DATA_BITS} {bits(data2, DATA_BITS)}"]
    return bytes(x.b), svf, record
