#!/usr/bin/env python3
"""Imgseal against the programs that do the same work on the same file (run by hand, never as a test).

    bench_imgseal.py IMGSEAL [--size-mb 16] [--runs 11] [--dir DIR]

Each round runs a command and its peer back to back (the order alternating from round to round);
the figures are the medians over the rounds of each time and of each round's ratio
time(Imgseal) / time(peer), so that a slow moment of a shared machine falls on both sides.

  mive   vs  openssl enc -aes-128-ctr           the same AES-128-CTR stream; target 1.10x
  rdp    vs  openssl enc -aes-128-ecb -nopad    the same ECB blocks (rdp adds its check word);
                                                target 1.10x
  crc    vs  cksum                              the same CRC-32 polynomial over the same bytes
                                                (cksum also feeds the length); target 2.00x
  sboot  vs  2 x openssl dgst -sha512 + cp      Ed25519 hashes the message twice with SHA-512 and
                                                sboot writes the signed image; target 1.10x. Its
                                                SHA-512 is mbed TLS's, which bounds it.

A figure above its target is marked MISS.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

KEY = "000102030405060708090a0b0c0d0e0f"
IV = "f0e1d2c3b4a5968778695a4b3c2d1e0f"
ADDR = 0x08000000
SK = ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")
LOAD = 0x10000000


LIMIT_S = 600  # a command still running after this long is killed


def timed(cmds, cwd):
    """Wall time of running the commands one after the other.

    The wait is a blocking waitpid: a wait with a time-out polls with growing sleeps and would add
    up to half its elapsed time to a short command. A timer kills a command that hangs instead.
    """
    t0 = time.perf_counter()
    for cmd in cmds:
        p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL)
        watchdog = threading.Timer(LIMIT_S, p.kill)
        watchdog.start()
        try:
            rc = p.wait()
        finally:
            watchdog.cancel()
        if rc != 0:
            sys.exit(f"{' '.join(cmd)} failed with status {rc}")
    return time.perf_counter() - t0


def paired(ours, peer, runs, cwd):
    """Median time of ours, of peer, and median of the per-round ratios."""
    timed(ours, cwd)  # warm the page cache and the libraries
    timed(peer, cwd)
    t_ours, t_peer, ratios = [], [], []
    for r in range(runs):
        if r % 2 == 0:
            a = timed(ours, cwd)
            b = timed(peer, cwd)
        else:
            b = timed(peer, cwd)
            a = timed(ours, cwd)
        t_ours.append(a)
        t_peer.append(b)
        ratios.append(a / b)
    return statistics.median(t_ours), statistics.median(t_peer), statistics.median(ratios)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("imgseal")
    ap.add_argument("--size-mb", type=int, default=16)
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--dir", default=None, help="where the test files go (default: a temp dir)")
    args = ap.parse_args()
    imgseal = os.path.abspath(args.imgseal)
    mb = args.size_mb
    size = mb << 20

    rows = []
    with tempfile.TemporaryDirectory(dir=args.dir) as d:
        body = os.urandom(size)
        with open(os.path.join(d, "in.bin"), "wb") as f:
            f.write(body)  # a whole number of blocks: rdp leaves it as it is
        iv = bytes.fromhex(IV)
        counter = iv[:12] + bytes([0, (ADDR >> 20) & 0xFF, (ADDR >> 12) & 0xFF, (ADDR >> 4) & 0xFF])

        mive = [[imgseal, "mive", "in.bin", "mive.out", f"{ADDR:x}", KEY, IV]]
        ctr = [["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", KEY, "-iv", counter.hex(),
                "-in", "in.bin", "-out", "ctr.out"]]
        rows.append(("mive", "openssl enc -aes-128-ctr", 1.10) + paired(mive, ctr, args.runs, d))
        if read(os.path.join(d, "mive.out")) != read(os.path.join(d, "ctr.out")):
            sys.exit("mive output differs from openssl's")

        rdp = [[imgseal, "rdp", "in.bin", "rdp.out", KEY]]
        ecb = [["openssl", "enc", "-aes-128-ecb", "-nopad", "-nosalt", "-K", KEY,
                "-in", "in.bin", "-out", "ecb.out"]]
        rows.append(("rdp", "openssl enc -aes-128-ecb", 1.10) + paired(rdp, ecb, args.runs, d))
        if read(os.path.join(d, "rdp.out"))[:-4] != read(os.path.join(d, "ecb.out")):
            sys.exit("rdp output differs from openssl's")

        # A header whose range covers every byte after it.
        header = bytearray(32)
        header[12:16] = LOAD.to_bytes(4, "little")
        header[24:28] = LOAD.to_bytes(4, "little")
        header[28:32] = (LOAD + size - 32).to_bytes(4, "little")
        with open(os.path.join(d, "img.bin"), "wb") as f:
            f.write(bytes(header) + body[32:])
        crc = [[imgseal, "crc", "img.bin"]]
        cksum = [["cksum", "img.bin"]]
        rows.append(("crc", "cksum", 2.00) + paired(crc, cksum, args.runs, d))

        sboot = [[imgseal, "sboot", "in.bin", "sboot.out", "0", SK, "0"]]
        same_work = [["openssl", "dgst", "-sha512", "in.bin"], ["openssl", "dgst", "-sha512", "in.bin"],
                     ["cp", "in.bin", "copy.out"]]
        rows.append(("sboot", "2 x openssl dgst -sha512 + cp", 1.10)
                    + paired(sboot, same_work, args.runs, d))

    print(f"Imgseal against its peers on a {mb} MB file "
          f"(medians of {args.runs} paired runs, {os.cpu_count()} cores)")
    for name, peer, target, t, tp, ratio in rows:
        line = (f"  {name:6s} {mb / t:8.1f} MB/s   {peer:30s} {mb / tp:8.1f} MB/s   "
                f"ratio {ratio:5.2f}x   target {target:4.2f}x")
        if ratio > target:
            line += "   MISS"
            if name == "sboot":
                line += " (bound by the SHA-512 of mbed TLS)"
        print(line)


if __name__ == "__main__":
    main()
