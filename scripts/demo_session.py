"""The demo's session (run by scripts/demo, which builds everything and sets the paths).

probesim plays the probe with a MIPS 24K whose RAM already holds the demo program (as a board
left by an earlier session); the driver serves it on the demo port; gdb-multiarch connects,
loads the program again, stops in a function, looks at its frames and variables, steps,
watches a global change, shows the program's own output through File-I/O, breaks in while it
runs and detaches. Everything shown under "gdb" is GDB's own output for this run.
"""
import argparse
import os
import pathlib
import signal
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

import gdb_mi  # noqa: E402
import mips_session  # noqa: E402

SESSION = [
    "load",
    "break square",
    "continue",
    "backtrace",
    "info args",
    "info locals",
    "print total",
    "finish",
    "next",
    "step",
    "continue",
    "info breakpoints",
    "delete",
    "print greeting",
    "x/s greeting",
    "watch total",
    "continue",
    "delete",
]


def collapsed(text):
    """The driver's output with runs of one repeated line shown once, with their count."""
    out, last, n = [], None, 0
    for line in text.splitlines() + [None]:
        if line == last:
            n += 1
            continue
        if last is not None:
            out.append(last if n == 1 else f"{last}   [{n} times]")
        last, n = line, 1
    return "".join(x + "\n" for x in out)


def main():
    ap = argparse.ArgumentParser(description="a GDB session on a simulated MIPS board")
    ap.add_argument("--ethernet", action="store_true", help="reach the probe over Ethernet")
    ap.add_argument("--le", action="store_true", help="a little-endian core")
    ap.add_argument("--interactive", action="store_true", help="end at the gdb prompt")
    args = ap.parse_args()
    link = "ethernet" if args.ethernet else "pty"
    endian = "le" if args.le else "be"
    elf = mips_session.program("demo", endian)
    wanted = int(os.environ.get("ZOR_DEMO_PORT", mips_session.DEMO_PORT))
    port = mips_session.port_or_free(wanted)
    if port != wanted:
        print(f"--- port {wanted} is taken: the driver serves GDB on port {port}")
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        link_text = "Ethernet" if args.ethernet else "CH341 USB link (a pseudo-terminal)"
        print(f"--- probesim: the probe with a MIPS 24K ({endian}), over the {link_text}")
        rig = mips_session.MipsRig(work, link, endian, elf=elf, port=port)
        try:
            print("--- zor_probe_driver (its output so far)")
            print(collapsed(rig.drv.output()), end="")
            if args.interactive:
                print(f"--- gdb-multiarch: connected to 127.0.0.1:{port}; quit ends the demo")
                # Ctrl-C at the terminal is for gdb (break in): this process lets it pass
                # while gdb runs, and gdb starts with the default action to install its own.
                keep = signal.signal(signal.SIGINT, signal.SIG_IGN)
                try:
                    subprocess.run([gdb_mi.GDB, "-q", "-nx", "-ex", f"file {elf}",
                                    "-ex", rig.target(), "-ex", "load"], cwd=work,
                                   preexec_fn=lambda: signal.signal(signal.SIGINT,
                                                                    signal.SIG_DFL))
                finally:
                    signal.signal(signal.SIGINT, keep)
                return 0
            print("--- gdb-multiarch")
            seen = len(rig.drv.output())
            g = gdb_mi.Gdb(elf, cwd=work, echo=True)
            try:
                g.cli(rig.target())
                for cmd in SESSION:
                    g.cli(cmd)
                # The program writes its greeting through File-I/O and then runs on.
                g.cli("continue &", wait_stop=False)
                g.wait_output("hello from the MIPS target")
                g.interrupt()
                g.cli("print ticks")
                g.cli("detach")
            finally:
                g.close()
            print("--- zor_probe_driver during the session")
            print(collapsed(rig.drv.output()[seen:]), end="")
        finally:
            rig.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
