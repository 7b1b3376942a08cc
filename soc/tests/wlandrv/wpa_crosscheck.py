#!/usr/bin/env python3
"""The WLAN driver's security pieces against python3-cryptography and the openssl command line.

CCMP: the nonce and the AAD are built here from the IEEE 802.11 rules (IEEE Std 802.11-2016,
12.5.3.3.3 and 12.5.3.3.4) for random frames (QoS and not, four addresses, management frames),
encrypted by cryptography's AESCCM with an 8-byte tag, and compared with the tool's
encapsulation; cryptography's output is then decapsulated by the tool, and once more with a
byte altered. The key wrap is checked against cryptography's aes_key_wrap, the PMKID against
hmac with SHA-384, the PTK and GTK against the PRFs written out here (the HMAC-SHA-1 PRF of
12.7.1.2 and the KDF of 12.7.1.7.2), the encrypted address against "openssl enc
-id-aes128-wrap".

Usage: wpa_crosscheck.py PATH-TO-wlandrv_crypto_tool [OPENSSL]
"""

import hashlib
import hmac
import random
import subprocess
import sys

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives.ciphers.aead import AESCCM
    from cryptography.hazmat.primitives.keywrap import aes_key_wrap
except ImportError:
    print("FAIL: the peer python3-cryptography is missing (scripts/setup installs it)")
    sys.exit(1)

FRAMES = 200
PAYLOADS = [0, 1, 13, 16, 1500]
AKM_PSK, AKM_PSK_SHA256, AKM_SAE, AKM_SUITEB_192 = 0x2, 0x20, 0x400, 0x20000


class Tool:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)

    def ask(self, *words):
        line = " ".join(w.hex() if isinstance(w, bytes) and w else "-" if isinstance(w, bytes)
                        else str(w) for w in words)
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return self.p.stdout.readline().split()

    def close(self):
        self.p.stdin.close()
        return self.p.wait(timeout=30)


def aes_block(key, block):
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(block) + enc.finalize()


def prf_sha1(key, label, data, n):
    out = b""
    i = 0
    while len(out) < n:
        out += hmac.new(key, label + b"\x00" + data + bytes([i]), hashlib.sha1).digest()
        i += 1
    return out[:n]


def kdf(hash_name, key, label, data, n):
    out = b""
    i = 1
    bits = (n * 8).to_bytes(2, "little")
    while len(out) < n:
        out += hmac.new(key, i.to_bytes(2, "little") + label + data + bits, hash_name).digest()
        i += 1
    return out[:n]


def random_frame(rng, index):
    """(buffer header, hdrlen handed to the routines, fc0, TID or None, management, four)"""
    kind = index % 5
    mgmt = kind == 4
    four = kind in (2, 3)
    qos = kind in (1, 3)
    if mgmt:
        fc0 = rng.choice([0xD0, 0xC0, 0xA0])
        fc1 = 0x40 | (rng.getrandbits(8) & 0x38)
    else:
        fc0 = 0x88 if qos else 0x08
        ds = 0x03 if four else rng.choice([0x01, 0x02])
        fc1 = 0x40 | ds | (rng.getrandbits(8) & 0x38)
    hdr = bytes([fc0, fc1]) + rng.randbytes(2) + rng.randbytes(18) + rng.randbytes(2)
    if four:
        hdr += rng.randbytes(6)
    base = len(hdr)
    tid = None
    if qos:
        qc = rng.randbytes(2)
        hdr += qc
        tid = qc[0] & 0x0F
    return hdr, base, fc0, tid, mgmt, four


def nonce_and_aad(hdr, tid, mgmt, four, pn):
    fc0, fc1 = hdr[0], hdr[1]
    flags = (tid if tid is not None else 0) | (0x10 if mgmt else 0)
    nonce = bytes([flags]) + hdr[10:16] + pn.to_bytes(6, "big")
    aad = bytes([fc0 if mgmt else fc0 & 0x8F, (fc1 & 0xC7) | 0x40])
    aad += hdr[4:22] + bytes([hdr[22] & 0x0F, 0])
    if four:
        aad += hdr[24:30]
    if tid is not None:
        aad += bytes([tid, 0])
    return nonce, aad


def ccmp_header(pn, keyid):
    p = pn.to_bytes(6, "little")
    return bytes([p[0], p[1], 0, 0x20 | (keyid << 6)]) + p[2:6]


def check_ccmp(tool, rng, fail):
    kinds = {}
    for i in range(FRAMES):
        tk = rng.randbytes(16)
        hdr, base, fc0, tid, mgmt, four = random_frame(rng, i)
        plen = PAYLOADS[i % len(PAYLOADS)] if i < 50 else rng.randrange(0, 301)
        payload = rng.randbytes(plen)
        pn = rng.getrandbits(48)
        ch = ccmp_header(pn, rng.randrange(4))
        nonce, aad = nonce_and_aad(hdr, tid, mgmt, four, pn)
        ct = AESCCM(tk, tag_length=8).encrypt(nonce, payload, aad)
        expect = hdr + ch + ct
        what = "frame %d (fc0 %02x, hdrlen %d, %d bytes)" % (i, fc0, len(hdr), plen)
        kinds[(fc0 & 0x8C, four)] = kinds.get((fc0 & 0x8C, four), 0) + 1

        r = tool.ask("enc", base, fc0, plen, tk, hdr + ch + payload)
        if len(r) != 2 or bytes.fromhex(r[0]) != expect:
            fail("CCMP encapsulation of %s differs from AESCCM" % what)
            continue
        s0 = aes_block(tk, b"\x01" + nonce + b"\x00\x00")
        mic = bytes(a ^ b for a, b in zip(bytes.fromhex(r[1]), s0[:8]))
        if mic != ct[-8:]:
            fail("CCMP MIC of %s is not the tag under counter 0" % what)

        r = tool.ask("dec", base, fc0, plen + 8, tk, expect)
        if len(r) != 3 or r[0] != "1" or bytes.fromhex(r[1])[len(hdr) + 8:][:plen] != payload:
            fail("CCMP decapsulation of AESCCM's %s failed" % what)
        bad = bytearray(expect)
        bad[len(hdr) + 8 + rng.randrange(plen + 8)] ^= 1 << rng.randrange(8)
        r = tool.ask("dec", base, fc0, plen + 8, tk, bytes(bad))
        if len(r) != 3 or r[0] != "0":
            fail("CCMP decapsulation accepted an altered %s" % what)
    if len(kinds) < 5:
        fail("the random frames missed a kind: %s" % kinds)


def check_wrap(tool, rng, fail):
    for i in range(60):
        kek = rng.randbytes(rng.choice([16, 24, 32]))
        plain = rng.randbytes(8 * rng.randrange(2, 43))
        expect = aes_key_wrap(kek, plain)
        r = tool.ask("wrap", kek, plain)
        if r != [expect.hex()]:
            fail("key wrap %d (%d-byte KEK, %d bytes) differs from aes_key_wrap"
                 % (i, len(kek), len(plain)))
        r = tool.ask("unwrap", kek, expect)
        if r != [(b"\xa6" * 8 + plain).hex()]:
            fail("key unwrap %d of aes_key_wrap's output failed" % i)


def check_keys(tool, rng, fail):
    for i in range(40):
        pmk = rng.randbytes(32)
        pmk48 = rng.randbytes(48)
        a1, a2 = rng.randbytes(6), rng.randbytes(6)
        n1, n2 = rng.randbytes(32), rng.randbytes(32)
        data = min(a1, a2) + max(a1, a2) + min(n1, n2) + max(n1, n2)
        label = b"Pairwise key expansion"
        rows = [
            (AKM_PSK, pmk, 48, prf_sha1(pmk, label, data, 48)),
            (AKM_PSK, pmk, 64, prf_sha1(pmk, label, data, 64)),
            (AKM_PSK, pmk, 80, prf_sha1(pmk, label, data, 80)),
            (AKM_PSK_SHA256, pmk, 48, kdf("sha256", pmk, label, data, 48)),
            (AKM_SAE, pmk, 48, kdf("sha256", pmk, label, data, 48)),
            (AKM_SUITEB_192, pmk48, 88, kdf("sha384", pmk48, label, data, 88)),
        ]
        for akm, key, n, expect in rows:
            if tool.ask("ptk", akm, a1, a2, n1, n2, key, n) != [expect.hex()]:
                fail("PTK %d of AKM 0x%x (%d bytes) differs from the PRF" % (i, akm, n))
        gnonce = rng.randbytes(32)
        for n in (16, 32):
            expect = prf_sha1(pmk, b"Group key expansion", a1 + gnonce, n)
            if tool.ask("gtk", AKM_PSK, a1, gnonce, pmk, n) != [expect.hex()]:
                fail("GTK %d (%d bytes) differs from the PRF" % (i, n))
        expect = hmac.new(pmk48, b"PMK Name" + a1 + a2, hashlib.sha384).digest()[:16]
        if tool.ask("pmkid", AKM_SUITEB_192, a1, a2, pmk48, 16) != [expect.hex()]:
            fail("PMKID %d differs from HMAC-SHA-384" % i)
        for op, name in (("prf256", "sha256"), ("prf384", "sha384")):
            n = rng.randrange(1, 120)
            lab = b"label %d" % i
            if tool.ask(op, pmk, lab, data, n) != [kdf(name, pmk, lab, data, n).hex()]:
                fail("%s %d (%d bytes) differs from the KDF" % (op, i, n))


def openssl_wrap(openssl, kek, block):
    r = subprocess.run([openssl, "enc", "-id-aes128-wrap", "-iv", "A6A6A6A6A6A6A6A6", "-K",
                        kek.hex()], input=block, capture_output=True, timeout=30)
    if r.returncode != 0 or len(r.stdout) != 24:
        raise RuntimeError("the peer openssl gave no key wrap: %s" % r.stderr)
    return r.stdout


def pad16(data):
    copies = 16 // len(data)
    rest = 16 - copies * len(data)
    return data * copies + data[len(data) - rest:]


def check_macenc(tool, rng, openssl, fail):
    for n in (16, 17, 32, 40):
        for _ in range(3):
            key = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz0123456789 !") for _ in range(n))
            mac = rng.randbytes(6)
            block = pad16(mac)
            left, pos = n, 0
            while left >= 17:
                block = openssl_wrap(openssl, key[pos:pos + 16], block)[8:]
                pos += 16
                left -= 16
            expect = openssl_wrap(openssl, pad16(key[pos:]), block)[8:]
            if tool.ask("macenc", key, mac) != [expect.hex()]:
                fail("encrypted address under a %d-character key differs from openssl" % n)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    openssl = sys.argv[2] if len(sys.argv) > 2 else "openssl"
    rng = random.Random(0x5EC)
    tool = Tool(sys.argv[1])
    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL:", text)

    try:
        check_ccmp(tool, rng, fail)
        check_wrap(tool, rng, fail)
        check_keys(tool, rng, fail)
        check_macenc(tool, rng, openssl, fail)
    except (FileNotFoundError, RuntimeError) as e:
        fail("peer: %s" % e)
    if tool.close() != 0:
        fail("the tool did not end cleanly")
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
