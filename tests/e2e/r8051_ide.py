"""A project-written client of the 8051 IDE protocol: binary little-endian records inside
"$...#cs", one write per packet, no acknowledgements, the Linux layouts (DWORD 8 bytes, BOOL 2),
the records built from its own offset tables."""
import socket
import struct
import time

# MonConf_s, Linux layout: (offset, width) per field; 264 bytes.
MONCONF = {"comnr": (0, 8), "baudrate": (8, 8), "Opt": (16, 8), "TCK_Freq": (24, 8),
           "TCK_FD_Freq": (32, 8), "HBps_Total": (40, 8), "usb_id": (48, 8), "port": (56, 8),
           "PreIRLen": (64, 8), "PreDevNum": (72, 8), "DevIRLen": (80, 8), "PostIRLen": (88, 8),
           "PostDevNum": (96, 8), "init_flash_tool": (256, 1)}
MONCONF_SIZE = 264
STATUS = {"init_ret": (0, 2), "FPGAVERSION": (4, 4), "CpuId": (8, 4), "HardBpNum": (12, 4),
          "curPC": (16, 4), "ocdsctrl": (20, 4), "ocdsbpc": (24, 1), "PMWimplemented": (26, 2)}
STATUS_SIZE = 28
RG51 = {"nPC": (16, 8), "sp": (24, 1), "psw": (25, 1), "b": (26, 1), "acc": (27, 1),
        "dpl": (28, 1), "dph": (29, 1), "ocdsctrl": (38, 2), "pagesel": (44, 1),
        "d_pagesel": (45, 1)}
RG51_SIZE = 56
BANKINFO = {"acc": (0, 1), "nPC": (4, 4), "pagesel": (8, 1), "d_pagesel": (9, 1)}


def pack(table, size, **values):
    out = bytearray(size)
    for name, v in values.items():
        off, w = table[name]
        out[off:off + w] = int(v).to_bytes(w, "little")
    return bytes(out)


def unpack(table, data):
    return {name: int.from_bytes(data[off:off + w], "little") for name, (off, w) in table.items()}


def nrr(reg, value=0, length=8, read=False):
    return struct.pack("<B3xIIH2x", reg, value, length, 1 if read else 0)


class Ide:
    def __init__(self, port, timeout=20):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.timeout = timeout

    def send(self, body: bytes):
        cs = sum(body) & 0xFF
        self.sock.sendall(b"$" + body + b"#" + b"%02x" % cs)

    def read_exact(self, n):
        out = b""
        deadline = time.time() + self.timeout
        while len(out) < n:
            if time.time() > deadline:
                raise TimeoutError(f"{len(out)} of {n} bytes: {out!r}")
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError(f"closed after {out!r}")
            out += chunk
        return out

    def request(self, body: bytes, n: int) -> bytes:
        """Sends one packet and reads a reply of `n` data bytes, checksum checked."""
        self.send(body)
        head = self.read_exact(1)
        while head == b"+":
            head = self.read_exact(1)
        assert head == b"$", head
        data = self.read_exact(n)
        tail = self.read_exact(3)
        assert tail[:1] == b"#", (data, tail)
        assert int(tail[1:], 16) == sum(data) & 0xFF
        return data

    def close(self):
        self.sock.close()
