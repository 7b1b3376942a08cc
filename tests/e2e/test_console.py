"""The console of the real driver at a pseudo-terminal: a console slot in IDE test mode beside a
GDB slot. Unknown words, "q n", "help" from the help file beside the driver and from an edited
one in the working folder, a word no help section lists, "q" ending the program with status 0,
the command log, the end of input, nested scripts with parameters, "goto" and "if" (checked
against printf), and the host file commands copying a file.
"""
import os
import subprocess
import time

import pytest

from console_pty import ConsoleDriver
from gdb_driver import DRIVER, Client

# The console at a pseudo-terminal: the Linux build alone (the Windows run does not list this file).
pytestmark = pytest.mark.skipif(not DRIVER, reason="zor_probe_driver is not built")


def printf(fmt, *args):
    """What /usr/bin/printf prints for the format and arguments."""
    return subprocess.run(["printf", fmt, *map(str, args)], check=True, capture_output=True,
                          text=True).stdout


def test_console_beside_a_gdb_slot(tmp_path):
    with ConsoleDriver(tmp_path, gdb_slots=1) as d:
        sockets = d.output().count("Socket created successfully!!")  # one per slot
        # Nothing typed: the GDB slot is served (a console waiting for a line would hold it until
        # one came; the bound leaves room for a loaded machine).
        with Client(d.ports[1]) as c:
            c.request("qC", timeout=5.0)
            assert c.request("?", timeout=5.0) == b"S05"
        # The slot listens again once it has seen the client go; its messages end there.
        assert d.wait_output("Socket created successfully!!", count=sockets + 1), d.output()

        after = d.typed_and_answered("foo", "Error 3: unknown command : foo !\n\n>")
        assert after.startswith("Error 3: unknown command : foo !\n\n>")
        after = d.typed_and_answered("q n", "\n>")
        assert after.startswith("\n>")
        assert d.alive()

        # The help file beside the driver, found from any working folder.
        shipped = d.typed_and_answered("help", "reset_input_polling_disable mon +mon\n\n>")
        assert shipped.startswith("ZOR probe driver console.")
        assert "Console      help h q quit exit" in shipped
        after = d.typed_and_answered("help dv", "are the usual characters.\n\n>")
        assert after.startswith("dv \"<format>\" [expression, ...]\n  Prints the format")

        # A help file in the working folder comes first, and an edit shows at once.
        (tmp_path / "zor_ep_help.txt").write_text("## all\nfirst text\n## mine\nmy command\n")
        after = d.typed_and_answered("help", "first text\n\n>")
        assert after.startswith("first text\n\n>")
        (tmp_path / "zor_ep_help.txt").write_text("## all\nsecond text\n")
        after = d.typed_and_answered("help", "second text\n\n>")
        assert after.startswith("second text\n\n>")

        # A word that no section lists ends console mode; the GDB slot goes on.
        after = d.typed_and_answered("help zzz", "Quit the console mode !\n")
        assert after.startswith("Command zzz NOT support\nQuit the console mode !\n")
        d.type("foo\n")
        with Client(d.ports[1]) as c:
            assert c.request("?") == b"S05"
        assert "Error 3: unknown command : foo !" not in d.output().split("help zzz")[-1]

        # The command log holds every typed line, as typed.
        log = (tmp_path / "zor_probe0_cmd.log").read_text()
        assert log == "foo\nq n\nhelp\nhelp dv\nhelp\nhelp\nhelp zzz\n"


def test_q_ends_the_program_without_waiting_for_a_key(tmp_path):
    d = ConsoleDriver(tmp_path)
    try:
        d.start()
        d.type("q\n")
        assert d.wait_exit(timeout=10) == 0
        assert "Press any key" not in d.output()
    finally:
        d.stop()


def test_the_end_of_input_ends_console_mode_and_the_driver_idles(tmp_path):
    with ConsoleDriver(tmp_path, console_extra="ERROR_NO_EXIT YES\n", gdb_slots=1) as d:
        d.typed_and_answered("q n", "\n>")
        d.type("\x04")  # the terminal's end of input
        assert d.wait_output("Quit the console mode !"), d.output()
        # The driver serves on, and waits for its clients instead of spinning.
        before = d.cpu_seconds()
        t0 = time.monotonic()
        with Client(d.ports[1]) as c:
            assert c.request("?") == b"S05"
        time.sleep(1.0)  # a window in which to measure the driver's use of the processor
        used = d.cpu_seconds() - before
        wall = time.monotonic() - t0
        assert used < 0.25 * wall, f"{used:.2f} s of processor time in {wall:.2f} s"
        assert d.alive()


def test_nested_scripts_with_parameters_goto_and_if(tmp_path):
    (tmp_path / "main.cmd").write_text(
        'dv "main %d %s %d\\n" \\$$1 \\$$2 \\$$0\n'
        "exec sub.cmd 0n100 \\$$1\n"
        "goto after\n"
        'dv "skipped\\n"\n'
        ":after\n"
        'if (\\$$1 > 0n30) dv "big %x\\n" \\$$1;\n'
        'if (\\$$1 == 0) dv "zero\\n";\n'
        'if (\\$$1 & 1) { dv "odd %o\\n" \\$$1 }\n'
        'if (0) { dv "never\\n" }\n'
        'dv "signed %d unsigned %u\\n" 0-5 0-5\n'
        'if (0 - 1) dv "negative\\n";\n'
        'dv "not reached\\n"\n')
    (tmp_path / "sub.cmd").write_text('dv "sub %d %x %d\\n" \\$$1 \\$$2 \\$$0\n')
    expected = (printf("main %d %s %d\\n", 31, "two", 2) +
                printf("sub %d %08x %d\\n", 100, 31, 2) +
                printf("big %08x\\n", 31) +
                printf("odd %o\\n", 31) +
                printf("signed %d unsigned %u\\n", -5, 4294967291) +
                "Syntax error in 'if ...'!\n"
                "Quit the console mode !\n")
    with ConsoleDriver(tmp_path) as d:
        after = d.typed_and_answered("exec main.cmd 0x1f two", "Quit the console mode !\n")
        assert after == expected


def test_file_commands_copy_a_file(tmp_path):
    data = os.urandom(300)
    (tmp_path / "in.bin").write_bytes(data)
    (tmp_path / "copy.cmd").write_text(
        "fopen $in in.bin\n"
        "fsize @$in $size\n"
        "fopen $out out.bin wb\n"
        "fread $d @$in 0x0 0x7f\n"
        "ftell @$in $n\n"
        "fwrite @$d @$n @$out\n"
        "fread $d @$in @$n 0x7f\n"
        "ftell @$in $at\n"
        "fwrite @$d @$n @$out\n"
        "fread $d @$in @$at 0x7f\n"
        "fwrite @$d @$size @$out\n"
        "fclose @$out\n"
        "fclose @$in\n"
        'dv "copied %x bytes\\n" $size\n')
    with ConsoleDriver(tmp_path) as d:
        d.typed_and_answered("exec copy.cmd", "copied 0000012c bytes\n")
        assert (tmp_path / "out.bin").read_bytes() == data
        # The result lines are hidden after +Q, the errors are not.
        d.typed_and_answered("+Q", "\n>")
        after = d.typed_and_answered("exec copy.cmd", "copied 0000012c bytes\n")
        assert "Read file" not in after and "Open file" not in after
        assert (tmp_path / "out.bin").read_bytes() == data


def test_ide_test_mode_touches_no_probe(tmp_path):
    with ConsoleDriver(tmp_path, gdb_slots=1) as d:
        # Memory and registers answer as the GDB server does without a probe: zeros.
        after = d.typed_and_answered("mw 0", "\n>")
        assert after.startswith("00000000: 00000000 \n\n>"), after
        after = d.typed_and_answered("mw .pc", "\n>")
        assert after.startswith("register $37:  00000000 \n\n>"), after
        after = d.typed_and_answered("ew 80000000 12345678", "\n>")
        assert after.startswith("write value 0x12345678 to address 0x0000000080000000 .\n"), after
        # A command that reaches the probe itself is not carried out, its arguments with it.
        after = d.typed_and_answered("epr 31 5", "\n>")
        assert after.startswith("No probe in IDE test mode, epr is not carried out !\n\n>"), after
        assert "Error 5" not in d.output() and "Error 3" not in d.output(), d.output()
        with Client(d.ports[1]) as c:
            assert c.request("?") == b"S05"


KEY_BOUND = 1.0  # seconds a key may take to end runaway work


def key_ends(d, line, stop_line):
    """Types `line`, lets the work run past the console's grace (a quarter second), types a key;
    the work ends with `stop_line` and the prompt, and the GDB slot is served right after."""
    d.type(line + "\n")
    time.sleep(0.5)
    count = d.output().count(stop_line)
    d.type("x\n")
    assert d.wait_output(stop_line + "\n\n>", KEY_BOUND, count + 1), d.output()[-600:]
    with Client(d.ports[1]) as c:
        assert c.request("?") == b"S05"
    d.typed_and_answered('dv "still here\\n"', "still here\n")
    assert "Error 3: unknown command : x !" not in d.output()


def test_a_key_ends_runaway_scripts_and_lists(tmp_path):
    (tmp_path / "loop.cmd").write_text("top:\ngoto top\n")
    (tmp_path / "outer.cmd").write_text('exec loop.cmd\ndv "after the loop\\n"\n')
    (tmp_path / "quick.cmd").write_text('dv "quick\\n"\n')
    with ConsoleDriver(tmp_path, gdb_slots=1) as d:
        key_ends(d, "exec loop.cmd", "Script stopped by a key !")
        key_ends(d, "exec outer.cmd", "Script stopped by a key !")
        assert "after the loop" not in d.output()
        key_ends(d, "mw 80000000 l 0n99999999999", "Command stopped by a key !")
        # A quick script is not cut short by lines typed after it.
        d.type('exec quick.cmd\ndv "typed ahead\\n"\n')
        assert d.wait_output("quick\n\n>typed ahead\n"), d.output()[-400:]


def test_help_describes_the_target_commands_and_the_console_goes_on(tmp_path):
    with ConsoleDriver(tmp_path, gdb_slots=1) as d:
        for word, first in (("mw", "mw [$dest] <address> [$dest]\n"), ("bs", "bs <address|symbol>\n"),
                            ("g", "g [[=]<address>]"), ("l", "l <file>\n"),
                            ("mt", "mt <start> <end> [test [pattern]]")):
            after = d.typed_and_answered(f"help {word}", "\n>")
            assert after.startswith(first), after
            assert "NOT support" not in after and "Quit the console mode" not in after, after
        after = d.typed_and_answered("foo", "Error 3: unknown command : foo !\n")
        assert d.alive()
