"""A minimal client of the probe for the MIPS benches: it speaks the probe's command set straight
over one link (the CH341 byte stream on a pty, or the Ethernet link), stops the core with an
EJTAG break request and then posts debug-handler commands at the mailbox in probe memory, with
no driver and no GDB. What it sends for a block is what a handler write or read needs and no
more: the data window, the parameter words, the command word, the reads of the done word until
the handler answers, and the clear of the mailbox.

Probe commands: 8 word write, 12 register read, 16 register write, 20 block write, 26 block read.
"""
import array
import os
import select
import socket
import struct
import time

MAILBOX_ADDR = 0xFF200010
MAILBOX_COUNT = 0xFF200014
MAILBOX_CMD = 0xFF20001C
MAILBOX_DONE = 0xFF2001F8
MAILBOX_OPTION = 0xFF2001FC
WINDOW = 0xFF20A000

CMD_MEM_RD = 2
CMD_MEM_WR = 3
CMD_FILL = 16  # the fast load with option 0
OPT_PLAIN = 0
OPT_BLOCK_LAST = 0x33337777

REG_PRACC_CTL = 13
REG_CORE_STU = 15  # EJTAG Control bits 21, 22, 12, 15, 18, 17, 3, 11 in bits 0..7
CORE_STU_DM = 1 << 6


def word_write(addr, value):
    return bytes([8]) + struct.pack("<II", addr, value)


def reg_write(reg, value):
    return bytes([16, reg & 0xFF, value & 0xFF])


def block_write(addr, data):
    return bytes([20]) + struct.pack("<IH", addr, len(data)) + data


def block_read(addr, n):
    return bytes([26]) + struct.pack("<IH", addr, n)


def reg_read(reg):
    return bytes([12, reg & 0xFF])


def core_words(data, big_endian):
    """Bytes in memory order as data-window words: the word the core stores with sw, each kept in
    probe memory's little-endian bytes."""
    if not big_endian:
        return bytes(data)
    a = array.array("I", bytes(data) + b"\0" * (-len(data) % 4))
    a.byteswap()
    return a.tobytes()[:len(data)]


class PtyLink:
    """The CH341 byte stream: a command packet (A7, 30 zeros, the code), data packets (A6 and up
    to 31 operand bytes), and read requests (AC n, n from 1 to 32, each in its 32-byte slot) for
    the queued reply bytes, every request of a read in the write of the commands before it.
    Block writes go in pieces of the driver's CH341 link."""

    PIECE = 3928

    def __init__(self, dev):
        self.fd = os.open(dev, os.O_RDWR | os.O_NOCTTY)
        self.out = bytearray()
        self.waiting = 0  # reply bytes of queued commands not yet asked for

    def queue(self, cmd):
        code, operands = cmd[0], cmd[1:]
        self.out += bytes([0xA7]) + bytes(30) + bytes([code])
        for k in range(0, len(operands), 31):
            chunk = operands[k:k + 31]
            self.out += bytes([0xA6]) + chunk
            if len(chunk) == 31 or k + 31 < len(operands):
                continue
            self.out += bytes(31 - len(chunk))  # a short packet another follows is padded
        if code == 26:
            self.waiting += struct.unpack("<H", cmd[5:7])[0]
        elif code == 12:
            self.waiting += 1

    def flush(self):
        view = memoryview(self.out)
        while view:
            n = os.write(self.fd, view[:65536])
            view = view[n:]
        self.out = bytearray()

    def read(self, n):
        """Asks for the next n reply bytes (with what is queued) and returns them."""
        left = n
        while left:
            k = min(left, 32)  # the link's read requests ask for 1 to 32 bytes
            self.out += bytes([0xAC, k])
            left -= k
            if left:
                self.out += bytes(30)  # each request in its 32-byte slot
        self.flush()
        got = bytearray()
        deadline = time.monotonic() + 30
        while len(got) < n:
            ready, _, _ = select.select([self.fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise TimeoutError("the probe did not answer")
            got += os.read(self.fd, n - len(got))
        self.waiting -= n
        return bytes(got)

    def close(self):
        os.close(self.fd)


class NicLink:
    """The Ethernet link: commands back to back; a block write, in pieces of at most 560 bytes
    as the probe takes them, is acknowledged by one byte, which is awaited before the next."""

    PIECE = 560

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.out = bytearray()
        self.acks = 0

    def queue(self, cmd):
        self.out += cmd
        if cmd[0] == 20:
            self.acks += 1
            self.read(0)

    def flush(self):
        if self.out:
            self.s.sendall(self.out)
            self.out = bytearray()

    def read(self, n):
        self.flush()
        want = n + self.acks
        got = bytearray()
        while len(got) < want:
            b = self.s.recv(want - len(got))
            if not b:
                raise ConnectionError("the probe closed the link")
            got += b
        self.acks = 0
        return bytes(got[want - n:])

    def close(self):
        self.s.close()


class Client:
    def __init__(self, link, big_endian=True):
        self.link = link
        self.big_endian = big_endian
        self.done_reads = 0

    def stop_core(self):
        """An EJTAG break request through the probe's processor-access register (polling on,
        the probe serving the core's debug exceptions), then polling alone so that the handler
        runs; returns once EJTAG Control shows the core in debug mode."""
        self.link.queue(reg_write(REG_PRACC_CTL, 11))
        self.link.queue(reg_write(REG_PRACC_CTL, 9))
        for _ in range(100):
            self.link.queue(reg_read(REG_CORE_STU))
            if self.link.read(1)[0] & CORE_STU_DM:
                return
            time.sleep(0.01)
        raise RuntimeError("the core did not enter debug mode")

    def _wait(self):
        while True:
            self.link.queue(block_read(MAILBOX_DONE, 4))
            self.done_reads += 1
            if struct.unpack("<I", self.link.read(4))[0] >> 16 == 0x5555:
                break
        # The clear goes out with the next block's words.
        self.link.queue(word_write(MAILBOX_CMD, 0))
        self.link.queue(word_write(MAILBOX_DONE, 0))

    def write(self, addr, data, fast):
        """One handler write of `data` at `addr`: command 16 (the fast load) or command 3."""
        if fast:
            # The fast load's window: an unaligned head shifted in from the right, whole words,
            # a tail likewise; the bench writes whole words at word addresses only.
            assert addr % 4 == 0 and len(data) % 4 == 0
        words = core_words(data, self.big_endian)
        piece = self.link.PIECE
        for k in range(0, len(words), piece):
            self.link.queue(block_write(WINDOW + k, words[k:k + piece]))
        self.link.queue(word_write(MAILBOX_COUNT, len(data)))
        self.link.queue(word_write(MAILBOX_ADDR, addr))
        self.link.queue(word_write(MAILBOX_OPTION, OPT_PLAIN if fast else OPT_BLOCK_LAST))
        self.link.queue(word_write(MAILBOX_DONE, 0))
        self.link.queue(word_write(MAILBOX_CMD, CMD_FILL if fast else CMD_MEM_WR))
        self._wait()

    def read(self, addr, n):
        """One handler read of n bytes (whole words) at a word address: command 2, then the
        data window."""
        assert addr % 4 == 0 and n % 4 == 0
        self.link.queue(word_write(MAILBOX_COUNT, n // 4))
        self.link.queue(word_write(MAILBOX_ADDR, addr))
        self.link.queue(word_write(MAILBOX_OPTION, OPT_PLAIN))
        self.link.queue(word_write(MAILBOX_DONE, 0))
        self.link.queue(word_write(MAILBOX_CMD, CMD_MEM_RD))
        self._wait()
        got = bytearray()
        piece = self.link.PIECE
        for k in range(0, n, piece):
            self.link.queue(block_read(WINDOW + k, min(piece, n - k)))
            got += self.link.read(min(piece, n - k))
        return core_words(bytes(got), self.big_endian)

    def sync(self):
        """Waits for everything queued to have run (one register read)."""
        self.link.queue(reg_read(REG_CORE_STU))
        self.link.read(1)
