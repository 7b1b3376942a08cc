#!/usr/bin/env python3
"""The security-engine self-tests' stored vectors, recomputed with independent peers.

The arrays of wlanfw_sectest.c are read from the source; every stored answer that depends on a
key is computed again: HMAC-SHA1 and HMAC-MD5 and AES-128 with the openssl command line, the
AES key unwrap, AES-CMAC and ARC4 (after the 256 discarded keystream bytes of IEEE 802.11
key-data encryption) with python3-cryptography, and the TKIP Michael MIC with Scapy. The inputs
are checked against their stated layout, so a byte transcribed wrongly fails here.

Usage: sectest_vectors.py PATH-TO-wlanfw_sectest.c
"""

import re
import subprocess
import sys

try:
    from cryptography.hazmat.primitives import cmac
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives.keywrap import aes_key_unwrap
except ImportError:
    sys.exit("sectest_vectors: python3-cryptography is missing")
try:
    from scapy.modules.krack.crypto import michael
except ImportError:
    sys.exit("sectest_vectors: Scapy (python3-scapy) is missing")

failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: %s, expected %s" % (what, got.hex() if isinstance(got, bytes) else got,
                                                 want.hex() if isinstance(want, bytes) else want))


def arrays(path):
    text = open(path).read()
    out = {}
    for m in re.finditer(r"uint8_t\s+(\w+)\[(\d+)\]\s*=\s*\{([^}]*)\}", text):
        values = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{2})", m.group(3))]
        size = int(m.group(2))
        out[m.group(1)] = bytes(values) + bytes(size - len(values))
    return out


def openssl(args, data):
    try:
        r = subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True)
    except FileNotFoundError:
        sys.exit("sectest_vectors: the openssl command line is missing")
    return r.stdout


def openssl_hmac(digest, key, data):
    out = openssl(["dgst", "-" + digest, "-mac", "HMAC", "-macopt", "hexkey:" + key.hex()], data)
    return bytes.fromhex(out.decode().split("= ")[-1].strip())


def openssl_aes(decrypt, key, block):
    return openssl(["enc", "-aes-128-ecb", "-nopad", "-d" if decrypt else "-e", "-K", key.hex()],
                   block)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    v = arrays(sys.argv[1])
    zeros16 = bytes(16)

    # the EAPOL-Key frame and its MIC under the KCK
    frame = v["pframe_HMAC_SHA"]
    want_frame = bytearray(128)
    want_frame[0:9] = bytes([1, 3, 0, 95, 2, 0x03, 0x0A, 0, 0])
    want_frame[9:17] = (2).to_bytes(8, "big")
    check("pframe_HMAC_SHA", frame, bytes(want_frame))
    check("kck_HMAC_SHA", v["kck_HMAC_SHA"], bytes.fromhex("c3f05a9127e84db60e5c7a2f94b1d836"))
    check("hash_HMAC_SHA", v["hash_HMAC_SHA"], openssl_hmac("sha1", v["kck_HMAC_SHA"], frame[:99]))

    # the key unwrap: the RFC 3394 initial value, then the GTK key data encapsulation
    kek = v["kek_AES_UNWRAP"]
    check("kek_AES_UNWRAP", kek, bytes.fromhex("a94d1e7c0b3f5826d7e2c4098b6a15f3"))
    gtk = v["gtk_data_AES_UNWRAP"]
    check("gtk_data_AES_UNWRAP initial value", gtk[:8], b"\xa6" * 8)
    check("gtk_data_AES_UNWRAP encapsulation", gtk[8:14], bytes([0xDD, 0x16, 0x00, 0x0F, 0xAC, 1]))
    try:
        check("key_data_AES_UNWRAP", aes_key_unwrap(kek, v["key_data_AES_UNWRAP"]), gtk[8:])
    except Exception as e:  # an integrity failure of the unwrap
        failures.append("key_data_AES_UNWRAP does not unwrap under the KEK: %s" % e)

    # AES-128: FIPS-197 Appendix B, and the decryption pair
    check("EncInitialKey", v["EncInitialKey"],
          bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c") + zeros16)
    check("EncInputMessage", v["EncInputMessage"],
          bytes.fromhex("3243f6a8885a308d313198a2e0370734") + zeros16)
    check("EncOutputMessage", v["EncOutputMessage"],
          openssl_aes(False, v["EncInitialKey"][:16], v["EncInputMessage"][:16]) + zeros16)
    check("DecInitialKey", v["DecInitialKey"],
          bytes.fromhex("5d27b8c4e19f306a7c42d95e0b8a613f") + zeros16)
    check("DecInputMessage padding", v["DecInputMessage"][16:], zeros16)
    check("DecOutputMessage", v["DecOutputMessage"],
          openssl_aes(True, v["DecInitialKey"][:16], v["DecInputMessage"][:16]) + zeros16)

    # HMAC-MD5: RFC 2202 test case 3
    check("pframe_HMAC_MD5", v["pframe_HMAC_MD5"], b"\xdd" * 50)
    check("kck_HMAC_MD5", v["kck_HMAC_MD5"], b"\xaa" * 16)
    check("MD5_MIC", v["MD5_MIC"], bytes.fromhex("56be34521d144c88dbb8c733f0e8b3f6"))
    check("MD5_MIC (openssl)", v["MD5_MIC"],
          openssl_hmac("md5", v["kck_HMAC_MD5"], v["pframe_HMAC_MD5"]))

    # the Michael MIC over the header (DA, SA, priority 0, three zero bytes) and the message
    msg = bytearray(bytes.fromhex("AAAA03000000888E0101000000000000") * 8)
    msg[0] = 0x9A
    check("message_tkip_mic", v["message_tkip_mic"], bytes(msg))
    check("rx_mic_key_tkip_mic", v["rx_mic_key_tkip_mic"], bytes.fromhex("9e7d5c3b1a08f6e4"))
    header = bytes.fromhex("012233445566" "010203040506") + bytes(4)
    check("k_michael_header", v["k_michael_header"], header)
    check("result_tkip_mic", v["result_tkip_mic"],
          michael(v["rx_mic_key_tkip_mic"], header + v["message_tkip_mic"]))

    # RC4 with the EAPOL-Key IV and the KEK as key, the first 256 keystream bytes discarded
    ek = v["ek_RC4"]
    check("ek_RC4", ek, bytes.fromhex(
        "3b8e5d0a7f21c946e08d5b3a9c7f1e42d6b0a8c53e9f7124b5d8e06a3c1f9b47"))
    rc4 = Cipher(algorithms.ARC4(ek), mode=None).decryptor()
    rc4.update(bytes(256))
    check("hexdump_RC4", v["hexdump_RC4"], rc4.update(v["gtk_RC4"]))

    # BIP: the deauthentication frame with its management MIC element, AES-CMAC under the IGTK
    plain = (bytes([0xC0, 0x00]) + b"\xff" * 6 + bytes.fromhex("020000000000") * 2 +
             bytes([2, 0]) + bytes([76, 16, 4, 0, 4, 0, 0, 0, 0, 0]) + bytes(8))
    check("PlainText", v["PlainText"], plain)
    check("iGTK", v["iGTK"], bytes.fromhex("b5e20c8d7a4f9136e2c8051d7f3ba964"))
    mac = cmac.CMAC(algorithms.AES(v["iGTK"]))
    mac.update(v["PlainText"])
    check("AesCmac", v["AesCmac"], mac.finalize()[:8])

    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("sectest_vectors: %d stored vectors agree with openssl, cryptography and Scapy" % len(v))


if __name__ == "__main__":
    main()
