#!/usr/bin/env python3
"""tshark's own decryption of a WPA2-PSK link made with the WLAN driver's security pieces.

The capture (LINKTYPE_IEEE802_11) holds a beacon, the 4-way handshake and then protected data
frames. The EAPOL-Key frames are built by scapy (python3-scapy); their MICs are made here with
the KCK of the driver's CalcPTK, and message 3 carries a GTK wrapped by the driver's AES_WRAP
under its KEK. The data frames (QoS and not, both directions, and group-addressed ones under
the GTK) are encrypted by the driver's CCMP encapsulation. tshark, given only the pass-phrase
and the SSID ("wpa-pwd"), must show the four handshake messages, derive the same PMK, KCK, KEK,
TK and GTK, and decrypt every data frame to the UDP payload sent, with no malformed or error
item; a second capture of the data frames alone must decrypt with the TK as a "tk" key.

Key values are compared here and never printed. The pass-phrase is this test's own.

Usage: wpa_tshark.py PATH-TO-wlandrv_crypto_tool [TSHARK] [OPENSSL]
"""

import hashlib
import hmac
import os
import random
import shutil
import struct
import subprocess
import sys

try:
    from scapy.contrib.wpa_eapol import WPA_key
    from scapy.layers.dot11 import (AKMSuite, Dot11, Dot11Beacon, Dot11Elt, Dot11EltRSN,
                                    Dot11QoS, RSNCipherSuite)
    from scapy.layers.eap import EAPOL
    from scapy.layers.inet import IP, UDP
    from scapy.layers.l2 import LLC, SNAP
    from scapy.packet import Raw
except ImportError:
    print("FAIL: the peer python3-scapy is missing (scripts/setup installs it)")
    sys.exit(1)

SSID = "zor-wsec-lab"
PASSPHRASE = "tshark checks our keys"
AP = bytes.fromhex("020000a0a0a1")
STA = bytes.fromhex("020000b0b0b1")
BROADCAST = b"\xff" * 6
AKM_PSK = 0x2
KEY_INFO_M1, KEY_INFO_M2, KEY_INFO_M3, KEY_INFO_M4 = 0x008A, 0x010A, 0x13CA, 0x030A


class Tool:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)

    def ask(self, *words):
        line = " ".join((w.hex() or "-") if isinstance(w, bytes) else str(w) for w in words)
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return self.p.stdout.readline().split()

    def close(self):
        self.p.stdin.close()
        return self.p.wait(timeout=30)


def mac(b):
    return ":".join("%02x" % x for x in b)


def pbkdf2_psk(openssl):
    r = subprocess.run([openssl, "kdf", "-keylen", "32", "-kdfopt", "digest:SHA1", "-kdfopt",
                        "pass:" + PASSPHRASE, "-kdfopt", "salt:" + SSID, "-kdfopt",
                        "iter:4096", "PBKDF2"], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("the peer openssl kdf failed")
    return bytes.fromhex(r.stdout.strip().replace(":", ""))


def rsn_element():
    return bytes(Dot11EltRSN(akm_suites=[AKMSuite(suite=2)], mfp_capable=0, mfp_required=0,
                             pmkids=None, group_management_cipher_suite=None))


def eapol_frame(to_ap, key_info, replay, nonce, kck=None, key_data=b""):
    key = WPA_key(descriptor_type=2, key_info=key_info, len=16,
                  replay_counter=replay.to_bytes(8, "big"), nonce=nonce,
                  wpa_key_length=len(key_data), wpa_key=key_data)
    body = bytearray(bytes(EAPOL(version=2, type=3) / key))
    if kck is not None:
        mic = hmac.new(kck, bytes(body), hashlib.sha1).digest()[:16]
        body[81:97] = mic
    if to_ap:
        hdr = Dot11(type=2, subtype=0, FCfield="to-DS", addr1=mac(AP), addr2=mac(STA),
                    addr3=mac(AP), SC=replay << 4)
    else:
        hdr = Dot11(type=2, subtype=0, FCfield="from-DS", addr1=mac(STA), addr2=mac(AP),
                    addr3=mac(AP), SC=replay << 4)
    return bytes(hdr / LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0, code=0x888E)) + bytes(body)


def ccmp_header(pn, keyid):
    p = pn.to_bytes(6, "little")
    return bytes([p[0], p[1], 0, 0x20 | (keyid << 6)]) + p[2:6]


def data_frames(tool, tk, gtk, rng):
    """(frames, payloads): protected data frames and the UDP payload each carries."""
    frames, payloads = [], []
    pn = {"ap": 1, "sta": 1, "group": 1}
    for i in range(12):
        kind = ["down", "up", "down-qos", "up-qos", "group", "down"][i % 6]
        payload = rng.randbytes([0, 1, 13, 16, 200, 1400][i % 6]) + b"zor%02d" % i
        fc = "protected+" + ("to-DS" if kind.startswith("up") else "from-DS")
        # flags the AAD masks out: power management, more data, retry
        fc += ["", "+pw-mgt", "+MD", "+retry"][i % 4]
        if kind.startswith("up"):
            a1, a2, a3, src, dst, who = AP, STA, AP, "10.9.0.2", "10.9.0.1", "sta"
        elif kind == "group":
            a1, a2, a3, src, dst, who = BROADCAST, AP, AP, "10.9.0.1", "10.9.0.255", "group"
        else:
            a1, a2, a3, src, dst, who = STA, AP, AP, "10.9.0.1", "10.9.0.2", "ap"
        qos = kind.endswith("qos")
        hdr = Dot11(type=2, subtype=8 if qos else 0, FCfield=fc, addr1=mac(a1), addr2=mac(a2),
                    addr3=mac(a3), SC=(100 + i) << 4)
        if qos:
            hdr = hdr / Dot11QoS(TID=rng.randrange(8))
        hdr = bytes(hdr)
        body = bytes(LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0, code=0x0800) /
                     IP(src=src, dst=dst, ttl=64) / UDP(sport=40000 + i, dport=41000 + i) /
                     Raw(payload))
        key, keyid = (gtk, 1) if who == "group" else (tk, 0)
        frame = hdr + ccmp_header(pn[who], keyid) + body
        pn[who] += 1
        r = tool.ask("enc", 24, hdr[0], len(body), key, frame)
        if len(r) != 2:
            raise RuntimeError("the tool refused a data frame")
        frames.append(bytes.fromhex(r[0]))
        payloads.append(payload)
    return frames, payloads


def write_pcap(path, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 105))
        for i, fr in enumerate(frames):
            f.write(struct.pack("<IIII", 1700000000 + i, 0, len(fr), len(fr)))
            f.write(fr)


def tshark(exe, pcap, key_type, key, fields, display=None):
    args = [exe, "-n", "-r", pcap, "-o", "wlan.enable_decryption:TRUE", "-o",
            'uat:80211_keys:"%s","%s"' % (key_type, key), "-T", "fields", "-E", "separator=|",
            "-E", "occurrence=a", "-E", "aggregator=,"]
    if display:
        args += ["-Y", display]
    for f in fields:
        args += ["-e", f]
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("tshark failed: %s" % r.stderr.strip())
    return [line.split("|") for line in r.stdout.splitlines()]


def check_decrypted(exe, pcap, key_type, key, first, payloads, fail, what):
    rows = tshark(exe, pcap, key_type, key, ["frame.number", "udp.srcport", "data.data"],
                  "udp")
    got = {int(r[0]): r[2] for r in rows}
    for i, payload in enumerate(payloads):
        number = first + i
        if number not in got:
            fail("%s: data frame %d was not decrypted" % (what, number))
        elif got[number].replace(":", "") != payload.hex():
            fail("%s: data frame %d decrypted to another payload" % (what, number))
    bad = tshark(exe, pcap, key_type, key, ["frame.number", "_ws.expert.message"],
                 '_ws.malformed || _ws.expert.severity == "Error"')
    for r in bad:
        fail("%s: frame %s has a malformed or error item: %s" % (what, r[0], r[1]))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    exe = sys.argv[2] if len(sys.argv) > 2 else (shutil.which("tshark") or "tshark")
    openssl = sys.argv[3] if len(sys.argv) > 3 else "openssl"
    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL:", text)

    if not shutil.which(exe):
        fail("the peer tshark is missing (scripts/setup installs Debian's tshark)")
        return 1
    rng = random.Random(0x7A5)
    tool = Tool(sys.argv[1])
    try:
        pmk = pbkdf2_psk(openssl)
        anonce, snonce = rng.randbytes(32), rng.randbytes(32)
        r = tool.ask("ptk", AKM_PSK, AP, STA, anonce, snonce, pmk, 48)
        ptk = bytes.fromhex(r[0])
        kck, kek, tk = ptk[0:16], ptk[16:32], ptk[32:48]
        gtk = bytes.fromhex(tool.ask("gtk", AKM_PSK, AP, rng.randbytes(32), rng.randbytes(32),
                                     16)[0])
        # message 3's key data: the RSN element, the GTK KDE (key id 1), padding to 8 bytes
        kde = bytes([0xDD, 22, 0x00, 0x0F, 0xAC, 0x01, 0x01, 0x00]) + gtk
        key_data = rsn_element() + kde
        key_data += b"\xdd" + bytes((8 - (len(key_data) + 1) % 8) % 8) if len(key_data) % 8 else b""
        wrapped = tool.ask("wrap", kek, key_data)
        if len(wrapped) != 1 or wrapped[0] == "fail":
            raise RuntimeError("the tool refused to wrap the GTK")
        beacon = bytes(Dot11(type=0, subtype=8, addr1=mac(BROADCAST), addr2=mac(AP),
                             addr3=mac(AP)) / Dot11Beacon(cap="ESS+privacy") /
                       Dot11Elt(ID="SSID", info=SSID.encode()) /
                       Dot11Elt(ID="Rates", info=b"\x82\x84\x8b\x96") /
                       Dot11Elt(ID="DSset", info=b"\x06")) + rsn_element()
        handshake = [
            eapol_frame(False, KEY_INFO_M1, 1, anonce),
            eapol_frame(True, KEY_INFO_M2, 1, snonce, kck, rsn_element()),
            eapol_frame(False, KEY_INFO_M3, 2, anonce, kck, bytes.fromhex(wrapped[0])),
            eapol_frame(True, KEY_INFO_M4, 2, bytes(32), kck),
        ]
        frames, payloads = data_frames(tool, tk, gtk, rng)
        full = "wpa_tshark_handshake.pcap"
        write_pcap(full, [beacon] + handshake + frames)
        pwd = "%s:%s" % (PASSPHRASE, SSID)

        rows = tshark(exe, full, "wpa-pwd", pwd,
                      ["frame.number", "wlan_rsna_eapol.keydes.msgnr"], "eapol")
        msgs = [r[1] for r in rows]
        if msgs != ["1", "2", "3", "4"]:
            fail("tshark shows the handshake messages as %s" % msgs)
        # the derived keys, on whichever frames tshark shows them
        rows = tshark(exe, full, "wpa-pwd", pwd,
                      ["wlan.analysis.pmk", "wlan.analysis.kck", "wlan.analysis.kek",
                       "wlan.analysis.tk", "wlan.analysis.gtk"])
        derived = {}
        for r in rows:
            for name, value in zip(["pmk", "kck", "kek", "tk", "gtk"], r):
                for v in filter(None, value.split(",")):
                    derived.setdefault(name, set()).add(v.replace(":", "").lower())
        ours = {"pmk": pmk, "kck": kck, "kek": kek, "tk": tk, "gtk": gtk}
        for name, value in ours.items():
            if derived.get(name) != {value.hex()}:
                fail("tshark's %s is not ours (it derived %d value(s))"
                     % (name.upper(), len(derived.get(name, ()))))
        check_decrypted(exe, full, "wpa-pwd", pwd, 1 + len(handshake) + 1, payloads, fail,
                        "wpa-pwd")

        # the unicast frames alone, decrypted with our TK
        unicast = [(f, p) for f, p in zip(frames, payloads) if f[4:10] != BROADCAST]
        alone = "wpa_tshark_tk.pcap"
        write_pcap(alone, [f for f, _ in unicast])
        check_decrypted(exe, alone, "tk", tk.hex(), 1, [p for _, p in unicast], fail, "tk")
    except (RuntimeError, IndexError, ValueError, subprocess.TimeoutExpired) as e:
        fail("%s" % e)
    if tool.close() != 0:
        fail("the tool did not end cleanly")
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
