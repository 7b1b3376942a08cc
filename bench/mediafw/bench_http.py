#!/usr/bin/python3
"""The HTTP source reading a 64 MB file from lighttpd on 127.0.0.1, against curl -o /dev/null of
the same URL from the same server, in alternating rounds.

    bench_http.py HTTP_GET [--size-mb 64] [--runs 5]

Each round runs both (which one first alternates); the source's byte count and checksum are
compared with the file's. The figures are the medians over the rounds, in MB/s, and the ratio is
the median of the rounds' throughput(source) / throughput(curl); the target is at least 0.80.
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

TARGET = 0.80


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port):
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.01)
    return False


def fnv1a(data):
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def timed(argv):
    t0 = time.perf_counter()
    out = subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout
    return time.perf_counter() - t0, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("http_get")
    ap.add_argument("--size-mb", type=int, default=64)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    lighttpd = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
    curl = shutil.which("curl") or "curl"
    work = tempfile.mkdtemp(prefix="bench-http-")
    os.chmod(work, 0o755)
    www = os.path.join(work, "www")
    os.mkdir(www)
    os.chmod(www, 0o755)
    data = os.urandom(args.size_mb * 1024 * 1024)
    with open(os.path.join(www, "media.bin"), "wb") as f:
        f.write(data)
    expected = "%d %016x" % (len(data), fnv1a(data))
    port = free_tcp_port()
    conf = os.path.join(work, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write('server.document-root = "%s"\nserver.bind = "127.0.0.1"\nserver.port = %d\n'
                'server.errorlog = "%s/error.log"\n' % (www, port, work))
    server = subprocess.Popen([lighttpd, "-D", "-f", conf], start_new_session=True)
    try:
        if not wait_listening(port):
            sys.exit("lighttpd does not listen")
        url = "http://127.0.0.1:%d/media.bin" % port
        source = [args.http_get, url]
        peer = [curl, "-s", "-S", "-o", "/dev/null", url]
        ours, theirs, ratios = [], [], []
        mb = len(data) / 1e6
        for r in range(args.runs):
            if r % 2 == 0:
                (a, out), (b, _) = timed(source), timed(peer)
            else:
                (b, _), (a, out) = timed(peer), timed(source)
            if out.decode().strip() != expected:
                sys.exit("the source read other bytes: %s (expected %s)" % (out.decode(), expected))
            ours.append(mb / a)
            theirs.append(mb / b)
            ratios.append(b / a)
        ratio = statistics.median(ratios)
        print("HTTP source against curl, %d MB from lighttpd (%d runs), medians" %
              (args.size_mb, args.runs))
        print("  HttpSource %.2f MB/s" % statistics.median(ours))
        print("  curl       %.2f MB/s" % statistics.median(theirs))
        print("  ratio      %.3f (target %.2f)%s" % (ratio, TARGET,
                                                   "" if ratio >= TARGET else " MISS"))
    finally:
        os.killpg(server.pid, 15)
        server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
