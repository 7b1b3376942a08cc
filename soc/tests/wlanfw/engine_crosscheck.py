#!/usr/bin/env python3
"""The security engine stand-in against python3-cryptography and Scapy on random inputs.

HMAC-SHA1, HMAC-MD5, AES-128 (one block each way), the AES key unwrap of data wrapped by
cryptography's key wrap (the engine gives the initial value, then the key data), AES-CMAC, ARC4
after the 256 discarded keystream bytes, and the TKIP Michael MIC over header and message.

Usage: engine_crosscheck.py PATH-TO-wlanfw_engine_tool
"""

import random
import subprocess
import sys

try:
    from cryptography.hazmat.primitives import cmac, hashes, hmac
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives.keywrap import aes_key_wrap
except ImportError:
    sys.exit("engine_crosscheck: python3-cryptography is missing")
try:
    from scapy.modules.krack.crypto import michael
except ImportError:
    sys.exit("engine_crosscheck: Scapy (python3-scapy) is missing")

ROUNDS = 40


def rnd(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def cases(rng):
    for _ in range(ROUNDS):
        key, msg = rnd(rng, rng.randrange(1, 65)), rnd(rng, rng.randrange(0, 200))
        h = hmac.HMAC(key, hashes.SHA1())
        h.update(msg)
        yield "sha1", key, msg, 20, h.finalize()
        h = hmac.HMAC(key, hashes.MD5())
        h.update(msg)
        yield "md5", key, msg, 16, h.finalize()
        k16, block = rnd(rng, 16), rnd(rng, 16)
        enc = Cipher(algorithms.AES(k16), modes.ECB()).encryptor()
        yield "aesenc", k16, block, 16, enc.update(block) + enc.finalize()
        dec = Cipher(algorithms.AES(k16), modes.ECB()).decryptor()
        yield "aesdec", k16, block, 16, dec.update(block) + dec.finalize()
        plain = rnd(rng, 8 * rng.randrange(2, 6))
        wrapped = aes_key_wrap(k16, plain)
        yield "unwrap", k16, wrapped, len(wrapped), b"\xa6" * 8 + plain
        c = cmac.CMAC(algorithms.AES(k16))
        c.update(msg)
        yield "cmac", k16, msg, 16, c.finalize()
        rc4key = rnd(rng, rng.choice([5, 7, 8, 10, 16, 20, 24, 32]))  # the sizes cryptography takes
        data = rnd(rng, rng.randrange(1, 64))
        stream = Cipher(algorithms.ARC4(rc4key), mode=None).encryptor()
        stream.update(bytes(256))
        yield "rc4", rc4key, data, len(data), stream.update(data)
        mic_key, header = rnd(rng, 8), rnd(rng, 13) + bytes(3)
        yield "tkip", mic_key, header + msg, 8, michael(mic_key, header + msg)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rng = random.Random(7362)
    todo = list(cases(rng))
    lines = "".join("%s %s %s %d\n" % (op, k.hex() or "-", m.hex() or "-", n)
                    for op, k, m, n, _ in todo)
    out = subprocess.run([sys.argv[1]], input=lines.encode(), capture_output=True, check=True)
    got = out.stdout.decode().split("\n")
    bad = 0
    for i, (op, k, m, n, want) in enumerate(todo):
        if i >= len(got) or got[i] != want.hex():
            bad += 1
            print("%s key %s msg %s: engine %s, expected %s" %
                  (op, k.hex(), m.hex(), got[i] if i < len(got) else "(nothing)", want.hex()))
    if bad:
        sys.exit(1)
    print("engine_crosscheck: %d operations agree" % len(todo))


if __name__ == "__main__":
    main()
