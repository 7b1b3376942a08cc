#!/usr/bin/env python3
"""The remote wake-up's receive scan against Scapy and tshark: Scapy builds the frames the
station receives and the pages the host leaves (ARP reply, neighbour advertisement, the
neighbour-discovery records, the two-way keys), wlanfw_wow_tool runs them through the firmware,
and the wake reasons it prints and the answers it sends (decoded by tshark, read back by Scapy)
are checked. The harness (scenarios, tshark's checks) is wow_scapy.py's.

Usage: wow_scapy_rx.py PATH-TO-wlanfw_wow_tool PATH-TO-tshark CASE
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wow_scapy as base  # noqa: E402
from wow_scapy import BSSID, OWN, Failure, Scenario, check, field, lines_of, tshark_rows  # noqa

try:
    from scapy.layers.dhcp import BOOTP, DHCP
    from scapy.layers.dot11 import Dot11, Dot11Beacon, Dot11Deauth, Dot11Disas, Dot11Elt
    from scapy.layers.eap import EAPOL
    from scapy.layers.inet import ICMP, IP, TCP, UDP
    from scapy.layers.inet6 import (ICMPv6ND_NA, ICMPv6ND_NS, ICMPv6NDOptDstLLAddr,
                                    ICMPv6NDOptSrcLLAddr, IPv6)
    from scapy.layers.l2 import ARP, LLC, SNAP
    from scapy.modules.krack.crypto import michael
    from scapy.packet import Raw
    from scapy.utils import rdpcap
except ImportError:
    sys.exit("wow_scapy_rx: Scapy (python3-scapy) is missing")

PEER = "02:33:33:33:33:33"
OWN_IP, PEER_IP = "192.168.1.10", "192.168.1.1"
TARGET, PEER_IP6 = "fe80::1", "fe80::99"
TKIP, CCMP = 2, 4
PAGE_CTRL, PAGE_ARP, PAGE_NDP, PAGE_GTK, PAGE_EXT, PAGE_NDP_INFO = 1, 2, 3, 5, 6, 7
MIC_KEY = bytes.fromhex("8192a3b4c5d6e7f8")

# H2C 0x81 function enables and options
ON, ARP_OFF, NS_OFF, GTK_OFF, UNICAST = 0x01, 0x02, 0x04, 0x08, 0x80
NO_NETBIOS, TKIP_MIC, NO_HTTP_END, PROTO_WAKE = 0x04, 0x08, 0x10, 0x20
DEAUTH_WAKE, GTK_WAKE = 0x80, 0x40


def to_station(payload, a1=OWN, protected=False, iv=b""):
    fc = "from-DS+protected" if protected else "from-DS"
    return (Dot11(type=2, subtype=0, FCfield=fc, addr1=a1, addr2=BSSID, addr3=PEER) / Raw(iv)
            / LLC() / SNAP() / payload)


def arp_page(protected=False):
    fc = "to-DS+protected" if protected else "to-DS"
    frame = Dot11(type=2, subtype=0, FCfield=fc, addr1=BSSID, addr2=OWN, addr3="00:00:00:00:00:00")
    if protected:
        frame = frame / Raw(bytes(8))  # the IV the firmware fills
    return frame / LLC() / SNAP() / ARP(op=2, hwsrc=OWN, psrc=OWN_IP, hwdst="00:00:00:00:00:00",
                                        pdst="0.0.0.0")


def na_page():
    return (Dot11(type=2, subtype=0, FCfield="to-DS", addr1=BSSID, addr2=OWN,
                  addr3="00:00:00:00:00:00")
            / LLC() / SNAP() / IPv6(src="::", dst="::", hlim=255)
            / ICMPv6ND_NA(tgt="::", R=0, S=1, O=1) / ICMPv6NDOptDstLLAddr(lladdr="00:00:00:00:00:00"))


def ndp_info(flags=1, count=1, remote="::"):
    from socket import AF_INET6, inet_pton
    rec = bytes([flags, count]) + bytes.fromhex(OWN.replace(":", "")) + inet_pton(AF_INET6, remote)
    rec += inet_pton(AF_INET6, TARGET) + bytes(16)
    return rec + bytes(56)


def station(name, func, opt=0, opt2=0, pairwise=CCMP, wow=ON | DEAUTH_WAKE, dhcp=0, ctrl=None):
    """A scenario with WoWLAN and the remote wake-up on, the host's pages in place."""
    s = Scenario(base_tool, name)
    s.pkt(PAGE_ARP, arp_page(protected=pairwise == TKIP))
    s.pkt(PAGE_NDP, na_page())
    s.page(PAGE_NDP_INFO, ndp_info())
    s.page(PAGE_GTK, bytes(48) + MIC_KEY + bytes(8))
    if ctrl is not None:
        s.page(PAGE_CTRL, ctrl)
    s.h2c(0x82, bytes([pairwise, pairwise]))
    s.h2c(0x83, bytes([PAGE_CTRL if ctrl is not None else 0, PAGE_ARP, PAGE_NDP, 0, PAGE_GTK,
                       PAGE_EXT, PAGE_NDP_INFO]))
    s.h2c(0x80, bytes([wow, 0, 0, 0, 0, 0, dhcp]))
    s.h2c(0x81, bytes([func | ON, opt, opt2]))
    return s


def rx_results(out):
    return [(field(l, "reason"), field(l, "wake")) for l in lines_of(out, "rx ")]


def eapol_key(key_info):
    return EAPOL(version=2, type=3) / Raw(bytes([2]) + struct.pack(">H", key_info) + bytes(92))


# ---- the cases --------------------------------------------------------------------------


def case_wake_reasons(tool, tshark):
    """One Scapy frame per row: the wake reason and whether a wake is pending."""
    udp = IP(src=PEER_IP, dst=OWN_IP) / UDP(sport=5000, dport=6000) / Raw(b"hi")
    rows = [
        ("pairwise EAPOL-Key", dict(func=GTK_OFF), to_station(eapol_key(0x008A)), {}, 0x01, 1),
        ("group rekey, TKIP without MIC", dict(func=GTK_OFF, pairwise=TKIP),
         to_station(eapol_key(0x0312)), {}, 0x02, 1),
        ("group rekey, no offload, wake option", dict(func=0, wow=ON | GTK_WAKE),
         to_station(eapol_key(0x0312)), {}, 0x02, 1),
        ("disassociation to us", dict(func=0),
         Dot11(type=0, subtype=10, addr1=OWN, addr2=BSSID, addr3=BSSID) / Dot11Disas(reason=8),
         {}, 0x04, 1),
        ("deauthentication to us", dict(func=0),
         Dot11(type=0, subtype=12, addr1=OWN, addr2=BSSID, addr3=BSSID) / Dot11Deauth(reason=7),
         {}, 0x08, 1),
        ("deauthentication to another", dict(func=0),
         Dot11(type=0, subtype=12, addr1=PEER, addr2=BSSID, addr3=BSSID) / Dot11Deauth(reason=7),
         {}, 0x00, 0),
        ("DHCP for our hardware address", dict(func=0, dhcp=0x40),
         to_station(IP(src=PEER_IP, dst="255.255.255.255") / UDP(sport=67, dport=68)
                    / BOOTP(op=2, chaddr=bytes.fromhex(OWN.replace(":", "")) + bytes(10))
                    / DHCP(options=[("message-type", "ack"), "end"]), a1="ff:ff:ff:ff:ff:ff"),
         {}, 0x56, 1),
        ("unicast IPv4", dict(func=UNICAST), to_station(udp), {}, 0x22, 1),
        ("descriptor bit 7", dict(func=0),
         Dot11(type=0, subtype=4, addr1="ff:ff:ff:ff:ff:ff", addr2=PEER, addr3="ff:ff:ff:ff:ff:ff"),
         dict(flags=0x80, idx=5), 0x21, 1),
        ("descriptor bit 6", dict(func=0),
         Dot11(type=0, subtype=4, addr1="ff:ff:ff:ff:ff:ff", addr2=PEER, addr3="ff:ff:ff:ff:ff:ff"),
         dict(flags=0x40, idx=5), 0x22, 1),
        ("descriptor bits 5 and 7", dict(func=0),
         Dot11(type=0, subtype=4, addr1="ff:ff:ff:ff:ff:ff", addr2=PEER, addr3="ff:ff:ff:ff:ff:ff"),
         dict(flags=0xA0, idx=5), 0x23, 1),
        ("TCP FIN from port 80", dict(func=UNICAST, opt=NO_HTTP_END),
         to_station(IP(src=PEER_IP, dst=OWN_IP) / TCP(sport=80, dport=40000, flags="FA")), {},
         0x00, 0),
        ("TCP RST from port 80", dict(func=UNICAST, opt=NO_HTTP_END),
         to_station(IP(src=PEER_IP, dst=OWN_IP) / TCP(sport=80, dport=40000, flags="R")), {},
         0x00, 0),
        ("UDP to port 137", dict(func=UNICAST, opt=NO_NETBIOS),
         to_station(IP(src=PEER_IP, dst=OWN_IP) / UDP(sport=137, dport=137)), {}, 0x00, 0),
        ("protocol wake TCP", dict(func=0, opt=PROTO_WAKE),
         to_station(IP(src=PEER_IP, dst=OWN_IP) / TCP(sport=1234, dport=22, flags="S")), {},
         0x26, 1),
        ("protocol wake UDP", dict(func=0, opt=PROTO_WAKE), to_station(udp), {}, 0x27, 1),
        ("protocol wake UDP to port 137", dict(func=0, opt=PROTO_WAKE),
         to_station(IP(src=PEER_IP, dst=OWN_IP) / UDP(sport=137, dport=137)), {}, 0x00, 0),
        ("protocol wake ICMP", dict(func=0, opt=PROTO_WAKE),
         to_station(IP(src=PEER_IP, dst=OWN_IP) / ICMP()), {}, 0x28, 1),
        ("protocol wake ARP reply", dict(func=0, opt=PROTO_WAKE),
         to_station(ARP(op=2, hwsrc=PEER, psrc=PEER_IP, hwdst=OWN, pdst=OWN_IP)), {}, 0x29, 1),
        ("null frame withdraws the descriptor's wake", dict(func=0),
         Dot11(type=2, subtype=4, FCfield="from-DS", addr1=OWN, addr2=BSSID, addr3=BSSID),
         dict(flags=0x40), 0x00, 0),
        ("QoS null frame too", dict(func=0),
         Dot11(type=2, subtype=12, FCfield="from-DS", addr1=OWN, addr2=BSSID, addr3=BSSID)
         / Raw(b"\x00\x00"), dict(flags=0x40), 0x00, 0),
    ]
    bad = []
    for what, conf, frame, opts, reason, wake in rows:
        conf = dict(conf)
        func = conf.pop("func") | ARP_OFF  # the station's IPv4 address comes with the ARP page
        s = station("wake_reasons", func, **conf)
        s.rx(frame, **opts)
        got = rx_results(s.run())
        if got != [(reason, wake)]:
            bad.append("%s: %r, not %r" % (what, got, [(reason, wake)]))
    check(not bad, "\n  ".join([""] + bad))

    # the pattern index of the descriptor reaches the driver when WoWLAN goes off
    s = station("pattern_index", ARP_OFF)
    s.rx(Dot11(type=0, subtype=4, addr1="ff:ff:ff:ff:ff:ff", addr2=PEER,
               addr3="ff:ff:ff:ff:ff:ff"), flags=0x40, idx=6)
    s.h2c(0x81, b"\x00")
    s.h2c(0x80, b"\x00")
    s.add("print 4008048d 1")
    check("reg 4008048d 06" in s.run(), "the pattern index at WoWLAN off")

    # a group rekey the ROM answers: no wake, the ROM's handshake runs
    s = station("rekey_offload", ARP_OFF | GTK_OFF)
    s.rx(to_station(eapol_key(0x0312)))
    s.add("trace OnWpa_offload")
    out = s.run()
    check(rx_results(out) == [(0, 0)] and len(lines_of(out, "call OnWpa_offload")) == 1,
          "the ROM's group handshake: %r" % out)

    # inconsistent receive-shift registers: 0x44 and no remote wake-up
    s = Scenario(base_tool, "rx_shift")
    s.add("reg 4008060f 20")
    s.h2c(0x80, b"\x01")
    s.h2c(0x81, b"\x01")
    s.add("print 400801c7 1")
    s.add("print 40080690 1")
    out = s.run()
    check("reg 400801c7 44" in out and "reg 40080690 00" in out, "shift check: %r" % out)


def case_replay(tool, tshark):
    """A CCMP frame whose packet number is not above the stored one gets no further check."""
    ctrl = bytes(8) + bytes([0xDD, 0x01]) + bytes(6) + struct.pack("<Q", 100) + bytes(32)
    udp = IP(src=PEER_IP, dst=OWN_IP) / UDP(sport=1, dport=2)

    def ccmp(pn):
        b = struct.pack("<Q", pn)
        return to_station(udp, protected=True,
                          iv=bytes([b[0], b[1], 0, 0x20, b[2], b[3], b[4], b[5]]))
    s = station("replay", ARP_OFF | UNICAST, ctrl=ctrl)
    for pn in (100, 7, 101):
        s.rx(ccmp(pn))
    got = rx_results(s.run())
    check(got == [(0, 0), (0, 0), (0x22, 1)], "replay check: %r" % got)


def arp_request(sender=BSSID, pdst=OWN_IP):
    return (Dot11(type=2, subtype=0, FCfield="from-DS", addr1="ff:ff:ff:ff:ff:ff", addr2=sender,
                  addr3=PEER)
            / LLC() / SNAP() / ARP(op=1, hwsrc=PEER, psrc=PEER_IP, pdst=pdst))


def case_arp(tool, tshark):
    """An ARP request from the AP for the station: the reply tshark decodes as opcode 2 to the
    requester, address 3 the requester; another sender or address gets nothing."""
    s = station("arp", ARP_OFF)
    s.rx(arp_request(sender=PEER))
    s.rx(arp_request(pdst="192.168.1.77"))
    s.rx(arp_request())
    s.add("print 40080630 1")
    out = s.run()
    check(rx_results(out) == [(0, 0)] * 3, "no wake: %r" % out)
    check(out[-2:] == ["reg 40080630 11", "done tx=1"], "one answer: %r" % out[-2:])
    rows = tshark_rows(tshark, s.pcap, ["arp.opcode", "arp.src.hw_mac", "arp.src.proto_ipv4",
                                        "arp.dst.hw_mac", "arp.dst.proto_ipv4", "wlan.da",
                                        "wlan.ra"])
    check(rows == [["2", OWN, OWN_IP, PEER, PEER_IP, PEER, BSSID]], "tshark: %r" % rows)
    f = rdpcap(s.pcap)[0]
    check(f[ARP].op == 2 and f[ARP].hwdst == PEER and f[ARP].pdst == PEER_IP, "scapy: %r" % f)

    # TKIP without MIC support wakes instead (9)
    s = station("arp_tkip", ARP_OFF, pairwise=TKIP)
    s.rx(arp_request())
    out = s.run()
    check(rx_results(out) == [(0x09, 1)] and out[-1] == "done tx=0", "TKIP: %r" % out)


def case_arp_tkip_mic(tool, tshark):
    """With TKIP and MIC support the reply carries the next TSC and a Michael MIC equal to
    Scapy's michael() over DA, SA, the priority and the MSDU."""
    s = station("arp_mic", ARP_OFF, opt=TKIP_MIC, pairwise=TKIP)
    s.rx(arp_request())
    out = s.run()
    check(out[-1] == "done tx=1", "one answer: %r" % out)
    raw = bytes(rdpcap(s.pcap)[0])
    hdr = raw[:24]
    check(raw[1] & 0x40, "protected")
    iv, msdu, mic = raw[24:32], raw[32:-8], raw[-8:]
    check(iv == bytes([0x00, 0x20, 0x01, 0x20, 0, 0, 0, 0]), "TSC 1: %s" % iv.hex())
    da, sa = hdr[16:22], hdr[10:16]
    want = michael(MIC_KEY, da + sa + bytes(4) + msdu)
    check(mic == want, "MIC %s, michael() %s" % (mic.hex(), want.hex()))
    check(ARP(msdu[8:]).op == 2 and ARP(msdu[8:]).pdst == PEER_IP, "the reply: %r" % msdu)


def ns_frame(src=PEER_IP6, tgt=TARGET, slla=PEER):
    ns = IPv6(src=src, dst="ff02::1:ff00:1", hlim=255) / ICMPv6ND_NS(tgt=tgt)
    if slla:
        ns = ns / ICMPv6NDOptSrcLLAddr(lladdr=slla)
    return to_station(ns, a1="33:33:ff:00:00:01")


def case_ns(tool, tshark):
    """A solicitation for the target: an advertisement with a good ICMPv6 checksum, the target
    and its link-layer address option; a probe from ::, one without the source's link-layer
    address, or another target gets nothing."""
    s = station("ns", ARP_OFF | NS_OFF)
    s.rx(ns_frame(src="::"))
    s.rx(ns_frame(slla=None))
    s.rx(ns_frame(tgt="fe80::5"))
    s.rx(ns_frame())
    out = s.run()
    check(rx_results(out) == [(0, 0)] * 4, "no wake: %r" % out)
    check(out[-1] == "done tx=1", "one answer: %r" % out)
    rows = tshark_rows(tshark, s.pcap, ["icmpv6.type", "icmpv6.checksum.status",
                                        "icmpv6.nd.na.target_address", "icmpv6.opt.linkaddr",
                                        "ipv6.src", "ipv6.dst", "wlan.da"])
    check(rows == [["136", "1", TARGET, OWN, TARGET, PEER_IP6, PEER]], "tshark: %r" % rows)
    f = rdpcap(s.pcap)[0]
    na = f[ICMPv6ND_NA]
    check(na.tgt == TARGET and f[ICMPv6NDOptDstLLAddr].lladdr == OWN, "scapy: %r" % f)
    # Scapy's own checksum of the same advertisement
    cksum = na.cksum
    del na.cksum
    check(IPv6(bytes(f[IPv6]))[ICMPv6ND_NA].cksum == cksum, "ICMPv6 checksum")

    s = station("ns_tkip", ARP_OFF | NS_OFF, pairwise=TKIP)
    s.rx(ns_frame())
    out = s.run()
    check(rx_results(out) == [(0x0A, 1)] and out[-1] == "done tx=0", "TKIP: %r" % out)


def beacon(ssid=b"home", cap=0x0011, rsn=True, wpa=False):
    f = (Dot11(type=0, subtype=8, addr1="ff:ff:ff:ff:ff:ff", addr2=BSSID, addr3=BSSID)
         / Dot11Beacon(cap=cap))
    if ssid is not None:
        f = f / Dot11Elt(ID=0, info=ssid)
    if rsn:
        f = f / Dot11Elt(ID=48, info=bytes.fromhex("0100000fac040100000fac040100000fac020000"))
    if wpa:
        f = f / Dot11Elt(ID=221, info=bytes.fromhex("0050f20101000050f202"))
    return f


def case_beacons(tool, tshark):
    """The first beacon is the reference; a missing or changed SSID or another security kind
    wakes with 5."""
    rows = [
        ("the same", beacon(), 0),
        ("no SSID", beacon(ssid=None), 5),
        ("another SSID", beacon(ssid=b"hame"), 5),
        ("an SSID of 33 bytes", beacon(ssid=b"h" * 33), 5),
        ("privacy only", beacon(rsn=False), 5),
        ("RSN and WPA", beacon(wpa=True), 5),
        ("open", beacon(cap=0x0001, rsn=False), 5),
    ]
    bad = []
    for what, second, reason in rows:
        s = station("beacons", ARP_OFF)
        s.rx(beacon())
        s.rx(second)
        got = rx_results(s.run())
        if got != [(0, 0), (reason, 1 if reason else 0)]:
            bad.append("%s: %r" % (what, got))
    # both elements, then the WPA element dropped: 3 is not 4
    s = station("beacons", ARP_OFF)
    s.rx(beacon(wpa=True))
    s.rx(beacon())
    got = rx_results(s.run())
    if got != [(0, 0), (5, 1)]:
        bad.append("WPA dropped: %r" % got)
    check(not bad, "\n  ".join([""] + bad))


base_tool = None
CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    global base_tool
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        sys.exit("usage: wow_scapy_rx.py TOOL TSHARK CASE (cases: %s)" % ", ".join(CASES))
    tool, tshark, name = sys.argv[1:]
    base_tool = tool
    try:
        CASES[name](tool, tshark)
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        return 1
    print("ok %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
