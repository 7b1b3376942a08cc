"""The console with a pipe as standard input, on every build (the Windows one under wine):
lines that arrive together run one by one, a script prints through "dv", "q" ends the program
with status 0, and the end of the input ends console mode while the GDB slot is served on.
"""
import subprocess
import threading
import time

import pytest

from gdb_driver import DRIVER, IDE_SLOT, RUNNER, START_TIMEOUT, Client, free_port

pytestmark = pytest.mark.skipif(not DRIVER, reason="zor_probe_driver is not built")


def start(tmp_path, gdb_slot=False):
    conf = tmp_path / "conf"
    conf.mkdir()
    ports = [free_port(), free_port()]
    (conf / "zor_probe0.cfg").write_text(f"port {ports[0]}\n{IDE_SLOT}console\n")
    if gdb_slot:
        (conf / "zor_probe1.cfg").write_text(f"port {ports[1]}\n{IDE_SLOT}")
    cmd = ([RUNNER] if RUNNER else []) + [DRIVER, "conf"]
    proc = subprocess.Popen(cmd, cwd=tmp_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    return proc, ports


def test_lines_run_in_order_and_q_ends_with_status_zero(tmp_path):
    (tmp_path / "s.cmd").write_text('dv "script %x %s\\n" \\$$1 \\$$2\n')
    proc, _ = start(tmp_path)
    try:
        out, _ = proc.communicate(
            b'dv "one %d\\n" 0n1\nexec s.cmd 0x2a word\nfrob\ndv "two\\n"\nq\n'
            b'dv "never\\n"\n', timeout=START_TIMEOUT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    text = out.decode(errors="replace").replace("\r\n", "\n")
    assert proc.returncode == 0, text
    assert ("one 1\n\n>script 0000002a word\n\n>Error 3: unknown command : frob !\n\n>two\n\n>"
            in text), text
    assert "never" not in text and "Press any key" not in text


@pytest.mark.parametrize("word", ["q", "q y", "exit"])
def test_the_normal_ends(tmp_path, word):
    proc, _ = start(tmp_path)
    try:
        out, _ = proc.communicate(word.encode() + b"\n", timeout=START_TIMEOUT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    text = out.decode(errors="replace")
    assert proc.returncode == 0, text
    assert "Error" not in text and "Press any key" not in text, text


def test_the_end_of_input_ends_console_mode_only(tmp_path):
    proc, ports = start(tmp_path, gdb_slot=True)
    try:
        seen = bytearray()
        cond = threading.Condition()

        def reader():
            while chunk := proc.stdout.read1(4096):
                with cond:
                    seen.extend(chunk)
                    cond.notify_all()

        threading.Thread(target=reader, daemon=True).start()
        proc.stdin.write(b'dv "typed\\n"\n')
        proc.stdin.close()  # the end of the input
        deadline = time.monotonic() + START_TIMEOUT
        with cond:
            while b"Quit the console mode !" not in seen and time.monotonic() < deadline:
                cond.wait(0.5)
        assert b"Quit the console mode !" in seen, bytes(seen)
        assert b"typed" in seen
        with Client(ports[1]) as c:
            assert c.request("?") == b"S05"
        assert proc.poll() is None
    finally:
        proc.kill()
        proc.wait()


def test_lines_waiting_on_a_pipe_do_not_stop_a_long_script(tmp_path):
    # The script runs well past the time after which a key at a terminal would stop it.
    (tmp_path / "slow.cmd").write_text(
        'dv "first\\n"\ndelay 0n400\ndv "middle\\n"\ndelay 0n400\ndv "last\\n"\n')
    proc, _ = start(tmp_path)
    try:
        out, _ = proc.communicate(b'exec slow.cmd\ndv "after\\n"\nq\n', timeout=START_TIMEOUT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    text = out.decode(errors="replace").replace("\r\n", "\n")
    assert proc.returncode == 0, text
    assert "first\nDelay...\nmiddle\nDelay...\nlast\n\n>after\n" in text, text
    assert "stopped by a key" not in text, text
