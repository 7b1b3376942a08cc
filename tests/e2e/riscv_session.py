"""probesim with an RV32 hart behind its debug module and the real driver serving it on one GDB
port: the slot reaches probesim over the CH341 link (a pseudo-terminal) or over Ethernet. The
slot configuration is a RISC-V one (PROCESSOR RISCV, TAP_IR_LEN 5, little-endian register
text, a reset-halt at the first initialisation) with ERROR_NO_EXIT, so that GDB's reads of
unmapped memory while it unwinds answer instead of ending the driver. Used by the RISC-V GDB
tests and the RISC-V benchmark."""
import os
import re
import select
import subprocess

from gdb_driver import Driver, free_port, probe_link

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
BUILD = os.environ.get("ZOR_BUILD_DIR", "")
GDB = "gdb-multiarch"


def program(name="count"):
    path = os.path.join(BUILD, "fixtures", "riscv", name + ".elf")
    assert os.path.exists(path), ("the RISC-V test program %s is missing "
                                  "(riscv64-unknown-elf-gcc, gcc-riscv64-unknown-elf)" % path)
    return path


class RiscvRig:
    """probesim (`link` "pty" or "ethernet") with `--target 0:riscv,<keys>` and the driver on a
    free port; `extra` lines go into the slot's configuration file."""

    def __init__(self, workdir, link="ethernet", keys="", elf=None, extra=(), chain="riscv",
                 target_tap=0, more_targets=(), error_no_exit=True):
        self.workdir = workdir
        workdir.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        elf = elf or program()
        target = "%d:riscv,elf=%s%s" % (target_tap, elf, keys)
        args = ["--chain", chain, "--target", target]
        for t in more_targets:
            args += ["--target", t]
        lines = ["port %d" % self.port, "PROCESSOR RISCV", "TAP_IR_LEN 5", "QUIT_DEAD_AUTO YES",
                 "BIG_ENDIAN NO", "RST_CPU YES", *(["ERROR_NO_EXIT"] if error_no_exit else []),
                 *extra]
        link = self.link = probe_link(link)
        env = {}
        if link == "pty":
            args = ["--pty", str(workdir / "ch341_p0")] + args
            env["ZOR_CH341_DEVICE"] = str(workdir / "ch341_p")
        else:
            nic = free_port()
            args = ["--ethernet", str(nic)] + args
            lines += ["IF_TYPE ETHERNET", "PROBE_NIC_ADDR 127.0.0.1:%d" % nic]
        assert PROBESIM, "probesim is missing (ZOR_PROBESIM): it is built for the host only"
        self.sim = subprocess.Popen([PROBESIM, *args], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.sim.stdout], [], [], 10)
        if not ready or self.sim.stdout.readline() != b"probesim ready\n":
            self.stop()
            raise RuntimeError("probesim did not start: " + self.sim.stderr.read().decode())
        self.drv = Driver(workdir, slots=("",), ports=[self.port])
        (self.drv.conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n")
        try:
            self.drv.start(env=env)
            # The bring-up ends with the slot's initialisation.
            assert self.drv.wait_output("Initialize Over", 30), self.drv.output()
        except BaseException:
            self.stop()
            raise

    def target(self):
        return "target remote 127.0.0.1:%d" % self.port

    def gdb(self, commands, elf=None, timeout=120, before=()):
        """One gdb-multiarch batch session of `commands` against the driver (`before`: commands
        ahead of the connection); its whole text."""
        args = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
                "-ex", "set architecture riscv:rv32"]
        for c in before:
            args += ["-ex", c]
        if elf:
            args += ["-ex", "file " + elf]
        args += ["-ex", self.target()]
        for c in commands:
            args += ["-ex", c]
        g = subprocess.run(args, capture_output=True, timeout=timeout)
        return g.stdout.decode() + g.stderr.decode()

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
            for f in (self.sim.stdout, self.sim.stderr):
                if f:
                    f.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def gdb_registers(text):
    """The values of one `info registers` listing, by name."""
    return {m.group(1): int(m.group(2), 16)
            for m in re.finditer(r"^(\w+)\s+(0x[0-9a-f]+)", text, re.M)}


def steps(text):
    return [int(s, 16) for s in re.findall(r"STEP ([0-9a-f]+)", text)]


def step_commands(n):
    out = []
    for _ in range(n):
        out += ["stepi", 'printf "STEP %x\\n", $pc']
    return out


def instructions(objdump, elf):
    """address -> (length, mnemonic, operands) from the program's disassembly."""
    dis = subprocess.run([objdump, "-d", "-M", "no-aliases", elf], capture_output=True,
                         text=True).stdout
    out = {}
    for m in re.finditer(r"^([0-9a-f]{8}):\s+([0-9a-f]+)\s+(\S+)\s*(.*)$", dis, re.M):
        out[int(m.group(1), 16)] = (len(m.group(2)) // 2, m.group(3), m.group(4))
    return out


def check_step_flow(pcs, start, insns):
    """Every step lands on an instruction that can follow the one before it: the next one, or
    a jump's or a taken branch's target (indirect jumps: any instruction)."""
    prev = start
    for pc in pcs:
        assert pc in insns, "step to %#x, which is no instruction start" % pc
        length, op, args = insns[prev]
        nxt = prev + length
        targets = [int(t, 16) for t in re.findall(r"\b([0-9a-f]{8})\b", args)]
        if op in ("jalr", "c.jr", "c.jalr"):
            pass
        elif op in ("jal", "c.j", "c.jal"):
            assert pc == targets[-1], (hex(prev), op, args, hex(pc))
        elif op.startswith("b") or op.startswith("c.b"):
            assert pc in (nxt, targets[-1]), (hex(prev), op, args, hex(pc))
        else:
            assert pc == nxt, (hex(prev), op, args, hex(pc))
        prev = pc
