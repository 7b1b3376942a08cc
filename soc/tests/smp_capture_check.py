#!/usr/bin/env python3
"""An LE Secure Connections pairing recomputed from its capture by python3-cryptography.

The capture (btsnoop, H4) is the host's of a pairing in which the host used the debug key pair
of the Bluetooth Core Specification. From the capture alone (the host's address in Read
BD_ADDR, the peer's and the roles in LE Connection Complete, the Pairing Request and Response,
both Public Keys, both Pairing Randoms and both DHKey Checks of channel 6) this recomputes the
DHKey with P-256, MacKey and the LTK with f5, and both DHKey checks with f6, and compares the
checks with those that crossed and the LTK with the one each side stored (given in hex, least
significant byte first, as SMP carries it).

Usage: smp_capture_check.py CAPTURE HOST-LTK PEER-LTK
"""

import os
import struct
import sys

from cryptography.hazmat.primitives.asymmetric import ec

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crypto_crosscheck import f5, f6, rev  # noqa: E402

DEBUG_PRIVATE = 0x3F49F6D4A3C55F3874C9B3E3D2103F504AFF607BEB40B7995899B8A6CD3C1ABD


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"btsnoop\0", "not a btsnoop file"
    at = 16
    while at + 24 <= len(data):
        orig, incl, flags, _drops, _stamp = struct.unpack(">IIIIq", data[at:at + 24])
        at += 24
        yield flags & 1, data[at:at + incl]
        at += incl


def main():
    capture, host_ltk, peer_ltk = sys.argv[1], sys.argv[2], sys.argv[3]
    own = peer = None
    role = peer_type = None
    smp = []  # (from_host, pdu)
    partial = {0: b"", 1: b""}
    for received, pkt in records(capture):
        if pkt[:1] == b"\x04" and len(pkt) >= 13 and pkt[1] == 0x0E and pkt[4:6] == b"\x09\x10":
            own = pkt[7:13]
        elif pkt[:1] == b"\x04" and len(pkt) >= 14 and pkt[1] == 0x3E and pkt[3] == 0x01:
            role, peer_type, peer = pkt[7], pkt[8], pkt[9:15]
        elif pkt[:1] == b"\x02" and len(pkt) >= 5:
            pb = (pkt[2] >> 4) & 3
            frag = pkt[5:]
            buf = frag if pb != 1 else partial[received] + frag
            partial[received] = buf
            if len(buf) >= 4 and len(buf) >= 4 + int.from_bytes(buf[:2], "little"):
                partial[received] = b""
                if int.from_bytes(buf[2:4], "little") == 6:
                    smp.append((not received, buf[4:]))
    assert own and peer and role is not None, "no address or connection in the capture"

    def pdus(op, from_host):
        return [p for h, p in smp if p[0] == op and h == from_host]

    central_is_host = role == 0
    preq = [p for _, p in smp if p[0] == 0x01][0]
    pres = [p for _, p in smp if p[0] == 0x02][0]
    host_pk, peer_pk = pdus(0x0C, True)[0][1:], pdus(0x0C, False)[0][1:]
    host_rand, peer_rand = pdus(0x04, True)[-1][1:], pdus(0x04, False)[-1][1:]
    host_check, peer_check = pdus(0x0D, True)[0][1:], pdus(0x0D, False)[0][1:]

    # the host's key is the debug key: its public key must be the one it sent
    private = ec.derive_private_key(DEBUG_PRIVATE, ec.SECP256R1())
    nums = private.public_key().public_numbers()
    assert rev(host_pk[:32]) == nums.x.to_bytes(32, "big"), "host public key is not the debug key"
    peer_pub = ec.EllipticCurvePublicNumbers(int.from_bytes(rev(peer_pk[:32]), "big"),
                                             int.from_bytes(rev(peer_pk[32:]), "big"),
                                             ec.SECP256R1()).public_key()
    dhkey = private.exchange(ec.ECDH(), peer_pub)  # most significant byte first

    # A and B: the initiator's and the responder's address, type byte first
    host_a = bytes([0]) + rev(own)
    peer_a = bytes([peer_type & 1]) + rev(peer)
    a, b = (host_a, peer_a) if central_is_host else (peer_a, host_a)
    na = rev(host_rand if central_is_host else peer_rand)
    nb = rev(peer_rand if central_is_host else host_rand)
    mackey, ltk = f5(dhkey, na, nb, a, b)
    io_a = bytes([preq[3], preq[2], preq[1]])
    io_b = bytes([pres[3], pres[2], pres[1]])
    ea = f6(mackey, na, nb, bytes(16), io_a, a, b)
    eb = f6(mackey, nb, na, bytes(16), io_b, b, a)
    checks = (host_check, peer_check) if central_is_host else (peer_check, host_check)
    failures = []
    if rev(checks[0]) != ea:
        failures.append("Ea differs")
    if rev(checks[1]) != eb:
        failures.append("Eb differs")
    for who, stored in (("host", host_ltk), ("peer", peer_ltk)):
        if rev(bytes.fromhex(stored)) != ltk:
            failures.append(f"{who} LTK {stored} is not {rev(ltk).hex()}")
    print("DHKey", rev(dhkey).hex(), "MacKey", rev(mackey).hex(), "LTK", rev(ltk).hex())
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
