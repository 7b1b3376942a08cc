#!/usr/bin/env python3
"""Imgseal throughput against openssl on the same file (run by hand, never as a test).

    bench_imgseal.py IMGSEAL [--size-mb 64] [--runs 5] [--dir DIR]

Figures are the best of N runs, in MB/s, with the ratio time(Imgseal) / time(openssl):
  mive   vs  openssl enc -aes-128-ctr   (the same AES-128-CTR stream over the file)
  sboot  vs  openssl dgst -sha512       (Ed25519 hashes the message with SHA-512 twice and
                                         sboot writes the signed image as well, so the same
                                         work is also shown: two dgst runs plus a dd copy)
The goal: within 1.1x of openssl doing the same cipher or digest work.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

KEY = "000102030405060708090a0b0c0d0e0f"
IV = "f0e1d2c3b4a5968778695a4b3c2d1e0f"
ADDR = 0x08000000
SK = ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")


def best_time(cmd, runs, cwd):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, timeout=600)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("imgseal")
    ap.add_argument("--size-mb", type=int, default=64)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", default=None, help="where the test file goes (default: a temp dir)")
    args = ap.parse_args()
    imgseal = os.path.abspath(args.imgseal)
    mb = args.size_mb

    with tempfile.TemporaryDirectory(dir=args.dir) as d:
        src = os.path.join(d, "in.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(mb << 20))
        iv = bytes.fromhex(IV)
        counter = iv[:12] + bytes([0, (ADDR >> 20) & 0xFF, (ADDR >> 12) & 0xFF, (ADDR >> 4) & 0xFF])

        rows = []
        t_mive = best_time([imgseal, "mive", "in.bin", "mive.out", f"{ADDR:x}", KEY, IV], args.runs, d)
        t_ctr = best_time(["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", KEY, "-iv", counter.hex(),
                           "-in", "in.bin", "-out", "ctr.out"], args.runs, d)
        with open(os.path.join(d, "mive.out"), "rb") as a, open(os.path.join(d, "ctr.out"), "rb") as b:
            if a.read() != b.read():
                sys.exit("mive output differs from openssl's")
        rows.append(("mive", t_mive, "openssl enc -aes-128-ctr", t_ctr, None))

        t_sboot = best_time([imgseal, "sboot", "in.bin", "sboot.out", "0", SK, "0"], args.runs, d)
        t_sha = best_time(["openssl", "dgst", "-sha512", "in.bin"], args.runs, d)
        t_copy = best_time(["dd", "if=in.bin", "of=copy.out", "bs=1M", "status=none"], args.runs, d)
        rows.append(("sboot", t_sboot, "openssl dgst -sha512", t_sha, 2 * t_sha + t_copy))

    print(f"Imgseal throughput on a {mb} MB file (best of {args.runs})")
    for name, t, peer, tp, same_work in rows:
        line = (f"  {name:6s} {mb / t:8.1f} MB/s   {peer:26s} {mb / tp:8.1f} MB/s   "
                f"ratio {t / tp:5.2f}")
        if same_work is not None:
            line += f"   vs 2 x dgst + dd copy {t / same_work:5.2f}"
        print(line)


if __name__ == "__main__":
    main()
