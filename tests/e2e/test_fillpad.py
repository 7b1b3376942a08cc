"""fillpad end to end: the real binary (under wine for the Windows build).

Files are named relative to the working directory so that the same arguments work for the
Linux and the Windows program.
"""
import os
import resource
import signal
import subprocess

import pytest

FILLPAD = os.environ.get("ZOR_FILLPAD", "")
RUNNER = os.environ.get("ZOR_RUNNER", "")
pytestmark = pytest.mark.skipif(not FILLPAD, reason="fillpad is not built")

TIMEOUT = 180  # the first start of a wine prefix takes a while


def run(args, cwd):
    cmd = ([RUNNER] if RUNNER else []) + [FILLPAD] + [str(a) for a in args]
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=TIMEOUT)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r\n", "\n")


def data(n):
    # Includes CR, LF and 0x1A bytes, which a text-mode copy on Windows would alter.
    return bytes((i * 7 + (i >> 9)) & 0xFF for i in range(n))


@pytest.mark.parametrize("length,size", [
    (10000, 16384),   # shorter: 6,384 bytes of 0xFF
    (16384, 16384),   # equal: an exact copy
    (20000, 16384),   # longer: an exact copy, nothing cut
    (0, 3000),
    (1, 1025),
    (5000, 0),
])
def test_size_table(tmp_path, length, size):
    body = data(length)
    (tmp_path / "img.bin").write_bytes(body)
    rc, out = run(["img.bin", size], tmp_path)
    assert rc == 0 and out == ""
    padded = (tmp_path / "img.bin.pad").read_bytes()
    assert len(padded) == max(length, size)
    assert padded[:length] == body
    assert padded[length:] == b"\xff" * (max(length, size) - length)
    assert (tmp_path / "img.bin").read_bytes() == body


def test_rerun_truncates_the_output(tmp_path):
    body = data(1000)
    (tmp_path / "img.bin").write_bytes(body)
    assert run(["img.bin", 8192], tmp_path)[0] == 0
    assert len((tmp_path / "img.bin.pad").read_bytes()) == 8192
    assert run(["img.bin", 2048], tmp_path)[0] == 0
    assert (tmp_path / "img.bin.pad").read_bytes() == body + b"\xff" * 1048


def test_missing_input_creates_nothing(tmp_path):
    rc, out = run(["missing.bin", 4096], tmp_path)
    assert rc != 0
    assert out.startswith("Error opening file missing.bin.  Error ")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("args", [
    [],
    ["img.bin"],              # the size is needed
    ["img.bin", "-1"],        # would be 4 GiB as an unsigned count
    ["img.bin", "-0"],
    ["img.bin", "abc"],
    ["img.bin", ""],
    ["img.bin", "12abc"],
    ["img.bin", "4294967296"],
])
def test_bad_arguments_print_usage_and_write_nothing(tmp_path, args):
    (tmp_path / "img.bin").write_bytes(b"abc")
    rc, out = run(args, tmp_path)
    assert rc != 0
    lines = out.splitlines()
    assert len(lines) == 1
    assert lines[0].startswith("Usage: ") and lines[0].endswith(" <input-filename> <size>")
    assert os.listdir(tmp_path) == ["img.bin"]


def test_size_forms_read_as_decimal(tmp_path):
    (tmp_path / "img.bin").write_bytes(b"abc")
    for size, expected in ((" 16", 16), ("+20", 20), ("010", 10)):
        rc, _ = run(["img.bin", size], tmp_path)
        assert rc == 0, size
        assert len((tmp_path / "img.bin.pad").read_bytes()) == expected


def test_output_cannot_be_created(tmp_path):
    (tmp_path / "img.bin").write_bytes(b"abc")
    (tmp_path / "img.bin.pad").mkdir()  # the output name is taken by a directory
    rc, out = run(["img.bin", 100], tmp_path)
    assert rc != 0
    assert out.startswith("Error opening file img.bin.pad ,  Error ")
    assert sorted(os.listdir(tmp_path)) == ["img.bin", "img.bin.pad"]
    assert os.listdir(tmp_path / "img.bin.pad") == []


def limit_file_size():
    # Writes past 4 KiB fail with EFBIG instead of raising SIGXFSZ.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


@pytest.mark.linux_only  # file size limits
@pytest.mark.parametrize("length,size", [(3000, 10000), (9000, 100)])  # fails padding, copying
def test_write_error_leaves_no_output(tmp_path, length, size):
    (tmp_path / "img.bin").write_bytes(data(length))
    p = subprocess.run([FILLPAD, "img.bin", str(size)], cwd=tmp_path, capture_output=True,
                       text=True, timeout=TIMEOUT, preexec_fn=limit_file_size)
    assert p.returncode != 0
    assert p.stdout.startswith("write error: Error ")
    assert os.listdir(tmp_path) == ["img.bin"]


@pytest.mark.linux_only  # /dev/full
def test_write_error_on_a_device_output(tmp_path):
    (tmp_path / "img.bin").write_bytes(data(3000))
    os.symlink("/dev/full", tmp_path / "img.bin.pad")
    rc, out = run(["img.bin", 5000], tmp_path)
    assert rc != 0
    assert out.startswith("write error: Error ")
    assert os.path.islink(tmp_path / "img.bin.pad")  # the device name is not removed


@pytest.mark.linux_only  # Windows paths are limited to 260 characters
def test_input_name_too_long_for_the_output_name(tmp_path):
    # 1,020 characters: the name and ".pad" no longer fit the 1,024-byte output name.
    name = "d" * 200 + "/" + "e" * 200 + "/" + "f" * 200 + "/" + "g" * 200 + "/" + "h" * 216
    assert len(name) == 1020
    path = tmp_path / name
    path.parent.mkdir(parents=True)
    path.write_bytes(b"abc")
    rc, out = run([name, 100], tmp_path)
    assert rc != 0
    assert out.startswith("Error opening file ")
    assert os.listdir(path.parent) == [path.name]


@pytest.mark.parametrize("link", ["symbolic", "hard"])
def test_output_that_is_the_input_is_refused(tmp_path, link):
    body = data(3000)
    (tmp_path / "img.bin").write_bytes(body)
    if link == "symbolic":
        os.symlink("img.bin", tmp_path / "img.bin.pad")
    else:
        os.link(tmp_path / "img.bin", tmp_path / "img.bin.pad")
    rc, out = run(["img.bin", 2048], tmp_path)
    assert rc != 0
    assert out == "Error opening file img.bin.pad ,  it is the input file img.bin\n"
    assert (tmp_path / "img.bin").read_bytes() == body
    assert sorted(os.listdir(tmp_path)) == ["img.bin", "img.bin.pad"]
    assert os.path.islink(tmp_path / "img.bin.pad") == (link == "symbolic")


def test_existing_output_is_replaced_and_other_links_to_it_see_the_copy(tmp_path):
    """An existing output (here reached through a link) is emptied before the copy, as before."""
    (tmp_path / "img.bin").write_bytes(b"abc")
    (tmp_path / "elsewhere").write_bytes(b"x" * 5000)
    os.symlink("elsewhere", tmp_path / "img.bin.pad")
    rc, out = run(["img.bin", 10], tmp_path)
    assert rc == 0 and out == ""
    assert (tmp_path / "elsewhere").read_bytes() == b"abc" + b"\xff" * 7
