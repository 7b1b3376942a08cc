#!/usr/bin/env python3
"""The crypto toolbox against python3-cryptography on random inputs.

The functions of the Bluetooth Core Specification (f4, f5, f6, g2, ah) are written out here
from AES-CMAC and AES-128 as the standard defines them, most significant byte first; the tool
takes and gives every SMP value least significant byte first, so each value is reversed on the
way. P-256 keys and shared secrets are checked against cryptography's own curve.

Usage: crypto_crosscheck.py PATH-TO-soc_crypto_tool
"""

import random
import subprocess
import sys

from cryptography.hazmat.primitives import cmac
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ROUNDS = 40
P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def aes(key, plain):
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(plain) + enc.finalize()


def aes_cmac(key, msg):
    c = cmac.CMAC(algorithms.AES(key))
    c.update(msg)
    return c.finalize()


def f4(u, v, x, z):
    return aes_cmac(x, u + v + z)


def f5(w, n1, n2, a1, a2):
    salt = bytes.fromhex("6C888391AAF5A53860370BDB5A6083BE")
    t = aes_cmac(salt, w)
    out = []
    for counter in (0, 1):
        out.append(aes_cmac(t, bytes([counter]) + b"btle" + n1 + n2 + a1 + a2 + b"\x01\x00"))
    return out


def f6(w, n1, n2, r, io_cap, a1, a2):
    return aes_cmac(w, n1 + n2 + r + io_cap + a1 + a2)


def g2(u, v, x, y):
    return int.from_bytes(aes_cmac(x, u + v + y)[-4:], "big")


def ah(k, r):
    return aes(k, bytes(13) + r)[-3:]


def rev(b):
    return b[::-1]


def lsb_hex(b):
    """A value written most significant byte first, as the tool wants it."""
    return rev(b).hex()


def point_lsb(x, y):
    return rev(x.to_bytes(32, "big")).hex() + rev(y.to_bytes(32, "big")).hex()


class Tool:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)

    def ask(self, *words):
        self.proc.stdin.write(" ".join(words) + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=30)


def main():
    tool = Tool(sys.argv[1])
    rnd = random.Random(20240531)
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append(f"{what}: tool {got}, expected {want}")

    def rb(n):
        return bytes(rnd.getrandbits(8) for _ in range(n))

    for i in range(ROUNDS):
        key, plain = rb(16), rb(16)
        check(f"aes #{i}", tool.ask("aes", key.hex(), plain.hex()), aes(key, plain).hex())

        u, v, x, y, z = rb(32), rb(32), rb(16), rb(16), rb(1)
        check(f"f4 #{i}", tool.ask("f4", lsb_hex(u), lsb_hex(v), lsb_hex(x), z.hex()),
              lsb_hex(f4(u, v, x, z)))
        check(f"g2 #{i}", tool.ask("g2", lsb_hex(u), lsb_hex(v), lsb_hex(x), lsb_hex(y)),
              "%08x" % g2(u, v, x, y))

        w, n1, n2, a1, a2 = rb(32), rb(16), rb(16), rb(7), rb(7)
        mac_key, ltk = f5(w, n1, n2, a1, a2)
        check(f"f5 #{i}", tool.ask("f5", *(lsb_hex(b) for b in (w, n1, n2, a1, a2))),
              lsb_hex(mac_key) + " " + lsb_hex(ltk))

        r, io_cap = rb(16), rb(3)
        check(f"f6 #{i}",
              tool.ask("f6", *(lsb_hex(b) for b in (mac_key, n1, n2, r, io_cap, a1, a2))),
              lsb_hex(f6(mac_key, n1, n2, r, io_cap, a1, a2)))

        irk, prand = rb(16), rb(3)
        check(f"ah #{i}", tool.ask("ah", lsb_hex(irk), lsb_hex(prand)), lsb_hex(ah(irk, prand)))

    for i in range(ROUNDS // 4):
        # a key pair of the tool from a private key in range: the public key is cryptography's
        d = rnd.randrange(1, P256_ORDER)
        answer = tool.ask("key", rev(d.to_bytes(32, "big")).hex()).split()
        ours = ec.derive_private_key(d, ec.SECP256R1())
        pub = ours.public_key().public_numbers()
        check(f"key #{i}", answer, [point_lsb(pub.x, pub.y), rev(d.to_bytes(32, "big")).hex()])
        check(f"valid #{i}", tool.ask("valid", point_lsb(pub.x, pub.y)), "1")
        check(f"off the curve #{i}", tool.ask("valid", point_lsb(pub.x, (pub.y + 1) % (2**256))),
              "0")

        # the shared secret with a peer of cryptography's, both ways round
        peer = ec.generate_private_key(ec.SECP256R1())
        peer_pub = peer.public_key().public_numbers()
        want = lsb_hex(peer.exchange(ec.ECDH(), ours.public_key()))
        check(f"dh #{i}", tool.ask("dh", point_lsb(peer_pub.x, peer_pub.y),
                                   rev(d.to_bytes(32, "big")).hex()), want)
        peer_d = peer.private_numbers().private_value
        check(f"dh of peer #{i}", tool.ask("dh", point_lsb(pub.x, pub.y),
                                           rev(peer_d.to_bytes(32, "big")).hex()), want)

    check("malformed request", tool.ask("f4", "00"), "error")
    rc = tool.close()
    if rc != 0:
        failures.append(f"tool exited with {rc}")
    for f in failures:
        print(f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
