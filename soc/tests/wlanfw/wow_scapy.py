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
    from scapy.layers.dot11 import Dot11, Dot11Elt, Dot11ProbeReq, Dot11ProbeResp
    from scapy.layers.inet import IP, UDP
    from scapy.layers.l2 import LLC, SNAP
    from scapy.utils import rdpcap, wrpcap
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


def case_scan_survey(tool, tshark):
    """H2C 0x86 with the survey: timer 3 starts it after 10000 count-downs, timer 4 steps the
    channels (the next entry's dwell time is the wait after each step), the probe request of
    the host's page goes out on the channels that ask for it, the end restores the original
    channel and bandwidth and hands C2H 0x07 to the host."""
    probe = (Dot11(type=0, subtype=4, addr1="ff:ff:ff:ff:ff:ff", addr2=OWN,
                   addr3="ff:ff:ff:ff:ff:ff")
             / Dot11ProbeReq() / Dot11Elt(ID=0, info=b"") / Dot11Elt(ID=1, info=b"\x82\x84\x8b\x96"))
    survey = bytes([3, 6, 1, 1, 0, 0, 0, 0, 0x5A]) + bytes(7)
    for channel, gain, dwell, send_probe in [(1, 3, 0x20, 1), (6, 0, 0x30, 0), (11, 2, 0x0F, 1),
                                             (0, 0, 0x28, 0)]:
        survey += bytes([channel, gain, dwell, send_probe])
    s = Scenario(tool, "scan_survey")
    s.pkt(2, probe)
    s.page(3, survey)
    s.h2c(0x86, bytes([0x01, 2, 3, 4]))
    s.add("timer 3")
    s.add("tick 270f")  # one count-down short of the survey
    s.add("timer 4")
    for n in ["1", "a", "30", "f", "28"]:
        s.add("tick " + n)
    s.add("trace SelectChannel")
    s.add("c2h")
    s.add("print 40080633 1")
    out = s.run()
    timers = lines_of(out, "timer ")
    check(timers == ["timer 3 on=1 left=10000", "timer 4 on=0 left=0"], "timers: %r" % timers)
    sent = [field(l, "sent") for l in lines_of(out, "tick ")]
    check(sent == [0, 0, 1, 0, 1, 0], "probe requests by step: %r" % sent)
    calls = lines_of(out, "call ")
    check(calls == ["call SelectChannel(1,0,0,5a)", "call SelectChannel(6,0,0,5a)",
                    "call SelectChannel(b,0,0,5a)", "call SelectChannel(6,1,1,5a)"],
          "channels: %r" % calls)
    check(lines_of(out, "c2h ") == ["c2h id=07 seq=00 len=07 00000000000000"],
          "C2H: %r" % lines_of(out, "c2h "))
    check("reg 40080633 0b" in out, "the last channel surveyed: %r" % out)
    rows = tshark_rows(tshark, s.pcap, ["wlan.fc.type_subtype", "wlan.ta", "wlan.ssid",
                                        "wlan.supported_rates"])
    check([r[:2] for r in rows] == [["0x0004", OWN]] * 2, "tshark: %r" % rows)
    frames = rdpcap(s.pcap)
    check([bytes(f) for f in frames] == [bytes(probe)] * 2, "the frames: %r" % frames)


STA_IP, SERVER_IP = "192.168.1.10", "10.0.0.1"
STA_PORT, SERVER_PORT = 8080, 10000


def wow_on(s):
    """The driver's suspend as far as these cases need it: MAC id 0 connected, WoWLAN on."""
    s.h2c(0x01, bytes([1, 0, 0]))
    s.h2c(0x80, bytes([0x01]))


def udp_to_station(payload):
    return (Dot11(type=2, subtype=0, FCfield="from-DS", addr1=OWN, addr2=BSSID, addr3=BSSID)
            / LLC() / SNAP() / IP(src=SERVER_IP, dst=STA_IP) / UDP(sport=SERVER_PORT, dport=STA_PORT)
            / payload)


def case_wowv2_keepalive(tool, tshark):
    """TavoWoW version 2 through H2C 0x84 and 0x81: a keep-alive every Interval / 100 + 1 = 3
    TBTTs with identifications n + 1, n + 2, ... and IPv4 and UDP checksums tshark finds good;
    a received ACK pattern answers the keep-alives so far, the wake-up pattern wakes with 0x30,
    and AckLostLimit unanswered keep-alives wake with 0x31 instead of a further one."""
    ident = 0x1234

    def keep_alive(ip_id):
        return (Dot11(type=2, subtype=0, FCfield="to-DS", addr1=BSSID, addr2=OWN, addr3=BSSID)
                / LLC() / SNAP() / IP(src=STA_IP, dst=SERVER_IP, id=ip_id, flags="DF", ttl=64)
                / UDP(sport=STA_PORT, dport=SERVER_PORT) / b"keep-alive")

    ka = keep_alive(ident)
    s = Scenario(tool, "wowv2_keepalive")
    info = b"".join(v.to_bytes(2, "little") for v in (250, len(ka), 2, 2, 2))
    s.page(4, info)
    s.pkt(5, ka)
    s.page(7, b"\xac\x4b")
    s.page(8, b"\x57\x4b")
    s.h2c(0x84, bytes([0, 0, 0, 4, 5, 7, 8]))
    wow_on(s)
    s.h2c(0x81, bytes([0x41]))  # the receive scan and version 2
    s.add("tbtt 6")
    s.rx(udp_to_station(b"\xac\x4bok"))  # the server's answer
    s.add("tbtt 6")
    s.rx(udp_to_station(b"\xac\x4c"))  # neither pattern
    s.add("tbtt 3")
    s.rx(udp_to_station(b"\x57\x4bwake"))
    out = s.run()
    tbtts = lines_of(out, "tbtt ")
    sent = [field(l, "sent") for l in tbtts]
    check(sent == [0, 0, 1] * 4 + [0, 0, 0], "keep-alives by TBTT: %r" % sent)
    reasons = [field(l, "reason") for l in tbtts]
    check(reasons == [0] * 14 + [0x31], "reasons by TBTT: %r" % reasons)
    rx = [field(l, "reason") for l in lines_of(out, "rx ")]
    check(rx == [0, 0, 0x30], "reasons by frame: %r" % rx)
    rows = tshark_rows(tshark, s.pcap, ["ip.id", "ip.checksum.status", "udp.checksum.status",
                                        "ip.src", "udp.srcport", "data.data"])
    want = [["0x%04x" % (ident + k), "1", "1", STA_IP, str(STA_PORT), b"keep-alive".hex()]
            for k in range(1, 5)]
    check(rows == want, "tshark: %r" % rows)
    frames = rdpcap(s.pcap)
    check([bytes(f) for f in frames] == [bytes(keep_alive(ident + k)) for k in range(1, 5)],
          "the keep-alives differ from Scapy's with the next identifications")


def probe_response(ssid):
    return (Dot11(type=0, subtype=5, addr1=OWN, addr2="02:00:00:00:00:bb", addr3="02:00:00:00:00:bb")
            / Dot11ProbeResp(beacon_interval=100, cap=0x0401)
            / Dot11Elt(ID=1, info=b"\x82\x84\x8b\x96") / Dot11Elt(ID=0, info=ssid)
            / Dot11Elt(ID=3, info=b"\x06"))


def case_scan_probe_rsp(tool, tshark):
    """The network-list match of the host's deepest sleep: H2C 0x86 with the survey, RTD3 and
    the network list loads three SSIDs and starts no survey timer; the inactive power save's
    wake at the aggregated beacon early starts timer 3, whose survey makes the receive scan hand
    probe responses to the scan offload. Another SSID and an empty one wake nothing; a listed
    SSID (behind another element) wakes with 0x24 and stops the survey's timers."""
    ssids = [b"home", b"lab-5g", b"office"]
    s = Scenario(tool, "scan_probe_rsp")
    s.page(3, bytes([1, 6, 0, 0, 0, 0, 0, 0, 0]) + bytes(7) + bytes([6, 0, 0, 0, 0, 0, 0xC8, 0]))
    s.page(4, bytes(len(x) for x in ssids) + bytes(29) + b"".join(ssids))
    wow_on(s)
    s.h2c(0x81, bytes([0x01]))
    s.h2c(0x86, bytes([0x0B, 2, 3, 4]))
    s.add("timer 3")
    s.h2c(0x27, bytes([0x01, 1, 1]))  # the inactive power save: a wake at every aggregated early
    s.add("irq 4008013f 10")  # the aggregated beacon early
    s.add("timer 3")
    s.add("tick 1")  # the survey starts
    s.add("tick a")  # its first channel
    s.add("timer 4")
    s.add("print 40080632 1")
    for ssid in [b"guest", b"", b"offic", ssids[2]]:
        s.rx(probe_response(ssid))
    s.add("timer 4")
    s.add("print 400804fc 1")
    s.add("trace StopAllSWTimer")
    out = s.run()
    timers = lines_of(out, "timer ")
    check(timers == ["timer 3 on=0 left=0", "timer 3 on=1 left=1", "timer 4 on=1 left=200",
                     "timer 4 on=0 left=0"], "timers: %r" % timers)
    check("reg 40080632 07" in out, "the survey's status bits: %r" % out)
    rx = [(field(l, "reason"), field(l, "wake"), field(l, "pending")) for l in lines_of(out, "rx ")]
    # dropped until the match, which stays in the FIFO for the host
    check(rx == [(0, 0, 0), (0, 0, 0), (0, 0, 0), (0x24, 1, 1)], "reasons by frame: %r" % rx)
    # "guest" and "offic" have no profile of their length; "office" two (lab-5g and office)
    check("reg 400804fc 02" in out, "the candidates of the listed lengths: %r" % out)
    check(lines_of(out, "call ") == ["call StopAllSWTimer"], "timers stopped: %r" % out)
    check(tshark_rows(tshark, s.pcap, ["frame.number"]) == [], "nothing is sent in this case")
    # the frames the firmware received are well-formed probe responses to tshark as well
    air = os.path.abspath("scan_probe_rsp_air.pcap")
    wrpcap(air, [probe_response(x) for x in [b"guest", b"", b"offic", ssids[2]]], linktype=105)
    rows = tshark_rows(tshark, air, ["wlan.fc.type_subtype", "wlan.ssid"])
    check([r[0] for r in rows] == ["0x0005"] * 4, "tshark: %r" % rows)
    check(rows[3][1] == b"office".hex(), "tshark: %r" % rows)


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
