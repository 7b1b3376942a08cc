#!/usr/bin/env python3
"""The firmware's wake-on-WLAN offloads against Scapy and tshark.

Scapy builds the frames the station receives and the packets the host leaves in the reserved
pages; wlanfw_wow_tool runs the scenario on the firmware and writes every frame the firmware
sends to a pcap file; tshark decodes that file with the IPv4 and UDP checksum checks on, and a
case fails on any malformed field or any expert message of severity warning or error. Scapy
reads the same file back for the byte-level checks.

Usage: wow_scapy.py PATH-TO-wlanfw_wow_tool PATH-TO-tshark CASE
"""

import os
import subprocess
import sys

try:
    from scapy.config import conf

    conf.verb = 0
    from scapy.layers.dot11 import Dot11, Dot11Elt, Dot11ProbeResp
    from scapy.layers.inet import IP, UDP
    from scapy.layers.l2 import LLC, SNAP
    from scapy.utils import rdpcap
except ImportError:
    sys.exit("wow_scapy: Scapy (python3-scapy) is missing")

OWN = "02:00:00:00:00:01"
BSSID = "02:00:00:00:00:aa"
BOUNDARY = 0x20  # the reserved pages' boundary in 0x40080209
SEVERITY_WARN = 0x600000


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def mac_bytes(mac):
    return " ".join(mac.split(":"))


class Scenario:
    """The lines of one scenario; run() gives the tool's output lines."""

    def __init__(self, tool, name):
        self.tool = tool
        self.pcap = os.path.abspath(name + ".pcap")
        self.lines = [
            "reg 40080209 %02x" % BOUNDARY,
            "reg 40080610 " + mac_bytes(OWN),
            "reg 40080618 " + mac_bytes(BSSID),
        ]

    def add(self, line):
        self.lines.append(line)

    def h2c(self, cmd, payload=b""):
        self.add("h2c %02x %s" % (cmd, bytes(payload).hex()))

    def pkt(self, page, frame):
        self.add("pkt %x %s" % (page, bytes(frame).hex()))

    def page(self, page, data):
        self.add("page %x %s" % (page, bytes(data).hex()))

    def rx(self, frame, **opts):
        words = ["%s=%x" % kv for kv in sorted(opts.items())]
        self.add("rx " + " ".join(words + [bytes(frame).hex()]))

    def run(self):
        if os.path.exists(self.pcap):
            os.remove(self.pcap)
        proc = subprocess.run(
            [self.tool, self.pcap],
            input="\n".join(self.lines) + "\n",
            capture_output=True,
            text=True,
            timeout=30,
        )
        out = proc.stdout.splitlines()
        if proc.returncode != 0:
            raise Failure(
                "wlanfw_wow_tool exited with %d:\n%s\n%s"
                % (proc.returncode, proc.stdout, proc.stderr)
            )
        return out


def tshark_rows(tshark, pcap, fields):
    """The fields of every frame of the file; fails on malformed frames and on expert
    messages of severity warning or error."""
    args = [tshark, "-r", pcap, "-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE",
            "-T", "fields", "-E", "separator=;", "-e", "_ws.malformed",
            "-e", "_ws.expert.severity", "-e", "_ws.expert.message"]
    for f in fields:
        args += ["-e", f]
    try:
        proc = subprocess.run(args, capture_output=True, text=True, timeout=60)
    except FileNotFoundError:
        raise Failure("tshark (%s) is missing" % tshark)
    check(proc.returncode == 0, "tshark failed: %s" % proc.stderr)
    rows = []
    for n, line in enumerate(proc.stdout.splitlines(), 1):
        cols = line.split(";")
        malformed, severity, message = cols[0], cols[1], cols[2]
        check(not malformed, "frame %d: malformed (%s)" % (n, message))
        for s in filter(None, severity.split(",")):
            check(int(s) < SEVERITY_WARN, "frame %d: tshark says %s" % (n, message))
        rows.append(cols[3:])
    return rows


def lines_of(out, prefix):
    return [l for l in out if l.startswith(prefix)]


def field(line, key):
    for word in line.split():
        if word.startswith(key + "="):
            return int(word.split("=", 1)[1], 16)
    raise Failure("no %s in %r" % (key, line))


# ---- the cases --------------------------------------------------------------------------


def case_keepalive_null(tool, tshark):
    """H2C 0x03: the null frame of the host's page goes out every 10 TBTTs, from the station
    to the AP with the power bit set (the station is in S2 after S4)."""
    null = Dot11(type=2, subtype=4, FCfield="to-DS", addr1=BSSID, addr2=OWN, addr3=BSSID)
    s = Scenario(tool, "keepalive_null")
    s.pkt(2, null)
    s.h2c(0x00, bytes([0, 0, 2]))  # the null frame's page
    s.h2c(0x01, bytes([1, 0, 0]))  # MAC id 0 connected
    s.h2c(0x03, bytes([3, 1]))  # on, a period of 1 (10 TBTTs)
    s.add("tbtt 14")
    out = s.run()
    sent = [field(l, "sent") for l in lines_of(out, "tbtt ")]
    check(sent == ([0] * 9 + [1]) * 2, "keep-alive TBTTs: %r" % sent)
    rows = tshark_rows(tshark, s.pcap, ["wlan.fc.type_subtype", "wlan.fc.pwrmgt", "wlan.ra",
                                        "wlan.ta"])
    check(rows == [["0x0024", "1", BSSID, OWN]] * 2, "tshark: %r" % rows)
    want = bytearray(bytes(null))
    want[1] |= 0x10  # power management
    frames = rdpcap(s.pcap)
    check([bytes(f) for f in frames] == [bytes(want)] * 2, "the frames: %r" % frames)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        sys.exit("usage: wow_scapy.py TOOL TSHARK CASE (cases: %s)" % ", ".join(CASES))
    tool, tshark, name = sys.argv[1:]
    try:
        CASES[name](tool, tshark)
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        return 1
    print("ok %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
