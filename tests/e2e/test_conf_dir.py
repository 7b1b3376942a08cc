"""The driver's configuration files end to end: the real binary (under wine for the Windows build)
finds "zor_probe<N>.cfg" in the directory named on its command line, in its quoted and unquoted
forms, or through the file search without one; it reads slots 0, 1, ... until the first missing
file and ends with "No valid configure file found!" when there is none.

Each configuration file asks for a log ("GEN_LOG_FILE yes"), which the driver creates beside the
file it read: the log shows which files were read and from where. Directories are named relative
to the working directory so that the same arguments work for the Linux and the Windows program.
"""
import os
import subprocess

import pytest

from gdb_driver import EXIT_FATAL

DRIVER = os.environ.get("ZOR_DRIVER", "")
RUNNER = os.environ.get("ZOR_RUNNER", "")
pytestmark = pytest.mark.skipif(not DRIVER, reason="zor_probe_driver is not built")

TIMEOUT = 180  # the first start of a wine prefix takes a while
NO_FILE = "No valid configure file found!"


def run(args, cwd):
    cmd = ([RUNNER] if RUNNER else []) + [DRIVER] + [str(a) for a in args]
    # With no file there is no QUIT_DEAD_AUTO: the exit waits for a key, which the end of
    # standard input gives at once. Every run ends fatally: without a file, or with one but no
    # probe to open.
    p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=TIMEOUT)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r\n", "\n")


def write_cfg(folder, slot, extra=""):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"zor_probe{slot}.cfg").write_bytes(
        f"// slot {slot}\nport {55600 + slot}\nGEN_LOG_FILE yes\n{extra}".encode())


@pytest.mark.parametrize("args", [
    ['"my conf dir"'],                # one argument in double quotes
    ['"my conf dir"', "more"],        # what follows the closing quote is not used
    ['"my', 'conf', 'dir"'],          # the quoted form split at its blanks
    ["my", "conf", "dir"],            # unquoted: the arguments joined with single blanks
    ["my conf dir"],
    ["my conf dir/"],                 # no second "/" is added
], ids=["quoted", "quoted-then-more", "quoted-split", "unquoted-split", "unquoted", "slash"])
def test_directory_argument(tmp_path, args):
    write_cfg(tmp_path / "my conf dir", 0, "FLASH_BASE bfc00000\n")
    rc, out = run(args, tmp_path)
    assert rc == EXIT_FATAL, out
    assert "ZOR PROBE Driver" in out
    assert NO_FILE not in out
    assert "Gen log file: my conf dir/zor_probe0.log\n" in out
    log = (tmp_path / "my conf dir" / "zor_probe0.log").read_text()
    assert "Acctually, we do not support FLASH Driver Now" in log
    # The search was not used: nothing was created in the working directory.
    assert not (tmp_path / "zor_probe0.log").exists()


def test_slots_are_read_until_the_first_missing_file(tmp_path):
    conf = tmp_path / "conf"
    for slot in (0, 1, 3):
        write_cfg(conf, slot)
    rc, out = run(["conf"], tmp_path)
    assert rc == EXIT_FATAL, out
    assert NO_FILE not in out
    assert "Gen log file: conf/zor_probe0.log" in out
    assert "Gen log file: conf/zor_probe1.log" in out
    assert (conf / "zor_probe0.log").exists() and (conf / "zor_probe1.log").exists()
    assert not (conf / "zor_probe3.log").exists()   # slot 2 is missing, so slot 3 is not read


def test_read_only_configuration_file(tmp_path):
    write_cfg(tmp_path / "ro", 0)
    cfg = tmp_path / "ro" / "zor_probe0.cfg"
    cfg.chmod(0o444)
    try:
        rc, out = run(["ro"], tmp_path)
    finally:
        cfg.chmod(0o644)
    assert rc == EXIT_FATAL, out
    assert NO_FILE not in out
    assert (tmp_path / "ro" / "zor_probe0.log").exists()


@pytest.mark.parametrize("args", [["empty"], ['"empty"'], []], ids=["dir", "quoted-dir", "none"])
def test_no_configuration_file(tmp_path, args):
    (tmp_path / "empty").mkdir()
    rc, out = run(args, tmp_path)
    assert rc == EXIT_FATAL, out
    assert NO_FILE + "\n" in out
    assert "Press any key to exit the program..." in out
    assert list((tmp_path / "empty").iterdir()) == []


def test_without_directory_the_working_directory_is_searched(tmp_path):
    write_cfg(tmp_path, 0)
    rc, out = run([], tmp_path)
    assert rc == EXIT_FATAL, out
    assert NO_FILE not in out
    assert "Gen log file: zor_probe0.log\n" in out
    assert (tmp_path / "zor_probe0.log").exists()


def test_directory_argument_is_not_searched_elsewhere(tmp_path):
    # A file in the working directory does not stand in for one missing from the named directory.
    write_cfg(tmp_path, 0)
    (tmp_path / "elsewhere").mkdir()
    rc, out = run(["elsewhere"], tmp_path)
    assert rc == EXIT_FATAL, out
    assert NO_FILE in out
    assert not (tmp_path / "zor_probe0.log").exists()
