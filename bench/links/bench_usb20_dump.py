#!/usr/bin/python3
"""GDB "dump binary memory" of 1 MB of MIPS RAM through the Windows driver under wine over the
USB 2.0 link (its network stand-in of the USB device against probesim `--usb20`), against the
same dump over the Ethernet link, both against the host build's probesim in the same run. The
ratio shows the USB 2.0 link's own overhead; probesim's record gives its transfers during the
dump and the bytes they moved (each line `usb KIND RR VVVV IIII N S`).

Every run is one probesim and one driver; gdb-multiarch first restores 1 MB of random bytes at
the dumped address (not timed), then dumps it, timed inside gdb, and the dump must equal the
bytes.

Usage: bench_usb20_dump.py [WIN32_BUILD_DIR] [HOST_BUILD_DIR] [--runs N]
       (defaults build/win32 and build/host; the win32 build's wine prefix is used)"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SIZE = 1 << 20
DUMP = 0x80100000  # the second megabyte of RAM, clear of the program
SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Timed inside gdb: the dump alone, and probesim's record lines around it.
TIMED = """python
import time
def _lines():
    with open("{record}") as f:
        return f.read().count("\\n")
_l0 = _lines()
_t0 = time.monotonic()
gdb.execute("dump binary memory {out} {start:#x} {end:#x}")
_t1 = time.monotonic()
print("BENCH %.6f %d %d" % (_t1 - _t0, _l0, _lines()))
end
"""


def run(tmp, name, link):
    from gdb_driver import Driver, free_port  # noqa: E402
    from test_bringup import Probesim  # noqa: E402
    work = os.path.join(tmp, name)
    os.makedirs(work)
    shutil.copytree(os.path.join(SRC, "zor_vivod20_driver", "XML"), os.path.join(work, "XML"))
    for f in os.listdir(os.path.join(SRC, "tests", "fixtures", "fw")):
        shutil.copy(os.path.join(SRC, "tests", "fixtures", "fw", f), work)
    spin = os.path.join(os.environ["ZOR_MIPS_PROGRAMS"], "spin-be.elf")
    record = os.path.join(work, "record.txt")
    sim_port = free_port()
    common = ["--gen", "0x16", "--chain", "mips", "--target", f"0:mips,endian=be,elf={spin}",
              "--record", record]
    conf = "PROCESSOR MIPS24K\nQUIT_DEAD_AUTO YES\nTCK_FREQUENCY 32M\nLOAD_XML_EN YES\n"
    env = {}
    if link == "usb20":
        sim = Probesim("--usb20", str(sim_port), *common)
        conf += "IF_TYPE USB20\n"
        env["ZOR_USB20_DEVICE"] = f"127.0.0.1:{sim_port}"
    else:
        sim = Probesim("--ethernet", str(sim_port), *common)
        conf += f"IF_TYPE ETHERNET\nPROBE_NIC_ADDR 127.0.0.1:{sim_port}\n"
    port = free_port()
    drv = Driver(__import__("pathlib").Path(work), slots=("",), ports=[port])
    (drv.conf / "zor_probe0.cfg").write_text(f"port {port}\n" + conf)
    drv.start(env=env)
    try:
        assert drv.wait_output("SUCCESS to Trigger this Core", 300), drv.output()
        out = os.path.join(work, "dump.bin")
        blob = os.path.join(work, "blob.bin")
        data = os.urandom(SIZE)
        with open(blob, "wb") as f:
            f.write(data)
        script = os.path.join(work, "timed.gdb")
        with open(script, "w") as f:
            f.write(TIMED.format(record=record, out=out, start=DUMP, end=DUMP + SIZE))
        cmd = ["gdb-multiarch", "-nx", "-batch", "-ex", "set endian big",
               "-ex", "set remotetimeout 60", "-ex", f"target remote 127.0.0.1:{port}",
               "-ex", f"restore {blob} binary {DUMP:#x}", "-x", script, "-ex", "detach"]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=1800)
        text = r.stdout + r.stderr
        line = [x for x in text.splitlines() if x.startswith("BENCH ")]
        assert r.returncode == 0 and line, text
        _, secs, first, last = line[0].split()
        with open(out, "rb") as f:
            assert f.read() == data, f"{name}: the dump differs from the bytes restored"
        with open(record) as f:
            lines = f.read().splitlines()[int(first):int(last)]
        usb = [x.split() for x in lines if x.startswith("usb ")]
        transfers = len(usb)
        moved = sum(int(x[5]) for x in usb)
        return SIZE / float(secs), transfers, moved
    finally:
        drv.stop()
        sim.stop()


def median(values):
    v = sorted(values)
    return v[len(v) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("win32", nargs="?", default="build/win32")
    ap.add_argument("host", nargs="?", default="build/host")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    win32, host = os.path.abspath(args.win32), os.path.abspath(args.host)
    sys.path.insert(0, os.path.join(SRC, "tests", "e2e"))
    os.environ.setdefault("ZOR_DRIVER",
                          os.path.join(win32, "zor_vivod20_driver", "zor_probe_driver.exe"))
    os.environ.setdefault("ZOR_RUNNER", os.path.join(SRC, "cmake", "wine-run"))
    os.environ.setdefault("WINEPREFIX", os.path.join(win32, "wineprefix"))
    os.environ.setdefault("ZOR_PROBESIM", os.path.join(host, "probesim", "probesim"))
    os.environ.setdefault("ZOR_MIPS_PROGRAMS", os.path.join(host, "fixtures", "mips"))
    os.environ.setdefault("ZOR_FIXTURES", os.path.join(SRC, "tests", "fixtures"))
    os.environ.setdefault("ZOR_BUILD_DIR", win32)
    os.environ["ZOR_WIN32"] = "1"
    if not shutil.which("gdb-multiarch"):
        sys.exit("gdb-multiarch is needed")
    figures = {"usb20": [], "ethernet": []}
    with tempfile.TemporaryDirectory() as tmp:
        for turn in range(args.runs):
            for link in figures:
                figures[link].append(run(tmp, f"{link}{turn}", link))
    usb = median([f[0] for f in figures["usb20"]])
    eth = median([f[0] for f in figures["ethernet"]])
    transfers = median([f[1] for f in figures["usb20"]])
    moved = median([f[2] for f in figures["usb20"]])
    print(f"{args.runs} runs, medians; the driver under wine, probesim native")
    print(f"ethernet: dump of 1 MB: {eth / 1024:.0f} KB/s")
    print(f"usb20:    dump of 1 MB: {usb / 1024:.0f} KB/s, ratio {usb / eth:.2f} to Ethernet "
          f"(no target: the link's own overhead); {transfers} USB transfers, "
          f"{moved / max(transfers, 1):.0f} bytes per transfer, "
          f"{transfers / (SIZE / 1024):.2f} transfers per KB")


if __name__ == "__main__":
    main()
