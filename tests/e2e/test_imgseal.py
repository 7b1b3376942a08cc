"""Imgseal end to end: the real binary against public vectors and independent peers.

Peers: python3 cryptography (Ed25519 verification and key derivation), the openssl command
line (AES-128-CTR and AES-128-ECB), and a CRC-32 written here from the polynomial.
"""
import os
import shutil
import stat
import subprocess
import tempfile

import pytest

IMGSEAL = os.environ.get("ZOR_IMGSEAL", "")
pytestmark = pytest.mark.skipif(not IMGSEAL, reason="Imgseal is not built here (host only)")

TIMEOUT = 60

USAGE = [
    "Imgseal Usage:",
    "\tImgseal sboot <input_file> <output_file> <key_file> <seed> <kind>\tGenerate secure boot image",
    "\tImgseal mive <input_file> <output_file> <addr> <key> <iv>\tGenerate encrypted image with MIVE",
    "\tImgseal rdp <input_file> <output_file> <key>\t\t\t\tGenerate encrypted image with RDP",
    "\tImgseal crc <input_file>      Generate crc32 value and add to file header field",
]

# RFC 8032 section 7.1.
RFC_TEST1 = dict(
    seed="9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
    pk="d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
    msg="",
    sig="e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
)
RFC_TEST2 = dict(
    seed="4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
    pk="3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
    msg="72",
    sig="92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
)

# NIST SP 800-38A F.1.1 (ECB-AES128.Encrypt).
NIST_KEY = "2b7e151628aed2a6abf7158809cf4f3c"
NIST_PLAIN = bytes.fromhex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710")
NIST_CIPHER = bytes.fromhex(
    "3ad77bb40d7a3660a89ecaf32466ef97"
    "f5d3d58503b9699de785895a96fdbaaf"
    "43b1cd7f598ece23881b00e3ed030688"
    "7b0c785e27e8ad3f8223207104725dd4")

KEY = "000102030405060708090a0b0c0d0e0f"
IV = "f0e1d2c3b4a5968778695a4b3c2d1e0f"


def run(args, cwd):
    p = subprocess.run([IMGSEAL] + [str(a) for a in args], cwd=cwd, capture_output=True,
                       text=True, timeout=TIMEOUT)
    return p.returncode, p.stdout.splitlines()


def data(n, seed=1):
    """Deterministic bytes that differ from block to block."""
    return bytes(((i * 131 + seed * 17 + (i >> 8) * 7) & 0xFF) for i in range(n))


def assert_error(rc, lines, text=None):
    assert rc != 0
    assert len(lines) == 1 and lines[0].startswith("Error: "), lines
    if text is not None:
        assert lines[0] == text


def listing(path):
    return sorted(os.listdir(path))


# ---- Ed25519 peer -------------------------------------------------------------------------

def verify(pk, sig, msg):
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
    Ed25519PublicKey.from_public_bytes(pk).verify(sig, msg)  # raises InvalidSignature


def public_of(seed):
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    return Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def read_key_file(path):
    with open(path, "rb") as f:
        text = f.read()
    lines = text.split(b"\n")
    assert text.endswith(b"\n") and len(lines) == 6, text
    assert lines[0] == b"[Secure Boot Key Info]"
    assert lines[1] == b"public key:"
    assert lines[3] == b"private key:"
    pk_hex, sk_hex = lines[2].decode(), lines[4].decode()
    assert len(pk_hex) == 64 and len(sk_hex) == 128
    assert pk_hex == pk_hex.lower() and sk_hex == sk_hex.lower()
    return bytes.fromhex(pk_hex), bytes.fromhex(sk_hex)


# ---- usage --------------------------------------------------------------------------------

def test_usage(tmp_path):
    rc, lines = run([], tmp_path)
    assert rc == 0 and lines == USAGE
    # A wrong command word, or a command short of arguments, did nothing: usage and a failure.
    for args in (["SBOOT", "a", "b", "c", "d", "0"], ["sign"], ["sboot", "a", "b", "0", "00"],
                 ["mive", "a", "b", "0", KEY], ["rdp", "a", "b"], ["crc"]):
        rc, lines = run(args, tmp_path)
        assert rc != 0 and lines == USAGE, args
    assert listing(tmp_path) == []


# ---- sboot --------------------------------------------------------------------------------

@pytest.mark.parametrize("vec", [RFC_TEST1, RFC_TEST2], ids=["TEST1", "TEST2"])
def test_sboot_rfc8032_seed_gives_key_file_and_signature(tmp_path, vec):
    msg = bytes.fromhex(vec["msg"])
    (tmp_path / "in.bin").write_bytes(msg)
    rc, lines = run(["sboot", "in.bin", "out.bin", "key_pair.txt", vec["seed"], "0"], tmp_path)
    assert rc == 0 and lines == []
    pk, sk = read_key_file(tmp_path / "key_pair.txt")
    assert pk.hex() == vec["pk"]
    assert sk.hex() == vec["seed"] + vec["pk"]
    assert stat.S_IMODE(os.stat(tmp_path / "key_pair.txt").st_mode) == 0o600
    out = (tmp_path / "out.bin").read_bytes()
    padded = (len(msg) + 3) // 4 * 4
    assert out == msg + b"\xff" * (padded - len(msg)) + b"\xff" * 48 + bytes.fromhex(vec["sig"])


def test_sboot_secret_key_argument_and_file(tmp_path):
    """The "0" form: the 64-byte secret key on the command line or as @path; no key file."""
    sk_hex = RFC_TEST2["seed"] + RFC_TEST2["pk"]
    (tmp_path / "in.bin").write_bytes(b"\x72")
    (tmp_path / "sk.txt").write_text(" ".join(sk_hex[i:i + 2] for i in range(0, 128, 2)) + "\n")
    expected = b"\x72" + b"\xff" * 3 + b"\xff" * 48 + bytes.fromhex(RFC_TEST2["sig"])
    for n, key_arg in enumerate([sk_hex, sk_hex.upper(), "@sk.txt"]):
        rc, lines = run(["sboot", "in.bin", f"out{n}.bin", "0", key_arg, "0"], tmp_path)
        assert rc == 0 and lines == []
        out = (tmp_path / f"out{n}.bin").read_bytes()
        assert len(out) == 116 and out == expected
    assert listing(tmp_path) == ["in.bin", "out0.bin", "out1.bin", "out2.bin", "sk.txt"]


def test_sboot_random_key_is_saved_private_and_never_printed(tmp_path):
    body = data(777)
    (tmp_path / "in.bin").write_bytes(body)
    key = tmp_path / "my.key"
    key.write_text("old contents\n")
    os.chmod(key, 0o644)  # replacing an existing file must not keep its wider mode
    rc, lines = run(["sboot", "in.bin", "out.bin", "my.key", "ignored", "0"], tmp_path)
    assert rc == 0 and lines == []
    assert stat.S_IMODE(os.stat(key).st_mode) == 0o600
    pk, sk = read_key_file(key)
    assert sk[32:] == pk and public_of(sk[:32]) == pk
    out = (tmp_path / "out.bin").read_bytes()
    assert len(out) == 780 + 112
    verify(pk, out[-64:], body)
    # A second run draws a fresh seed.
    rc, lines = run(["sboot", "in.bin", "out2.bin", "other.key", "ignored", "0"], tmp_path)
    assert rc == 0
    pk2, sk2 = read_key_file(tmp_path / "other.key")
    assert sk2 != sk
    verify(pk2, (tmp_path / "out2.bin").read_bytes()[-64:], body)


@pytest.mark.parametrize("kind,length", [
    ("0", 5), ("0", 0), ("0", 1000), ("3", 64), ("ff", 33),
    ("1", 1000), ("1", 32), ("1", 33), ("2", 1000), ("2", 4097), ("01", 50),
])
def test_sboot_kinds_sign_exactly_the_covered_bytes(tmp_path, kind, length):
    body = data(length, seed=length)
    (tmp_path / "in.bin").write_bytes(body)
    rc, lines = run(["sboot", "in.bin", "out.bin", "key_pair.txt", RFC_TEST1["seed"], kind], tmp_path)
    assert rc == 0 and lines == []
    pk = bytes.fromhex(RFC_TEST1["pk"])
    out = (tmp_path / "out.bin").read_bytes()
    padded = (length + 3) // 4 * 4
    assert len(out) == padded + 112
    assert out[length:padded + 48] == b"\xff" * (padded - length + 48)
    sig = out[padded + 48:]
    k = int(kind, 16)
    if k in (1, 2):
        word = padded + (0x08004000 if k == 1 else 0x0E000000)
        assert out[16:20] == word.to_bytes(4, "little")
        assert out[:16] == body[:16] and out[20:length] == body[20:]
        verify(pk, sig, body[32:])  # the header is never signed
        from cryptography.exceptions import InvalidSignature
        with pytest.raises(InvalidSignature):
            verify(pk, sig, body)
    else:
        assert out[:length] == body
        verify(pk, sig, body)


def test_sboot_kind1_edge_case_1000_bytes(tmp_path):
    (tmp_path / "in.bin").write_bytes(data(1000))
    rc, _ = run(["sboot", "in.bin", "out.bin", "key_pair.txt", RFC_TEST2["seed"], "1"], tmp_path)
    assert rc == 0
    out = (tmp_path / "out.bin").read_bytes()
    assert out[16:20] == bytes([0xE8, 0x43, 0x00, 0x08])


def test_sboot_in_place(tmp_path):
    """The output may be the input: it is read whole before the output replaces it."""
    body = data(301)
    (tmp_path / "img.bin").write_bytes(body)
    rc, _ = run(["sboot", "img.bin", "img.bin", "key_pair.txt", RFC_TEST1["seed"], "0"], tmp_path)
    assert rc == 0
    out = (tmp_path / "img.bin").read_bytes()
    assert out[:301] == body and len(out) == 304 + 112
    verify(bytes.fromhex(RFC_TEST1["pk"]), out[-64:], body)


SEED_ERRORS = [
    ("key_pair.txt", RFC_TEST1["seed"][:62]),          # 31 pairs
    ("key_pair.txt", RFC_TEST1["seed"][:63]),          # an odd digit count
    ("key_pair.txt", "zz" + RFC_TEST1["seed"][2:]),    # not hex
    ("key_pair.txt", ""),
    ("0", (RFC_TEST2["seed"] + RFC_TEST2["pk"])[:126]),  # 63 pairs
    ("0", (RFC_TEST2["seed"] + RFC_TEST2["pk"])[:127]),
    ("0", RFC_TEST2["seed"]),                          # a seed where the secret key belongs
]


@pytest.mark.parametrize("key_file,key_arg", SEED_ERRORS)
def test_sboot_bad_seed_or_secret_key(tmp_path, key_file, key_arg):
    (tmp_path / "in.bin").write_bytes(data(40))
    rc, lines = run(["sboot", "in.bin", "out.bin", key_file, key_arg, "0"], tmp_path)
    assert_error(rc, lines, "Error: Seed format error")
    assert listing(tmp_path) == ["in.bin"]  # neither output nor key file


def test_sboot_bad_input_and_output(tmp_path):
    seed = RFC_TEST1["seed"]
    (tmp_path / "in.bin").write_bytes(data(40))
    (tmp_path / "short.bin").write_bytes(data(31))
    (tmp_path / "sk.txt").write_text("00" * 63)
    (tmp_path / "afile").write_bytes(b"x")
    cases = [
        (["missing.bin", "out.bin", "key_pair.txt", seed, "0"], "Error: open input file fail"),
        (["in.bin", "no/such/dir/out.bin", "key_pair.txt", seed, "0"], "Error: open output file fail"),
        (["in.bin", "afile/out.bin", "0", "@sk.txt", "0"], "Error: Seed format error"),
        (["in.bin", "out.bin", "0", "@missing.txt", "0"], None),
        (["in.bin", "out.bin", "no/such/dir/k.txt", seed, "0"], "Error: create file fail"),
        (["short.bin", "out.bin", "key_pair.txt", seed, "1"], None),  # no room for the header
        (["in.bin", ".", "key_pair.txt", seed, "0"], "Error: open output file fail"),
    ]
    before = listing(tmp_path)
    for args, text in cases:
        rc, lines = run(["sboot"] + args, tmp_path)
        assert_error(rc, lines, text)
        after = [n for n in listing(tmp_path) if n != "key_pair.txt"]
        assert after == before, args
    # key_pair.txt is written before the output is opened, so it may stay; no temporary file does.
    assert not any(n.startswith(".imgseal") for n in listing(tmp_path))


def test_sboot_read_only_output_dir(tmp_path):
    # Root writes into read-only folders, so as root Imgseal runs as "nobody" in a folder of
    # its own that "nobody" may enter (pytest's folders are root's alone).
    as_root = os.geteuid() == 0
    work = tempfile.mkdtemp(prefix="imgseal-ro-") if as_root else str(tmp_path)
    try:
        os.chmod(work, 0o777)
        with open(os.path.join(work, "in.bin"), "wb") as f:
            f.write(data(40))
        os.chmod(os.path.join(work, "in.bin"), 0o644)
        ro = os.path.join(work, "ro")
        os.mkdir(ro)
        os.chmod(ro, 0o555)
        args = ["sboot", "in.bin", "ro/out.bin", "key_pair.txt", RFC_TEST1["seed"], "0"]
        p = subprocess.run([IMGSEAL] + args, cwd=work, capture_output=True, text=True,
                           timeout=TIMEOUT, preexec_fn=as_nobody if as_root else None)
        assert_error(p.returncode, p.stdout.splitlines(), "Error: open output file fail")
        assert listing(ro) == []
    finally:
        if as_root:
            shutil.rmtree(work)
        else:
            os.chmod(os.path.join(work, "ro"), 0o700)


def as_nobody():
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


def test_sboot_failure_keeps_previous_output(tmp_path):
    (tmp_path / "out.bin").write_bytes(b"previous")
    rc, lines = run(["sboot", "missing", "out.bin", "0", "00" * 64, "0"], tmp_path)
    assert_error(rc, lines)
    assert (tmp_path / "out.bin").read_bytes() == b"previous"


# ---- sboot: files that must not be overwritten, and nothing left behind ------------------

def snapshot(path):
    """Every name under path with its contents (links as their targets), to compare before and after."""
    out = {}
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            full = os.path.join(root, name)
            rel = os.path.relpath(full, path)
            if os.path.islink(full):
                out[rel] = ("link", os.readlink(full))
            elif os.path.isfile(full):
                with open(full, "rb") as f:
                    out[rel] = ("file", f.read())
            else:
                out[rel] = ("dir", None)
    return out


SK_HEX = RFC_TEST2["seed"] + RFC_TEST2["pk"]


def make_clash_files(d):
    (d / "img.bin").write_bytes(data(300))
    (d / "old.key").write_text("previous key file\n")
    (d / "sk.txt").write_text(SK_HEX + "\n")
    os.symlink("img.bin", d / "img.link")
    os.link(d / "img.bin", d / "img.hard")
    os.symlink("old.key", d / "key.link")
    os.mkdir(d / "sub")
    os.symlink("../img.bin", d / "sub" / "key_pair.txt")


CLASHES = [
    # the key file names the input, directly, through a link, or as the seed file of a path
    (["img.bin", "out.bin", "img.bin", "x", "0"], "Error: key file is the input file"),
    (["img.bin", "out.bin", "img.link", "x", "0"], "Error: key file is the input file"),
    (["img.bin", "out.bin", "img.hard", "x", "0"], "Error: key file is the input file"),
    (["img.link", "out.bin", "./img.bin", "x", "0"], "Error: key file is the input file"),
    (["img.bin", "out.bin", "sub/key_pair.txt", RFC_TEST1["seed"], "0"],
     "Error: key file is the input file"),
    # the key file and the output are one file, new or existing
    (["img.bin", "k.txt", "k.txt", "x", "0"], "Error: key file is the output file"),
    (["img.bin", "k.txt", "./k.txt", "x", "0"], "Error: key file is the output file"),
    (["img.bin", "sub/../k.txt", "k.txt", "x", "0"], "Error: key file is the output file"),
    (["img.bin", "old.key", "key.link", "x", "0"], "Error: key file is the output file"),
    (["img.bin", "key_pair.txt", "key_pair.txt", RFC_TEST1["seed"], "0"],
     "Error: key file is the output file"),
    # the output names the secret key file the key is read from
    (["img.bin", "sk.txt", "0", "@sk.txt", "0"], "Error: output file is the secret key file"),
    (["img.bin", "./sk.txt", "0", "@sk.txt", "0"], "Error: output file is the secret key file"),
]


@pytest.mark.parametrize("args,text", CLASHES)
def test_sboot_refuses_to_overwrite_what_it_reads(tmp_path, args, text):
    make_clash_files(tmp_path)
    before = snapshot(tmp_path)
    rc, lines = run(["sboot"] + args, tmp_path)
    assert_error(rc, lines, text)
    assert snapshot(tmp_path) == before


def test_sboot_failure_leaves_no_new_key_file(tmp_path):
    (tmp_path / "in.bin").write_bytes(data(40))
    (tmp_path / "short.bin").write_bytes(data(20))
    seed = RFC_TEST1["seed"]
    cases = [
        (["in.bin", "no/such/dir/out.bin", "fresh.key", "x", "0"], "Error: open output file fail"),
        (["in.bin", "no/such/dir/out.bin", "key_pair.txt", seed, "0"], "Error: open output file fail"),
        (["in.bin", ".", "fresh.key", "x", "0"], "Error: open output file fail"),
        (["short.bin", "out.bin", "fresh.key", "x", "2"], None),
        (["in.bin", "out.bin", "fresh.key", "x", "zz"], "Error: kind format error"),
    ]
    for args, text in cases:
        rc, lines = run(["sboot"] + args, tmp_path)
        assert_error(rc, lines, text)
        assert listing(tmp_path) == ["in.bin", "short.bin"], args


@pytest.mark.parametrize("out", ["no/such/dir/out.bin", "in.bin/out.bin", "."])
def test_sboot_unwritable_output_keeps_the_old_key_file(tmp_path, out):
    (tmp_path / "in.bin").write_bytes(data(40))
    (tmp_path / "my.key").write_text("previous key file\n")
    rc, lines = run(["sboot", "in.bin", out, "my.key", "x", "0"], tmp_path)
    assert_error(rc, lines, "Error: open output file fail")
    assert (tmp_path / "my.key").read_text() == "previous key file\n"
    assert listing(tmp_path) == ["in.bin", "my.key"]


@pytest.mark.parametrize("key_file", ["./key_pair.txt", "sub/key_pair.txt", "sub/../key_pair.txt"])
def test_sboot_seed_file_given_as_a_path(tmp_path, key_file):
    """A path to key_pair.txt takes the seed, as the bare name does, and saves the key there."""
    (tmp_path / "sub").mkdir()
    (tmp_path / "in.bin").write_bytes(bytes.fromhex(RFC_TEST2["msg"]))
    rc, lines = run(["sboot", "in.bin", "out.bin", key_file, RFC_TEST2["seed"], "0"], tmp_path)
    assert rc == 0 and lines == []
    pk, sk = read_key_file(tmp_path / key_file)
    assert pk.hex() == RFC_TEST2["pk"] and sk.hex() == RFC_TEST2["seed"] + RFC_TEST2["pk"]
    assert (tmp_path / "out.bin").read_bytes()[-64:] == bytes.fromhex(RFC_TEST2["sig"])
    # Without a seed it is refused rather than signed with a random key.
    os.unlink(tmp_path / key_file)
    os.unlink(tmp_path / "out.bin")
    rc, lines = run(["sboot", "in.bin", "out.bin", key_file, "not-a-seed", "0"], tmp_path)
    assert_error(rc, lines, "Error: Seed format error")
    assert listing(tmp_path) == ["in.bin", "sub"] and listing(tmp_path / "sub") == []


@pytest.mark.parametrize("kind", ["zz", "", "1x", "0x", "-1", " 1", "1 ", "2.0", "1" + "0" * 16])
def test_sboot_kind_that_is_not_a_hex_number_is_refused(tmp_path, kind):
    (tmp_path / "in.bin").write_bytes(data(64))
    rc, lines = run(["sboot", "in.bin", "out.bin", "key_pair.txt", RFC_TEST1["seed"], kind], tmp_path)
    assert_error(rc, lines, "Error: kind format error")
    assert listing(tmp_path) == ["in.bin"]


@pytest.mark.parametrize("kind,header", [("0x1", 1), ("0X2", 2), ("00000002", 2), ("3", None),
                                         ("ffffffffffffffff", None), ("100000001", None)])
def test_sboot_kind_forms(tmp_path, kind, header):
    """Only the values 1 and 2 mark a header; a wide value is not cut down to one of them."""
    body = data(100)
    (tmp_path / "in.bin").write_bytes(body)
    rc, lines = run(["sboot", "in.bin", "out.bin", "key_pair.txt", RFC_TEST1["seed"], kind], tmp_path)
    assert rc == 0 and lines == []
    out = (tmp_path / "out.bin").read_bytes()
    pk = bytes.fromhex(RFC_TEST1["pk"])
    if header is None:
        assert out[:100] == body
        verify(pk, out[-64:], body)
    else:
        base = 0x08004000 if header == 1 else 0x0E000000
        assert out[16:20] == (100 + base).to_bytes(4, "little")
        verify(pk, out[-64:], body[32:])


# ---- mive ---------------------------------------------------------------------------------

def counter_block(iv_hex, addr):
    iv = bytes.fromhex(iv_hex)
    return iv[:12] + bytes([0, (addr >> 20) & 0xFF, (addr >> 12) & 0xFF, (addr >> 4) & 0xFF])


def openssl(args, src, cwd):
    dst = cwd / "openssl.out"
    subprocess.run(["openssl", "enc"] + args + ["-nosalt", "-in", str(src), "-out", str(dst)],
                   check=True, capture_output=True, timeout=TIMEOUT)
    out = dst.read_bytes()
    dst.unlink()
    return out


def test_mive_counter_block_from_address():
    assert counter_block(IV, 0x08012340)[13:] == bytes([0x80, 0x12, 0x34])


@pytest.mark.parametrize("addr", [0x08012340, 0x0FFFFFF0, 0x00000000, 0xFFFFFFFF])
@pytest.mark.parametrize("length", [1, 15, 16, 17, 1023, 1024, 1030, 2048 + 5, 5000,
                                    (1 << 20) + 1030])
def test_mive_equals_openssl_ctr(tmp_path, addr, length):
    body = data(length, seed=addr & 0xFF)
    (tmp_path / "in.bin").write_bytes(body)
    rc, lines = run(["mive", "in.bin", "out.bin", f"{addr:x}", KEY, IV], tmp_path)
    assert rc == 0 and lines == []
    expected = openssl(["-aes-128-ctr", "-K", KEY, "-iv", counter_block(IV, addr).hex()],
                       tmp_path / "in.bin", tmp_path)
    out = (tmp_path / "out.bin").read_bytes()
    assert len(out) == length and out == expected
    assert (tmp_path / "in.bin").read_bytes() == body


def test_mive_empty_input_and_in_place(tmp_path):
    (tmp_path / "empty").write_bytes(b"")
    rc, _ = run(["mive", "empty", "out.bin", "0x08000000", KEY, IV], tmp_path)
    assert rc == 0 and (tmp_path / "out.bin").read_bytes() == b""
    body = data(3000)
    (tmp_path / "img").write_bytes(body)
    (tmp_path / "copy").write_bytes(body)
    rc, _ = run(["mive", "img", "img", "08000000", KEY, IV], tmp_path)
    assert rc == 0
    assert (tmp_path / "img").read_bytes() == openssl(
        ["-aes-128-ctr", "-K", KEY, "-iv", counter_block(IV, 0x08000000).hex()],
        tmp_path / "copy", tmp_path)


def test_mive_bad_arguments(tmp_path):
    (tmp_path / "in.bin").write_bytes(data(100))
    cases = [
        (["in.bin", "out.bin", "8000000", KEY[:30], IV], "Error: key format error"),
        (["in.bin", "out.bin", "8000000", KEY[:31], IV], "Error: key format error"),
        (["in.bin", "out.bin", "8000000", KEY, IV[:30]], "Error: iv format error"),
        (["in.bin", "out.bin", "8000000", KEY, IV[:31]], "Error: iv format error"),
        (["in.bin", "out.bin", "zz", KEY, IV], None),
        (["in.bin", "out.bin", "123456789", KEY, IV], None),
        (["missing.bin", "out.bin", "8000000", KEY, IV], "Error: open input file fail"),
        (["in.bin", "no/such/out.bin", "8000000", KEY, IV], "Error: open output file fail"),
        (["in.bin", "in.bin/out.bin", "8000000", KEY, IV], "Error: open output file fail"),
    ]
    for args, text in cases:
        rc, lines = run(["mive"] + args, tmp_path)
        assert_error(rc, lines, text)
        assert listing(tmp_path) == ["in.bin"], args


# ---- rdp ----------------------------------------------------------------------------------

def check_word(padded):
    word = bytearray(4)
    for i, b in enumerate(padded):
        word[i & 3] ^= b
    return bytes(word)


def test_rdp_nist_known_answer(tmp_path):
    (tmp_path / "in.bin").write_bytes(NIST_PLAIN)
    rc, lines = run(["rdp", "in.bin", "out.bin", NIST_KEY], tmp_path)
    assert rc == 0 and lines == []
    assert (tmp_path / "out.bin").read_bytes() == NIST_CIPHER + check_word(NIST_PLAIN)
    assert (tmp_path / "in.bin").read_bytes() == NIST_PLAIN  # already whole blocks


@pytest.mark.parametrize("length", [0, 1, 15, 16, 20, 1024, 1030, 3000, (1 << 20) + 1030 + 3])
def test_rdp_equals_openssl_ecb_plus_check(tmp_path, length):
    body = data(length, seed=3)
    (tmp_path / "in.bin").write_bytes(body)
    rc, lines = run(["rdp", "in.bin", "out.bin", KEY], tmp_path)
    assert rc == 0 and lines == []
    padded = body + b"\x00" * ((16 - length % 16) % 16)
    assert (tmp_path / "in.bin").read_bytes() == padded  # the input is padded in place
    expected = openssl(["-aes-128-ecb", "-nopad", "-K", KEY], tmp_path / "in.bin", tmp_path)
    out = (tmp_path / "out.bin").read_bytes()
    assert len(out) == len(padded) + 4
    assert out == expected + check_word(padded)


def test_rdp_bad_arguments(tmp_path):
    body = data(20)
    (tmp_path / "in.bin").write_bytes(body)
    cases = [
        (["in.bin", "out.bin", KEY[:30]], "Error: key format error"),
        (["in.bin", "out.bin", KEY[:31]], "Error: key format error"),
        (["in.bin", "out.bin", "x" + KEY], "Error: key format error"),
        (["missing.bin", "out.bin", KEY], None),
        (["in.bin", "no/such/out.bin", KEY], "Error: open output file fail"),
    ]
    for args, text in cases:
        rc, lines = run(["rdp"] + args, tmp_path)
        assert_error(rc, lines, text)
        assert listing(tmp_path) == ["in.bin"], args  # a missing input is not created either
        assert (tmp_path / "in.bin").read_bytes() == body  # nor is the input padded


# ---- crc ----------------------------------------------------------------------------------

def make_crc_table():
    table = []
    for i in range(256):
        reg = i << 24
        for _ in range(8):
            reg = ((reg << 1) ^ 0x04C11DB7) if reg & 0x80000000 else (reg << 1)
            reg &= 0xFFFFFFFF
        table.append(reg)
    return table


CRC_TABLE = make_crc_table()


def crc32_posix(buf):
    reg = 0
    for b in buf:
        reg = ((reg << 8) & 0xFFFFFFFF) ^ CRC_TABLE[(reg >> 24) ^ b]
    return reg ^ 0xFFFFFFFF


def header(load, start, end, fill=0xAA):
    h = bytearray([fill]) * 32
    h[12:16] = load.to_bytes(4, "little")
    h[24:28] = start.to_bytes(4, "little")
    h[28:32] = end.to_bytes(4, "little")
    return bytes(h)


def test_crc_reference_values():
    assert crc32_posix(b"abc") == 0xD3E8C673
    assert crc32_posix(b"123456789") == 0x765E7680
    assert crc32_posix(b"") == 0xFFFFFFFF


@pytest.mark.parametrize("load,offset,payload,trailer", [
    (0x10000000, 0, b"abc", b""),
    (0x10000000, 0, b"123456789", b""),
    (0x10000000, 0, b"", b"z"),                  # an empty range: the CRC of no bytes
    (0x20000000, 100, data(5000), data(77)),     # a range inside the data
    (0, 0, data(70000), b""),                    # longer than one read
], ids=["abc", "123456789", "empty", "inside", "long"])
def test_crc_written_at_offset_20(tmp_path, load, offset, payload, trailer):
    start = load + offset
    body = data(offset, seed=9) + payload + trailer
    image = header(load, start, start + len(payload)) + body
    (tmp_path / "img").write_bytes(image)
    rc, lines = run(["crc", "img"], tmp_path)
    assert rc == 0 and lines == []
    out = (tmp_path / "img").read_bytes()
    crc = crc32_posix(payload)
    assert out[20:24] == crc.to_bytes(4, "little")
    assert out[:20] == image[:20] and out[24:] == image[24:]
    if payload == b"abc":
        assert out[20:24] == bytes([0x73, 0xC6, 0xE8, 0xD3])
    if payload == b"123456789":
        assert crc == 0x765E7680


def test_crc_short_file_left_alone(tmp_path):
    image = header(0x10000000, 0x10000000, 0x10000003)
    (tmp_path / "img").write_bytes(image)
    rc, lines = run(["crc", "img"], tmp_path)
    assert rc == 0 and lines == []
    assert (tmp_path / "img").read_bytes() == image


@pytest.mark.parametrize("load,start,end", [
    (0x10000000, 0x0FFFFFFF, 0x10000003),   # start below the load address
    (0x10000000, 0x10000003, 0x10000002),   # end before start
    (0x10000000, 0x10000000, 0x10000011),   # one byte past the data
    (0x10000000, 0x10000011, 0x10000011),   # an empty range past the data
    (0xFFFFFFF0, 0xFFFFFFF0, 0x00000010),   # end wrapped round
    (0x00000000, 0x00000000, 0xFFFFFFFF),
])
def test_crc_range_outside_file_is_refused(tmp_path, load, start, end):
    image = header(load, start, end) + data(16)
    (tmp_path / "img").write_bytes(image)
    rc, lines = run(["crc", "img"], tmp_path)
    assert_error(rc, lines)
    assert (tmp_path / "img").read_bytes() == image


def test_crc_missing_file(tmp_path):
    rc, lines = run(["crc", "missing"], tmp_path)
    assert_error(rc, lines, "Error: open input file fail")
    assert listing(tmp_path) == []
