#!/usr/bin/python3
"""GDB "load" of a 1 MB image into a MIPS target on probesim through the driver, over the CH341
link (a pty) and over Ethernet, each against the same link's raw block writes of probe memory
measured in the same run: a minimal client that sends the probe's block-write commands for the
same number of bytes straight to a probesim of its own (the pieces the driver's link uses, one
register read at the end on the pty, every block write's acknowledgement on Ethernet).

Usage: bench_mips_load.py BUILD_DIR [--fast-load]   (the host preset's build folder)"""
import os
import pathlib
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

SIZE = 1 << 20
SRC = pathlib.Path(__file__).resolve().parents[2]
TARGET = 0.8
PROBE_ADDR = 0xFF210000  # probe memory beyond the mailbox and the handler's window
USB_PIECE = 3928
NIC_PIECE = 560


def probesim(link, work, *args):
    from gdb_driver import free_port  # noqa: E402
    exe = os.environ["ZOR_PROBESIM"]
    if link == "pty":
        argv = [exe, "--pty", str(work / "ch341_p0")]
        where = str(work / "ch341_p0")
    else:
        port = free_port()
        argv = [exe, "--ethernet", str(port)]
        where = port
    p = subprocess.Popen(argv + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    ready, _, _ = select.select([p.stdout], [], [], 10)
    assert ready and p.stdout.readline() == b"probesim ready\n"
    return p, where


def stop(p):
    p.terminate()
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()


def words(n):
    return b"".join(struct.pack("<I", (i * 2654435761) & 0xFFFFFFFF) for i in range(n // 4))


def raw_pty(work):
    """Block writes of SIZE bytes of probe memory as CH341 packets, then one register read."""
    p, dev = probesim("pty", work, "--gen", "0x16", "--chain", "mips")
    try:
        fd = os.open(dev, os.O_RDWR | os.O_NOCTTY)
        data = words(SIZE)
        stream = bytearray()
        for off in range(0, SIZE, USB_PIECE):
            n = min(USB_PIECE, SIZE - off)
            payload = struct.pack("<IH", PROBE_ADDR + off % 0x40000, n) + data[off:off + n]
            pkt = bytearray(32)
            pkt[0], pkt[31] = 0xA7, 20
            for k in range(0, len(payload), 31):
                frame = bytearray(32)
                frame[0] = 0xA6
                chunk = payload[k:k + 31]
                frame[1:1 + len(chunk)] = chunk
                pkt += frame[:1 + len(chunk)] if k + 31 >= len(payload) else frame
            stream += pkt
        sync = bytes([0xA7] + [0] * 30 + [12, 0xA6, 50, 0xAC, 1])
        t0 = time.monotonic()
        for k in range(0, len(stream), 4096):
            os.write(fd, stream[k:k + 4096])
        os.write(fd, sync)
        ready, _, _ = select.select([fd], [], [], 30)
        assert ready and len(os.read(fd, 1)) == 1
        dt = time.monotonic() - t0
        os.close(fd)
        return SIZE / dt
    finally:
        stop(p)


def raw_nic(work):
    """Block writes of SIZE bytes of probe memory as Ethernet packets, each acknowledged."""
    p, port = probesim("ethernet", work, "--gen", "0x16", "--chain", "mips")
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data = words(SIZE)
        t0 = time.monotonic()
        for off in range(0, SIZE, NIC_PIECE):
            n = min(NIC_PIECE, SIZE - off)
            s.sendall(struct.pack("<BIH", 20, PROBE_ADDR + off % 0x40000, n) + data[off:off + n])
            assert len(s.recv(1)) == 1
        dt = time.monotonic() - t0
        s.close()
        return SIZE / dt
    finally:
        stop(p)


def gdb_load(work, link, elf, endian, fast_load):
    from gdb_driver import Driver, free_port  # noqa: E402
    from test_bringup import Probesim  # noqa: E402
    port = free_port()
    spin = pathlib.Path(os.environ["ZOR_BUILD_DIR"]) / "fixtures" / "mips" / f"spin-{endian}.elf"
    args = ["--gen", "0x16", "--chain", "mips", "--target", f"0:mips,endian={endian},elf={spin}"]
    lines = [f"port {port}", "QUIT_DEAD_AUTO YES", "PROCESSOR MIPS24K", "TCK_FREQUENCY 32M",
             f"BIG_ENDIAN {'yes' if endian == 'be' else 'no'}", "LOAD_XML_EN YES"]
    if fast_load:
        lines.append("FAST_LOAD_ENABLE")
    if link == "pty":
        args = ["--pty", str(work / "ch341_p0")] + args
        os.environ["ZOR_CH341_DEVICE"] = str(work / "ch341_p")
    else:
        nic = free_port()
        args = ["--ethernet", str(nic)] + args
        lines += ["IF_TYPE ETHERNET", f"PROBE_NIC_ADDR 127.0.0.1:{nic}"]
    sim = Probesim(*args)
    shutil.copytree(SRC / "zor_vivod20_driver" / "XML", work / "XML")
    drv = Driver(work, slots=("",), ports=[port])
    (drv.conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n")
    drv.start()
    try:
        assert drv.wait_output("SUCCESS to Trigger this Core", 30), drv.output()
        cmd = ["gdb-multiarch", "-nx", "-batch", "-ex", "set remotetimeout 60",
               "-ex", f"file {elf}", "-ex", f"target remote 127.0.0.1:{port}"]
        # The load and a read that closes the driver's last gathered run (its reply comes after
        # every write), timed inside gdb.
        timed = cmd + ["-ex", "python import time; t0 = time.monotonic()", "-ex", "load",
                       "-ex", "x/x 0x80100000",
                       "-ex", "python print('ELAPSED %.6f' % (time.monotonic() - t0))"]
        r = subprocess.run(timed, capture_output=True, text=True, timeout=600)
        out = r.stdout + r.stderr
        assert "Transfer rate" in out and "ELAPSED" in out, out
        dt = float(out.split("ELAPSED ")[1].split()[0])
        check = subprocess.run(cmd + ["-ex", "compare-sections"], capture_output=True, text=True,
                               timeout=600)
        assert "matched." in check.stdout and "MIS-MATCHED" not in check.stdout, check.stdout
        return SIZE / dt
    finally:
        drv.stop()
        sim.stop()


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/host").resolve()
    fast_load = "--fast-load" in sys.argv
    sys.path.insert(0, str(SRC / "tests" / "e2e"))
    os.environ.setdefault("ZOR_DRIVER", str(build / "zor_vivod20_driver" / "zor_probe_driver"))
    os.environ.setdefault("ZOR_PROBESIM", str(build / "probesim" / "probesim"))
    os.environ.setdefault("ZOR_FIXTURES", str(SRC / "tests" / "fixtures"))
    os.environ.setdefault("ZOR_BUILD_DIR", str(build))
    objcopy = shutil.which("mips-linux-gnu-objcopy")
    if not shutil.which("gdb-multiarch") or not objcopy:
        sys.exit("gdb-multiarch and mips-linux-gnu-objcopy are needed")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        raw = tmp / "image.bin"
        raw.write_bytes(os.urandom(SIZE))
        elf = tmp / "image.elf"
        subprocess.run([objcopy, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
                        "--change-addresses", "0x80100000", str(raw), str(elf)], check=True)
        rows = []
        for link, raw_fn in (("pty", raw_pty), ("ethernet", raw_nic)):
            (tmp / f"raw-{link}").mkdir()
            (tmp / f"load-{link}").mkdir()
            base = raw_fn(tmp / f"raw-{link}")
            load = gdb_load(tmp / f"load-{link}", link, elf, "be", fast_load)
            rows.append((link, base, load))
    for link, base, load in rows:
        ratio = load / base
        print(f"{link}: raw probe-memory block writes {base / 1024:.0f} KB/s, GDB load of 1 MB "
              f"{load / 1024:.0f} KB/s, ratio {ratio:.2f} (target {TARGET})"
              f"{'' if ratio >= TARGET else ' MISS'}")


if __name__ == "__main__":
    main()
