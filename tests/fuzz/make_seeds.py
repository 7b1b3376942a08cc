#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/, and the
dictionaries of the words their parsers compare against into tests/fuzz/dict/<target>.dict.

The seeds come from the unit tests' fixtures: the framing cases of test_gdb_framing.cpp, the
requests of the dispatcher and parser tests, the key rows and memory-control lines of
test_parse_conf.cpp, the ELF test programs of tests/fixtures/elf built small by the cross
compilers (an image whose compiler is missing is left out), and Imgseal's fields and images.
Each target's input layout is described at the top of its source. Run it again after a
fixture changes; files of the same name are replaced, others are kept.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def b(text):
    return text.encode("latin-1") if isinstance(text, str) else text


def checksum(data):
    return b"%02x" % (sum(b(data)) & 0xFF)


def frame(data):
    return b"$" + b(data) + b"#" + checksum(data)


# ---- GDB framing: flags, run place, run length, stream, cuts, cut count ----------------------

def framing_seed(pieces, flags=0, run_at=0, run_len=0):
    stream = b"".join(b(p) for _, p in pieces)
    cuts = b"".join(struct.pack("<H", (slot << 15) | len(b(p))) for slot, p in pieces[:-1])
    return bytes([flags]) + struct.pack("<H", run_at) + bytes([run_len]) + stream + cuts + \
        bytes([len(pieces) - 1])


def gdb_framing():
    g, s8051 = 0, 1
    cases = {
        "whole-packet": ([(0, "$g#67")], g),
        "split-in-data": ([(0, "$m0,"), (0, "4#fd")], g),
        "split-after-hash": ([(0, "$m0,4#"), (0, "fd")], g),
        "split-after-first-digit": ([(0, "$m0,4#f"), (0, "d")], g),
        "hash-starts-second-read": ([(0, "$m0,4"), (0, "#fd")], g),
        "three-reads": ([(0, "$m8000"), (0, "0000,"), (0, b"4#" + checksum("m80000000,4"))], g),
        "lone-ack": ([(0, "+")], g),
        "ack-before-packet": ([(0, b"+" + frame("qSupported"))], g),
        "bytes-before-dollar": ([(0, "xyz$g#67")], g),
        "bad-checksum-then-resend": ([(0, "$g#00"), (0, "$g#67")], g),
        "checksum-digit-not-hex": ([(0, "$g#6z")], g),
        "checksum-digit-above-7f": ([(0, b"$g#6\xb7")], g),
        "upper-case-digits": ([(0, "$OK#9A")], g),
        "interrupt": ([(0, b"\x03")], g),
        "resend-request": ([(0, "-")], g),
        "ack-hides-interrupt": ([(0, b"+\x03")], g),
        "two-packets-one-read": ([(0, "$g#67$m0,4#fd")], g),
        "interrupt-after-packet": ([(0, b"$c#63\x03")], g),
        "packet-then-start-of-next": ([(0, "$g#67$m0"), (0, ",4#fd")], g),
        "escaped-binary": ([(0, frame(b"X0,2:\x7d\x5d\x7d\x03"))], g),
        "high-bytes": ([(0, frame(b"X0,8:" + b"\x80" * 8))], g),
        "8051-whole-packet": ([(0, "$g#67")], s8051),
        "8051-hash-inside-record": ([(0, frame("a#bc"))], s8051),
        "8051-hash-without-two-bytes": ([(0, "$m0,4#"), (0, b"#" + checksum("m0,4#"))], s8051),
        "8051-two-records": ([(0, b"$ab#c3$cd#" + checksum("ab#c3$cd"))], s8051),
        "two-slots-interleaved": ([(0, "$m0,"), (1, "$g#67"), (0, "4#fd")], 2),
        "client-leaves-mid-packet": ([(0, "$m0,"), (0, ""), (0, "$g#67")], g),
        "acks-refused": ([(0, "$g#67$g#00")], 4),
        "read-fails": ([(0, "$m0,"), (0, "")], 8),
    }
    for name, (pieces, flags) in cases.items():
        write("gdb_framing", name, framing_seed(pieces, flags))
    # The length limit: a packet of exactly the limit's data bytes, one more, and one in pieces.
    write("gdb_framing", "length-limit-exact", framing_seed([(0, "$m#00")], 16, 1, 63))
    write("gdb_framing", "length-limit-one-over", framing_seed([(0, "$m#00")], 16, 1, 64))
    write("gdb_framing", "length-limit-split",
          framing_seed([(0, "$mm"), (0, "m#00")], 16, 1, 60))


# ---- GDB dispatcher and the parsers: two setting bytes, requests separated by "\n" ------------

def requests(*lines):
    return b"\n".join(b(l) for l in lines)


def gdb_dispatch():
    session = ["?", "qSupported:multiprocess+", "Hg0", "g", "p25", "p27f", "p280", "pzz",
               "P25=0", "P27f=00000000", "P280=00000000", "Pq=0", "m80000000,4", "mx0,4", "m8",
               "M80000000,4:01020304", "X80000004,1:}]", "X0,0:", "Z0,80000000,4",
               "z0,80000000,4", "vCont?", "vCont;c", "vCont;s:1", "s", "s80000000", "s1234",
               "c", "\x03", "-", "qCRC:80000000,100", "QStartNoAckMode", "T1", "F0", "Y", "j",
               "G00000000", "r", "k"]
    families = {"mips": 0x00, "arm": 0x01, "8051": 0x02, "riscv": 0x03}
    for fam, bit in families.items():
        write("gdb_dispatch", "session-" + fam, bytes([bit, 0x08]) + requests(*session))
    write("gdb_dispatch", "ide-test-mode", bytes([0x04, 0x00]) + requests(*session))
    write("gdb_dispatch", "download-run",
          bytes([0x41, 0x08]) + requests("M80000000,4:01020304", "M80000004,4:05060708",
                                         "X80000008,2:}]a", "g", "D"))
    write("gdb_dispatch", "mips-34k-break-in-fails",
          bytes([0x80, 0x09]) + requests("\x03", "m80000000,4", "-"))
    write("gdb_dispatch", "client-gone", bytes([0x01, 0x20]) + requests("g", "-", "m0,4"))
    write("gdb_dispatch", "handlers-refuse", bytes([0x01, 0x80]) + requests("g", "p1", "qC"))


def dbg_parsers():
    src = open(os.path.join(ROOT, "tests/unit/dbg/test_dbg_parsers.cpp"), encoding="utf-8").read()
    rows = re.findall(r'\{"((?:[mMXcszZ]|qCRC)[^"]*)"', src)
    texts = [bytes(r, "latin-1").decode("unicode_escape").encode("latin-1") for r in rows]
    write("dbg_parsers", "parser-rows-arm", bytes([0x00, 0x08]) + b"\n".join(texts))
    write("dbg_parsers", "parser-rows-mips", bytes([0x01, 0x09]) + b"\n".join(texts))
    write("dbg_parsers", "read-replies",
          bytes([0x04 | 0x08, 0x00]) + requests("m80000003,5", "m80000002,20000", "m0,0",
                                                "mffffffff80000000,10", "m7,105"))
    write("dbg_parsers", "download-run-mips",
          bytes([0x21 | 0x40, 0x18]) + requests("M80000000,4:11223344", "M80000004,4:55667788",
                                                "X80001000,4:\x00\x7d\x23\xff", "g",
                                                "M80000000,2:beef"))
    write("dbg_parsers", "download-run-aarch64",
          bytes([0x22 | 0x10, 0x00]) + requests("M80000000,4:11223344", "M123456780,2:abcd"))
    write("dbg_parsers", "download-run-loader",
          bytes([0xA1, 0x08]) + requests("M80000000,2:beef", "M80000002,2:beef"))
    write("dbg_parsers", "download-lengths-at-the-limit",
          bytes([0x20, 0x00]) + requests("M80000000,ffffffe:aa", "M80000001,1:bb",
                                         "M80000002,1:cc", "M0,fffffff:aa", "M0,fffffff:aa"))
    write("dbg_parsers", "access-modes",
          bytes([0x41, 0x09]) + requests("M10,4:00112233", "M80000000,4:00112233",
                                         "Xa0000000,1:a", "Mc0000000,2:0000", "M0,0:"))


# ---- the MIPS back-end: one setting byte, requests separated by "\n" ----------------------------

def mips_packets():
    # The packets of the MIPS back-end's unit tests, in files of the test they come from.
    tests = ["test_mips_query.cpp", "test_mips_bp.cpp", "test_mips_regs_sim.cpp",
             "test_mips_mem_sim.cpp"]
    for t in tests:
        src = open(os.path.join(ROOT, "tests/unit/backend/mips", t), encoding="utf-8").read()
        rows = re.findall(r'(?:packet\(|\{)"((?:[gGpPmMXqQYyTHZzcsv?])[^"\\]*)"', src)
        seen = []
        for r in rows:
            if r not in seen:
                seen.append(r)
        name = "rows-" + t[len("test_mips_"):-len(".cpp")]
        write("mips_packets", name, b"\x00" + requests(*seen))
    # What GDB does with the program "breaks": connect, read, break, run to the SDBBPs, step,
    # watch, detach. The program's code is at 0x80002000, its data from 0x80003000; the
    # window 0x80010000-0x8001ffff (and its kseg1 view 0xa0010000) is RAM it never touches.
    connect = ["qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+", "QStartNoAckMode",
               "Hg0", "qXfer:features:read:target.xml:0,fff", "?", "qC", "g"]
    sessions = {
        "connect-and-run": connect + ["p25", "c", "g", "p25", "c", "p25"],
        "steps": connect + ["s", "p25", "vCont;s", "p25", "vCont?", "vCont;c", "g"],
        "breakpoints": connect + ["Z0,80002008,4", "c", "p25", "z0,80002008,4", "Z1,80002010,4",
                                  "c", "z1,80002010,4", "Z2,80003000,4", "Z3,80003000,4",
                                  "Z4,80003004,4", "c", "g", "z2,80003000,4", "D"],
        "memory-model": ["m80010000,10", "M80010000,4:11223344", "m80010000,4",
                         "Xa0010004,4:\x7d\x5d#\x7d\x03x", "ma0010000,8", "qCRC:80010000,8",
                         "M80010001,3:aabbcc", "m80010000,8", "m8001fff0,10", "Xa001fffe,2:ab",
                         "m80002000,20", "mbfc00000,8", "mff300000,4", "mff200000,10",
                         "Ma001fffc,8:0102030405060708", "m8001fff0,10",
                         "M8000fffe,4:a1a2a3a4", "m80010000,4"],
        "registers": connect + ["P8=12345678", "p8", "P25=80002008", "p25", "G" + "0" * 64,
                                "p1", "P26=3f800000", "p59", "p280", "pzz", "P1234=00000000"],
        "resume-address": connect + ["c80002008", "p25", "s80002000", "p25", "c1", "g"],
        "queries": ["qfThreadInfo", "qsThreadInfo", "qThreadExtraInfo,1", "qAttached", "qSize",
                    "qSymbol::", "QNonStop:1", "QScheduler-locking:on", "T1", "Hc-1",
                    "qXfer:features:read:target.xml:20,4", "qXfer:memory-map:read::0,fff",
                    "Ytlb", "YPRTTLBMAP", "Ymc80010000,80020000,ro", "M80010000,1:00", "k"],
        "break-in": ["c", "\x03", "g", "c", "\x03", "\x03", "p25"],
        "detach-and-again": connect + ["D", "?", "g", "c", "p25"],
    }
    for name, lines in sessions.items():
        write("mips_packets", "session-" + name, b"\x00" + requests(*lines))
    write("mips_packets", "vkit-normal-memory", b"\x03" + requests("g", "m80010000,10",
                                                                      "M80010000,4:01020304"))
    write("mips_packets", "file-io-break-at-once", b"\x18" + requests("c", "F0", "g", "c"))
    write("mips_packets", "p-cmd-en", b"\x04" + requests("p25", "p59", "P59=00000000"))


# ---- configuration files: one byte (the slot), then the file -----------------------------------

def parse_conf():
    src = open(os.path.join(ROOT, "tests/unit/core/test_parse_conf.cpp"), encoding="utf-8").read()
    rows = re.findall(r'\bK[01]?\("((?:[^"\\]|\\.)*)"', src)
    lines = [bytes(r, "latin-1").decode("unicode_escape") for r in rows]
    # Every key row, in files of twenty rows, each read by another slot.
    for i in range(0, len(lines), 20):
        text = "\n".join(lines[i:i + 20]) + "\n"
        write("parse_conf", "key-rows-%03d" % (i // 20), bytes([(i // 20) & 3]) + b(text))
    mc = re.findall(r'\{"(MC [^"]*)"', src)
    write("parse_conf", "mc-lines", b"\x00" + b("\n".join(mc) + "\n"))
    write("parse_conf", "labels-and-commands",
          b"\x01" + b(":start\nport 2000\nlabel2:\nfoo bar\n\"quoted word\" x\nlabel2:\n"
                      "delay 10\npause\nCMD_FAIL_STOP\nunknown\n/* a\ncomment */ // line\n"
                      "GEN_LOG_FILE yes\nPROCESSOR MIPS34K\n"))
    write("parse_conf", "refused-tap-number",
          b"\x00" + b("ERROR_NO_EXIT\nACC_JTAG_TAP_NUM 0\nport 1234\n"))
    write("parse_conf", "slot0-addresses",
          b"\x00" + b("PROBE_NIC_ADDR 10.0.0.2:5000\nGDB_BIND_ADDR 0.0.0.0\nIF_TYPE ETHERNET\n"
                      "TCK_FREQUENCY\n"))


# ---- ELF images: the fixture programs, linked without page gaps ---------------------------------

def elf_reader():
    fixtures = os.path.join(ROOT, "tests/fixtures/elf")
    common = ["-O1", "-nostdlib", "-ffreestanding", "-static", "-Wl,--build-id=none", "-Wl,-n",
              "-Wl,-z,max-page-size=16", "-Wl,-z,common-page-size=16"]
    mips = ["-fno-pic", "-mno-abicalls", "-G0", "-Wl,-e,_start"]
    images = {
        "mips32-be": ("mips-linux-gnu-gcc", "prog.c", mips + ["-Wl,-Ttext=0x80001000"]),
        "mips32-le": ("mipsel-linux-gnu-gcc", "prog.c", mips + ["-Wl,-Ttext=0x80001000"]),
        "mips64-be": ("mips-linux-gnu-gcc", "prog.c",
                      mips + ["-mabi=64", "-march=mips64r2", "-Wl,-Ttext=0xffffffff80001000"]),
        "mips64-le": ("mipsel-linux-gnu-gcc", "prog.c",
                      mips + ["-mabi=64", "-march=mips64r2", "-Wl,-Ttext=0xffffffff80001000"]),
        "arm-m3": ("arm-none-eabi-gcc", "prog.c",
                   ["-mthumb", "-mcpu=cortex-m3", "-Wl,-Ttext=0x8000"]),
        "arm-exidx": ("arm-none-eabi-gcc", "prog.c",
                      ["-mthumb", "-mcpu=cortex-m3", "-funwind-tables",
                       "-Wl,--defsym=__aeabi_unwind_cpp_pr0=0",
                       "-Wl,--defsym=__aeabi_unwind_cpp_pr1=0", "-Wl,-Ttext=0x8000"]),
        "rv32": ("riscv64-unknown-elf-gcc", "prog.c", ["-march=rv32imac", "-mabi=ilp32"]),
        "rv64-above-4g": ("riscv64-unknown-elf-gcc", "prog.c",
                          ["-march=rv64imac", "-mabi=lp64", "-mcmodel=medany",
                           "-Wl,-Ttext=0x100000000"]),
        "rv64-tls": ("riscv64-unknown-elf-gcc", "tls.c", ["-march=rv64imac", "-mabi=lp64"]),
    }
    with tempfile.TemporaryDirectory() as tmp:
        for name, (cc, source, flags) in images.items():
            if shutil.which(cc) is None:
                print("make_seeds: %s not found, %s left out" % (cc, name), file=sys.stderr)
                continue
            out = os.path.join(tmp, name + ".elf")
            subprocess.run([cc] + common + flags + [os.path.join(fixtures, source), "-o", out],
                           check=True, stderr=subprocess.DEVNULL)
            data = open(out, "rb").read()
            write("elf_reader", name, data)
            # The same image read by a slot of the other class.
            write("elf_reader", name + "-other-class", data[:15] + b"\x01" + data[16:])


# ---- Imgseal -----------------------------------------------------------------------------------

SEED = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
PUBLIC = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"


def imgseal():
    key = "00112233445566778899aabbccddeeff"
    iv = "0f0e0d0c0b0a09080706050403020100"
    fields = {
        "mive-fields": (1, ["08004000", key, iv]),
        "mive-prefix-and-top-address": (1, ["0xffffffff", key.upper(), iv]),
        "mive-address-too-wide": (1, ["100000000", key, iv]),
        "mive-spaced-key": (1, ["0X10", " ".join(key[i:i + 2] for i in range(0, 32, 2)), iv]),
        "kind-and-seed": (0, ["0x2", SEED, SEED + PUBLIC]),
        "kind-too-wide": (0, ["10000000000000000", key[:31], "zz"]),
    }
    for name, (mive, f) in fields.items():
        write("imgseal_hex", name, bytes([mive]) + b("\n".join(f)))
    for kind in range(4):
        write("imgseal_key", "consistent-pair-kind%d" % kind, bytes([kind]) + b(SEED + PUBLIC))
    write("imgseal_key", "spaced-lines", b"\x01" + b("\n".join(
        SEED[i:i + 16] for i in range(0, 64, 16)) + "\n" + PUBLIC + "\n"))
    write("imgseal_key", "short", b"\x00" + b(SEED))
    write("imgseal_key", "zero-byte-inside", b"\x02" + b(SEED) + b"\x00" + b(PUBLIC))

    def header(load, start, end, data):
        h = bytearray(32)
        struct.pack_into("<I", h, 12, load)
        struct.pack_into("<II", h, 24, start, end)
        return bytes(h) + data

    data = bytes((i * 7 + 3) & 0xFF for i in range(100))
    images = {
        "crc-whole-data": (0, header(0x1000, 0x1000, 0x1064, data)),
        "crc-middle": (0, header(0x08004000, 0x08004010, 0x08004020, data)),
        "crc-range-past-end": (0, header(0x1000, 0x1000, 0x1065, data)),
        "crc-start-below-load": (0, header(0x1000, 0xfff, 0x1010, data)),
        "crc-header-only": (0, header(0, 0, 0, b"")),
        "sboot-kind1": (1, header(0, 0, 0, data)),
        "sboot-kind2-unaligned": (3, header(0, 0, 0, data[:37])),
        "sboot-too-short": (1, data[:31]),
    }
    for name, (how, image) in images.items():
        write("imgseal_header", name, bytes([how]) + image)


# ---- dictionaries: the words a target's parsers compare against ----------------------------------

def soc():
    """The system-on-chip targets: controller writes, TFTP server datagrams, RTSP replies in
    records, reply headers and SDP texts, HTTP requests, Base64 and percent-encoded texts."""
    def writes(*packets):
        out = b""
        for p in packets:
            p = p + b"\x00" * (len(p) & 1)  # lengths count in twos
            out += bytes([len(p) // 2]) + p
        return out
    nop = b"\x04\x0e\x03\x01\x00\x00"
    write("soc_hci_rx", "command-complete", writes(nop))
    write("soc_hci_rx", "burst", writes(nop * 30))
    write("soc_hci_rx", "adv-report", writes(
        b"\x04\x3e\x0c\x02\x01\x00\x00" + bytes(range(1, 7)) + b"\x00\xc5"))
    write("soc_hci_rx", "completed-packets", writes(b"\x04\x13\x05\x01\x40\x00\x01\x00"))
    write("soc_hci_rx", "disconnection", writes(b"\x04\x05\x04\x00\x40\x00\x13"))
    write("soc_hci_rx", "acl-start-and-continuation", writes(
        b"\x02\x40\x20\x06\x00\x05\x00\x04\x00\x0a\x03",
        b"\x02\x40\x10\x03\x00\x00\xaa\xbb"))
    write("soc_hci_rx", "unknown-type-and-split", writes(b"\x07\x04\x0e", b"\x03\x01\x00\x00"))

    def datagram(sender, packet):
        packet = packet + b"\x00" * (-len(packet) % 3)  # lengths count in threes
        return bytes([sender, len(packet) // 3]) + packet
    data = lambda n, payload: struct.pack("!HH", 3, n) + payload
    ack = lambda n: struct.pack("!HH", 4, n)
    write("soc_tftp", "get-short", b"\x02" + datagram(0, data(1, b"x" * 99)))
    write("soc_tftp", "get-two-blocks", b"\x02" + datagram(0, data(1, b"y" * 512)) +
          datagram(0, data(2, b"z" * 30)))
    write("soc_tftp", "get-error", b"\x00" + datagram(0, struct.pack("!HH", 5, 1) + b"nope\x00"))
    write("soc_tftp", "get-other-port", b"\x02" + datagram(2, data(1, b"q" * 3)) +
          datagram(0, data(1, b"r" * 3)))
    write("soc_tftp", "put-two-blocks", b"\x0b" + datagram(0, ack(0)) + datagram(0, ack(1)) +
          datagram(0, ack(1)) + datagram(0, ack(2)))

    def records(*parts):
        return b"".join(bytes([len(p)]) + p for p in parts)
    write("soc_rtsp", "reply-one-record", b"\x01" + records(
        b"RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, ANNOUNCE, SETUP, RECORD\r\n\r\n"))
    write("soc_rtsp", "reply-split-with-body", b"\x01" + records(
        b"RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Len", b"gth: 5\r\n\r\n", b"ab", b"cde"))
    write("soc_rtsp", "reply-setup", b"\x01" + records(
        b"RTSP/1.0 200 OK\r\nTransport: RTP/AVP/UDP;unicast;source=10.1.2.3;"
        b"server_port=6000-6001\r\nSession: 12345678;timeout=60\r\n\r\n") + b"\xff")
    write("soc_rtsp", "size-and-sdp", b"\x00RTSP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n\x00"
          b"-\x00127.0.0.1\x00127.0.0.1\x00netapps\x00\x01\x00\x02\x00\x1f\xc0")

    request = b"GET /echo?a=%41 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n\r\n"
    place = bytes([0, 1, 1, 2, 2, 2, 4, 2, 6, 4, 9, 4])
    write("soc_http", "get", b"\x20" + place + b"\x00" + request)
    write("soc_http", "get-in-small-reads", b"\x20" + place + b"\x03\x00\x04\x10" + request)
    write("soc_http", "room-too-small", b"\x01" + b"\xff" * 12 + b"\x00" + request)

    write("soc_codecs", "base64", b"\x00\x40\x00user:password")
    write("soc_codecs", "base64-short-room", b"\x00\x04\x00abcd")
    write("soc_codecs", "percent", b"\x01\x10\x00a%2Fb%41+c%4")


# ---- the WLAN firmware's receive scan: switches, pages, then frame and raw records -----------

def soc_wow_rx():
    own, bssid, peer = bytes.fromhex("020000000001"), bytes.fromhex("02aaaaaaaaaa"), \
        bytes.fromhex("023333333333")
    bcast = b"\xff" * 6
    own_ip, peer_ip = bytes([192, 168, 1, 10]), bytes([192, 168, 1, 1])
    target = bytes.fromhex("fe800000000000000000000000000001")

    def header(fc0, fc1, a1, a2, a3):
        return bytes([fc0, fc1, 0, 0]) + a1 + a2 + a3 + b"\x10\x00"

    def data(a1, ethertype, payload, iv=b""):
        return header(0x08, 0x02, a1, bssid, peer) + iv + b"\xaa\xaa\x03\x00\x00\x00" + \
            struct.pack(">H", ethertype) + payload

    def ipv4(proto, l4):
        return struct.pack(">BBHHHBBH", 0x45, 0, 20 + len(l4), 0x1234, 0, 64, proto, 0) + \
            peer_ip + own_ip + l4

    def rx(f, units=0, shift=0, flags=0, pattern=0):
        f = f + b"\x00" * (len(f) & 1)
        return bytes([units | shift << 4, flags, pattern, len(f) // 2]) + f

    def elem(i, body):
        return bytes([i, len(body)]) + body

    ndp = bytes([1, 1]) + own + b"\x00" * 16 + target + b"\x00" * 16
    ndp += b"\x00" * (112 - len(ndp))
    ctrl = b"\x00" * 8 + bytes([0xDD, 3, 1]) + b"\x00" * 45
    head = bytes([0xC7, 0x3C, 0x21, 0xD1, 4, 4, 0x40]) + b"\xff\x3e\xb0\x3e" + \
        bytes([4, 10, 6]) + ndp + ctrl
    arp_req = data(bcast, 0x0806, struct.pack(">HHBBH", 1, 0x0800, 6, 4, 1) + peer + peer_ip +
                   b"\x00" * 6 + own_ip)
    icmp = bytes([135, 0, 0, 0, 0, 0, 0, 0]) + target + bytes([1, 1]) + peer
    ns = data(bytes.fromhex("3333ff000001"), 0x86DD, struct.pack(">IHBB", 0x60000000, len(icmp),
              58, 255) + bytes.fromhex("fe800000000000000000000000000099") +
              bytes.fromhex("ff0200000000000000000001ff000001") + icmp)
    beacon = header(0x80, 0, bcast, bssid, bssid) + b"\x00" * 8 + b"\x64\x00\x11\x00" + \
        elem(0, b"home") + elem(0x30, bytes.fromhex("0100000fac040100000fac040100000fac020000")) + \
        elem(221, bytes.fromhex("0050f20101000050f202"))
    eapol = data(own, 0x888E, bytes.fromhex("0203005f0203120000") + b"\x00" * 88)
    udp = data(own, 0x0800, ipv4(17, struct.pack(">HHHH", 1000, 137, 10, 0) + b"ab"))
    ccmp = header(0x08, 0x42, own, bssid, peer) + bytes([5, 0, 0, 0x20, 0, 0, 0, 0]) + \
        b"\xaa\xaa\x03\x00\x00\x00\x08\x00" + ipv4(6, b"\x00\x50\x9c\x40" + b"\x00" * 9 +
                                                 b"\x11" + b"\x00" * 6)
    write("soc_wow_rx", "deauth", head + rx(header(0xC0, 0, own, bssid, bssid)))
    write("soc_wow_rx", "arp-and-ns", head + rx(arp_req) + rx(ns, units=2))
    write("soc_wow_rx", "beacons", head + rx(beacon, units=4) + rx(beacon[:-12], units=4) +
          rx(beacon[:40]))
    write("soc_wow_rx", "eapol-udp-ccmp", head + rx(eapol) + rx(udp, shift=2) + rx(ccmp))
    write("soc_wow_rx", "flags-and-action", head + rx(header(0x40, 0, bcast, peer, bcast),
                                                      flags=0xE0, pattern=3) +
          rx(header(0xD0, 0x20, own, bssid, bssid) + b"\x03\x00"))
    write("soc_wow_rx", "raw-descriptors", head + bytes([0x83, 0, 24]) +
          bytes.fromhex("ff3f0f03") + b"\x00" * 11 + b"\xe0" + b"\x00" * 8 + rx(arp_req))


def write_dict(target, words):
    d = os.path.join(HERE, "dict")
    os.makedirs(d, exist_ok=True)
    seen = []
    for w in words:
        if w and w not in seen:
            seen.append(w)
    with open(os.path.join(d, target + ".dict"), "w", encoding="latin-1") as f:
        for w in seen:
            f.write('"%s"\n' % "".join(c if 32 <= ord(c) < 127 and c not in '"\\' else
                                       "\\x%02x" % ord(c) for c in w))


def dictionaries():
    src = open(os.path.join(ROOT, "zor_vivod20_driver/core/zor_ep_parse_conf.cpp"),
               encoding="utf-8").read()
    keys = re.findall(r'\{"([^"]+)", Form::', src)
    values = re.findall(r'\{"([^"]+)", (?:0x[0-9A-Fa-f]+|\d+|true|false|k[A-Za-z]+)', src)
    write_dict("parse_conf", keys + values + ["MC", "YES", "no", "0x", "0n", "0o", "//", "/*",
                                              "*/", ":", "\n", "\""])
    gdb = ["$", "#", "}", "+", "-", "\x03", ",", ":", ";", "=", "qSupported", "qCRC:", "vCont",
           "vCont?", "vCont;c", "vCont;s", "QStartNoAckMode", "qXfer:features:read:", "Hg0",
           "ffffffff", "80000000", "0fffffff", ";m", ";v", "\n"]
    write_dict("gdb_framing", gdb)
    write_dict("gdb_dispatch", gdb)
    write_dict("dbg_parsers", gdb)
    write_dict("mips_packets", gdb + [
        "Z0,", "Z1,", "Z2,", "Z3,", "Z4,", "z0,", "z1,", "80002000", "80003000", "80010000",
        "a0010000", "bfc00000", "ff200000", "ff300000", "9f000000", "p25", "P25=", "g", "G",
        "s", "c", "D", "?", "\x03", "qC", "qfThreadInfo", "qsThreadInfo", "qThreadExtraInfo,",
        "qAttached", "qSize", "qSymbol::", "qXfer:memory-map:read::", "target.xml:0,fff",
        "QNonStop:", "QScheduler-locking:", "Hc", "T", "Y", "Ytlb", "Ymc", ",ro", "F0", "F-1,",
        "vCont;c", "vCont;s", "vCont;C"])
    write_dict("soc_rtsp", ["RTSP/1.0 ", "200", "\r\n", "\r\n\r\n", "Content-Length:",
                            "content-length: ", "Session: ", "Public: ", "source=",
                            "server_port=", ";", ",", "-", "OPTIONS", "GET_PARAMETER"])
    write_dict("soc_http", ["GET ", "POST ", " HTTP/1.1\r\n", "Host: ", "Content-Type: ",
                            "Content-Length: ", "\r\n\r\n", "%", "?"])


def main():
    dictionaries()
    soc()
    soc_wow_rx()
    gdb_framing()
    gdb_dispatch()
    dbg_parsers()
    mips_packets()
    parse_conf()
    elf_reader()
    imgseal()


if __name__ == "__main__":
    main()
