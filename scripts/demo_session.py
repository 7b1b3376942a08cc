"""The demo's session (run by scripts/demo, which builds everything and sets the paths).

probesim plays the probe with a MIPS 24K whose RAM already holds the demo program (as a board
left by an earlier session); the driver serves it on the demo port; gdb-multiarch connects,
loads the program again, stops in a function, looks at its frames and variables, steps,
watches a global change, shows the program's own output through File-I/O, breaks in while it
runs and detaches. Everything shown under "gdb" is GDB's own output for this run.

--arm, --arm-a and --aarch64 run the same session on the same program built for a Cortex-M4, a
Cortex-A9 (ARM state) or a Cortex-A72 (AArch64) behind probesim's ARM debug port, over the CH341
link; the ARM builds keep their greeting in `console_line`, which GDB reads after the break-in.
"""
import argparse
import os
import pathlib
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

import gdb_mi  # noqa: E402
import mips_session  # noqa: E402
from gdb_driver import Driver  # noqa: E402

ARM_PROGRAMS = os.path.join(mips_session.BUILD, "fixtures")

# option: what probesim runs, the slot's PROCESSOR word, the program, what the demo calls the core
ARM_CORES = {
    "arm": ("system=m,core=m4", "CORTEX-M4", "arm-m/demo.elf", "a Cortex-M4"),
    "arm_a": ("system=a7,core=a9,sysregs=keep", "CORTEX-A9", "arm-a/demo_arm.elf",
              "a Cortex-A9 (ARM state)"),
    "aarch64": ("system=a8,core=a72", "CORTEX-A72", "arm-a/demo_a64.elf",
                "a Cortex-A72 (AArch64)"),
}


class ArmRig:
    """probesim with one ARM debug port whose core holds `elf` in its memory, and the driver
    serving it on `port` over the CH341 link (a pseudo-terminal). probesim's output is read all
    along, so that a long session does not stop it in a write."""

    def __init__(self, workdir, spec, processor, elf, port):
        self.port = port
        args = ["--pty", str(workdir / "ch341_p0"), "--gen", "0x30", "--chain", "armdp",
                "--target", f"0:arm,{spec},elf={elf}"]
        self.sim = subprocess.Popen([mips_session.PROBESIM, *args], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.sim.stdout], [], [], 10)
        if not ready or self.sim.stdout.readline() != b"probesim ready\n":
            self.stop()
            raise RuntimeError("probesim did not start")
        for pipe in (self.sim.stdout, self.sim.stderr):
            threading.Thread(target=self._drain, args=(pipe,), daemon=True).start()
        lines = [f"port {port}", f"PROCESSOR {processor}", "QUIT_DEAD_AUTO YES",
                 "TCK_FREQUENCY 2M", "BIG_ENDIAN NO", "ERROR_NO_EXIT YES"]
        self.drv = Driver(workdir, slots=("",), ports=[port])
        (self.drv.conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n")
        try:
            self.drv.start(env={"ZOR_CH341_DEVICE": str(workdir / "ch341_p")})
            if not self.drv.wait_output("SUCCESS to Trigger this Core", 60):
                raise RuntimeError("the driver did not bring the core up:\n" + self.drv.output())
        except BaseException:
            self.stop()
            raise

    @staticmethod
    def _drain(pipe):
        for _ in iter(lambda: pipe.read1(65536), b""):
            pass

    def target(self):
        return f"target remote 127.0.0.1:{self.port}"

    def stop(self):
        try:
            if hasattr(self, "drv"):
                self.drv.stop()
        finally:
            if self.sim.poll() is None:
                self.sim.terminate()
            try:
                self.sim.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait(timeout=5)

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


def arm_greeting(g):
    """The ARM builds have no File-I/O: the program runs on, GDB breaks in once the greeting is
    in `console_line` and reads it there."""
    for _ in range(50):
        g.cli("continue &", wait_stop=False)
        time.sleep(0.2)
        g.interrupt()
        if "= 0" not in g.cli("print written"):
            break
    g.cli("x/s console_line")


def main():
    ap = argparse.ArgumentParser(description="a GDB session on a simulated MIPS or ARM board")
    ap.add_argument("--ethernet", action="store_true", help="reach the probe over Ethernet")
    ap.add_argument("--le", action="store_true", help="a little-endian core")
    core = ap.add_mutually_exclusive_group()
    core.add_argument("--arm", action="store_true", help="a Cortex-M4 in place of the MIPS 24K")
    core.add_argument("--arm-a", action="store_true", help="a Cortex-A9 in place of the MIPS 24K")
    core.add_argument("--aarch64", action="store_true",
                      help="a Cortex-A72 in AArch64 in place of the MIPS 24K")
    ap.add_argument("--interactive", action="store_true", help="end at the gdb prompt")
    args = ap.parse_args()
    arm = next((k for k in ARM_CORES if getattr(args, k)), None)
    if arm and (args.ethernet or args.le):
        ap.error("the ARM cores are little-endian and reached over the CH341 link only")
    link = "ethernet" if args.ethernet else "pty"
    endian = "le" if args.le else "be"
    if arm:
        spec, processor, prog, named = ARM_CORES[arm]
        elf = os.path.join(ARM_PROGRAMS, prog)
        if not os.path.exists(elf):
            print(f"--- {elf} is not built: the ARM demo programs need gcc-arm-none-eabi, "
                  "gcc-arm-linux-gnueabihf and gcc-aarch64-linux-gnu", file=sys.stderr)
            return 1
    else:
        elf = mips_session.program("demo", endian)
    wanted = int(os.environ.get("ZOR_DEMO_PORT", mips_session.DEMO_PORT))
    port = mips_session.port_or_free(wanted)
    if port != wanted:
        print(f"--- port {wanted} is taken: the driver serves GDB on port {port}")
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        link_text = "Ethernet" if args.ethernet else "CH341 USB link (a pseudo-terminal)"
        if arm:
            print(f"--- probesim: the probe with {named}, over the {link_text}")
            rig = ArmRig(work, spec, processor, elf, port)
        else:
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
                if arm:
                    arm_greeting(g)
                else:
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
