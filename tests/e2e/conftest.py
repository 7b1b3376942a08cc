"""Shared pytest rules of the end-to-end tests: a test that cannot run its case fails with the
reason, so a missing binary or peer never passes under ctest as a skip would."""
import os

import pytest


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    if rep.skipped and not hasattr(rep, "wasxfail"):
        reason = rep.longrepr[2] if isinstance(rep.longrepr, tuple) else str(rep.longrepr)
        rep.outcome = "failed"
        rep.longrepr = f"cannot run this case: {reason}"


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector):
    outcome = yield
    rep = outcome.get_result()
    if rep.skipped:
        reason = rep.longrepr[2] if isinstance(rep.longrepr, tuple) else str(rep.longrepr)
        rep.outcome = "failed"
        rep.longrepr = f"cannot run these cases: {reason}"


WIN32 = os.environ.get("ZOR_WIN32") == "1"

# A probesim path that names no program (the host build not built yet) is no probesim: the cases
# that need it fail with the reason (gdb_driver.NO_PROBESIM) instead of a failed start.
if not os.path.isfile(os.environ.get("ZOR_PROBESIM", "")):
    os.environ["ZOR_PROBESIM"] = ""


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "linux_only: a case of the Linux build alone; the Windows run leaves it out")
    config.addinivalue_line(
        "markers", "windows_only: a case of the Windows build alone (the USB 2.0 link); the "
        "Linux run leaves it out")


def over_pty(item):
    """A case over the CH341 link at a pseudo-terminal, which only the Linux driver opens."""
    params = getattr(getattr(item, "callspec", None), "params", {})
    for v in params.values():
        if v == "pty" or (isinstance(v, tuple) and v and v[0] == "pty"):
            return True
    return False


def pytest_collection_modifyitems(config, items):
    """The Windows run leaves out, as cases that do not exist there (not as skips), those of
    the Linux build alone and those over the pseudo-terminal link; the Linux run leaves out
    those of the Windows build alone."""
    if not WIN32:
        keep = [i for i in items if not i.get_closest_marker("windows_only")]
    else:
        keep = [i for i in items if not (i.get_closest_marker("linux_only") or over_pty(i))]
    if len(keep) != len(items):
        config.hook.pytest_deselected(items=[i for i in items if i not in keep])
        items[:] = keep
