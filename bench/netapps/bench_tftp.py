#!/usr/bin/python3
"""TFTP get of a 4 MB file: the chip's client (built for the host, over the socket stand-in)
against curl, both from the same tftpd-hpa on 127.0.0.1, in alternating rounds.

    bench_tftp.py TFTP_GET [--size-mb 4] [--runs 7]

curl is run with --tftp-no-options, so that both move RFC 1350's 512-byte blocks one
acknowledgement at a time. Each round runs both (which one first alternates); every copy is
compared with the file. The figures are the medians over the rounds and the ratio is the median
of the rounds' time(client) / time(curl); the target is at most 1.10.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TARGET = 1.10


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_ready(port, probe):
    """Asks for a missing file until the server answers (a refused request returns at once)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, 11, 1)  # IP_RECVERR
    s.settimeout(5)
    rrq = b"\0\1" + probe.encode() + b"\0octet\0"
    try:
        for _ in range(5000):
            s.sendto(rrq, ("127.0.0.1", port))
            try:
                s.recvfrom(600)
                return True
            except ConnectionRefusedError:
                continue
            except socket.timeout:
                return False
        return False
    finally:
        s.close()


def timed(argv):
    t0 = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tftp_get")
    ap.add_argument("--size-mb", type=int, default=4)
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()

    tftpd = shutil.which("in.tftpd") or "/usr/sbin/in.tftpd"
    curl = shutil.which("curl") or "curl"
    work = tempfile.mkdtemp(prefix="bench-tftp-")
    os.chmod(work, 0o755)
    root = os.path.join(work, "root")
    os.mkdir(root)
    os.chmod(root, 0o777)
    data = os.urandom(args.size_mb * 1024 * 1024)
    remote = os.path.join(root, "file")
    with open(remote, "wb") as f:
        f.write(data)
    os.chmod(remote, 0o644)

    port = free_udp_port()
    cmd = [tftpd, "-L", "-a", "127.0.0.1:%d" % port, "-c"]
    if os.geteuid() != 0:
        cmd += ["-u", os.environ.get("USER", str(os.geteuid()))]
    server = subprocess.Popen(cmd + [root], start_new_session=True)
    try:
        if not wait_ready(port, os.path.join(root, "probe")):
            sys.exit("in.tftpd does not answer")
        ours, theirs, ratios = [], [], []
        client_out = os.path.join(work, "client.out")
        curl_out = os.path.join(work, "curl.out")
        client = [args.tftp_get, "127.0.0.1", str(port), remote, client_out]
        peer = [curl, "-s", "-S", "--tftp-no-options", "-o", curl_out,
                "tftp://127.0.0.1:%d/%s" % (port, remote)]
        for r in range(args.runs):
            if r % 2 == 0:
                a, b = timed(client), timed(peer)
            else:
                b, a = timed(peer), timed(client)
            for out in (client_out, curl_out):
                with open(out, "rb") as f:
                    if f.read() != data:
                        sys.exit("a copy differs from the file: " + out)
            ours.append(a)
            theirs.append(b)
            ratios.append(a / b)
        mb = len(data) / 1e6
        ratio = statistics.median(ratios)
        print("TFTP get of %d MB (%d runs), median times" % (args.size_mb, args.runs))
        print("  client %.3f s  %.2f MB/s" % (statistics.median(ours), mb / statistics.median(ours)))
        print("  curl   %.3f s  %.2f MB/s" % (statistics.median(theirs),
                                               mb / statistics.median(theirs)))
        print("  ratio  %.2fx (target %.2fx)%s" % (ratio, TARGET, "" if ratio <= TARGET else " MISS"))
    finally:
        os.killpg(server.pid, 15)
        server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
