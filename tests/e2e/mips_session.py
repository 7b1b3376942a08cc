"""probesim with a MIPS 24K and the real driver serving it on one GDB port, as a user sets them
up: the slot reaches probesim over the CH341 link (a pseudo-terminal) or over Ethernet, the
driver's working folder holds the handler images and the XML folder, and the configuration
folder is a folder of its own. Faults end the driver as they would for a user (no
ERROR_NO_EXIT). Used by the GDB session tests and by scripts/demo.
"""
import os
import select
import shutil
import signal
import socket
import subprocess

from gdb_driver import Driver, free_port, probe_link

PROBESIM = os.environ.get("ZOR_PROBESIM", "")
FIXTURES = os.environ.get("ZOR_FIXTURES", "")
BUILD = os.environ.get("ZOR_BUILD_DIR", "")
SOURCE = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAMS = os.environ.get("ZOR_MIPS_PROGRAMS") or os.path.join(BUILD, "fixtures", "mips")
XML = os.path.join(SOURCE, "zor_vivod20_driver", "XML")
DEMO_PORT = 55555


def program(name, endian):
    return os.path.join(PROGRAMS, f"{name}-{endian}.elf")


def port_or_free(port):
    """`port` when it can be bound on 127.0.0.1 now, else a free one."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return port
        except OSError:
            return free_port()


class MipsRig:
    """probesim (`link` "pty", "ethernet" or "usb20", `endian` "be" or "le") with an empty core, or one
    running `elf`, and the driver on `port` (a free one when not given); `extra` lines go into
    the slot's configuration file."""

    def __init__(self, workdir, link, endian, elf=None, port=None, knobs=(), extra=()):
        self.workdir = workdir
        self.link = link
        self.big = endian == "be"
        self.port = port or free_port()
        target = f"0:mips,endian={endian}" + (f",elf={elf}" if elf else "")
        args = ["--gen", "0x16", "--chain", "mips", "--target", target, "--stay"]
        for k in knobs:
            args += ["--knob", k]
        lines = [f"port {self.port}", "PROCESSOR MIPS24K", "QUIT_DEAD_AUTO YES",
                 "LOAD_XML_EN YES", f"BIG_ENDIAN {'YES' if self.big else 'NO'}", *extra]
        link = self.link = probe_link(link)
        env = {}
        if link == "pty":
            args = ["--pty", str(workdir / "ch341_p0")] + args
            env["ZOR_CH341_DEVICE"] = str(workdir / "ch341_p")
        elif link == "usb20":
            usb = free_port()
            args = ["--usb20", str(usb)] + args
            lines += ["IF_TYPE USB20"]
            env["ZOR_USB20_DEVICE"] = f"127.0.0.1:{usb}"
        else:
            nic = free_port()
            args = ["--ethernet", str(nic)] + args
            lines += ["IF_TYPE ETHERNET", f"PROBE_NIC_ADDR 127.0.0.1:{nic}"]
        self.sim = subprocess.Popen([PROBESIM, *args], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, start_new_session=True)
        ready, _, _ = select.select([self.sim.stdout], [], [], 10)
        if not ready or self.sim.stdout.readline() != b"probesim ready\n":
            self.stop()
            raise RuntimeError("probesim did not start: " + self.sim.stderr.read().decode())
        for f in os.listdir(os.path.join(FIXTURES, "fw")):
            if f.endswith(".bin"):
                shutil.copy(os.path.join(FIXTURES, "fw", f), workdir / f)
        if not (workdir / "XML").exists():
            shutil.copytree(XML, workdir / "XML")
        self.drv = Driver(workdir, slots=("",), ports=[self.port])
        (self.drv.conf / "zor_probe0.cfg").write_text("\n".join(lines) + "\n")
        old = {k: os.environ.get(k) for k in env}
        os.environ.update(env)
        try:
            self.drv.start()
        except BaseException:
            self.stop()
            raise
        finally:
            for k, v in old.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v

    def target(self):
        return f"target remote 127.0.0.1:{self.port}"

    def kill_sim(self, sig=signal.SIGKILL):
        os.killpg(self.sim.pid, sig)

    def unplug(self):
        """probesim closes its end of the link and stays."""
        os.kill(self.sim.pid, signal.SIGUSR2)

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
