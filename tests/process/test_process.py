"""The shell executable as a black box: exit statuses, fatal reports, and its
main window in a real X server (DISPLAY from the environment, with a window
manager running so that windows can be closed as a user closes them)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import unittest_status  # noqa: E402

SHELL = os.environ.get("MORVANE_CRM", "")
FAULTS = os.environ.get("MORVANE_FAULTS", "")
SHIM = os.environ.get("FAIL_THREAD_SHIM", "")
TITLE = "Morvane CRM"


def shell_env(profile, **extra):
    env = dict(os.environ)
    for var in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        path = os.path.join(profile, var)
        os.makedirs(path, exist_ok=True)
        env[var] = path
    env["NO_AT_BRIDGE"] = "1"
    env.update(extra)
    return env


def x(*args, timeout=30):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, check=True).stdout


def wait_for(condition, timeout=30):
    """Polls `condition` until it holds or `timeout` seconds pass; returns
    whether it held."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


class Profiled(unittest.TestCase):
    def setUp(self):
        self.profile = tempfile.mkdtemp(prefix="morvane-process-")
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def run_to_end(self, argv, env, timeout=60):
        proc = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
        return proc.returncode, proc.stderr

    def start(self, argv, env):
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        self.procs.append(proc)
        return proc

    def window_of(self, proc, timeout=30):
        """The X window that shows the title, found by the shell's process id."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(proc.pid),
                                    "--name", "^" + TITLE + "$"], capture_output=True, text=True)
            ids = found.stdout.split()
            if ids:
                return ids
            if proc.poll() is not None:
                self.fail("the shell ended early with %d: %s" % (proc.returncode,
                                                                 proc.stderr.read()))
            time.sleep(0.2)
        self.fail("no window titled %r appeared" % TITLE)

    def settled(self, read, done, timeout=30):
        """Reads `read()` until `done` holds for the reading or the deadline
        passes, and returns the last reading: GTK sets a new window's size
        and its hints over its first frames, after the window is shown."""
        deadline = time.monotonic() + timeout
        value = read()
        while not done(value) and time.monotonic() < deadline:
            time.sleep(0.1)
            value = read()
        return value

    def size_hints(self, wid):
        return self.settled(lambda: x("xprop", "-id", wid, "WM_NORMAL_HINTS"),
                            lambda hints: "minimum size" in hints)

    def client_size(self, wid):
        info = x("xwininfo", "-id", wid)
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        return width, height

    def close_and_wait(self, proc, wid):
        x("wmctrl", "-i", "-c", wid)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the shell did not end after its window was closed")
        return proc.returncode


@unittest.skipUnless(SHELL and FAULTS and SHIM, "built executables are named by ctest")
class FatalStartup(Profiled):
    def test_no_display_is_a_runner_error(self):
        env = shell_env(self.profile)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        code, err = self.run_to_end([SHELL], env)
        self.assertEqual(code, 101, err)
        self.assertRegex(err, r"(?m)^error while running Morvane CRM: InitFailed\(\"failed to open "
                              r"the display .*\"\)$")

    def test_thread_that_cannot_be_created(self):
        env = shell_env(self.profile, LD_PRELOAD=SHIM)
        code, err = self.run_to_end([SHELL], env)
        self.assertEqual(code, 101, err)
        self.assertRegex(err, r"(?m)^unable to create thread with 8MiB stack: "
                              r"Resource temporarily unavailable \(errno 11\)$")

    def test_context_builder_that_fails(self):
        code, err = self.run_to_end([FAULTS, "context"], shell_env(self.profile))
        self.assertEqual(code, 101, err)
        lines = err.strip().splitlines()
        # The thread's own report first, then the one line of run.
        self.assertIn("the thread 'builds the generated app context' failed: "
                      'invalid semantic version "0.1"', lines)
        self.assertEqual(lines[-1], "failed to create the generated application context: the "
                                    "thread 'builds the generated app context' ended without "
                                    "building it")

    def test_context_failure_opens_no_window(self):
        proc = self.start([FAULTS, "context"], shell_env(self.profile))
        self.assertEqual(proc.wait(timeout=60), 101)
        found = subprocess.run(["xdotool", "search", "--all", "--pid", str(proc.pid), "--name", TITLE],
                               capture_output=True, text=True)
        self.assertEqual(found.stdout.strip(), "")

    def test_setup_hook_that_fails(self):
        code, err = self.run_to_end([FAULTS, "setup"], shell_env(self.profile))
        self.assertEqual(code, 101, err)
        self.assertRegex(err, r"(?m)^Failed to setup app: error encountered during setup hook: "
                              r"the web view could not be created$")


@unittest.skipUnless(SHELL, "built executables are named by ctest")
class MainWindow(Profiled):
    def test_one_window_titled_sized_and_closed_with_status_0(self):
        proc = self.start([SHELL], shell_env(self.profile))
        ids = self.window_of(proc)
        self.assertEqual(len(ids), 1, "exactly one window")
        wid = ids[0]
        self.assertEqual(x("xdotool", "getwindowname", wid).strip(), TITLE)
        self.assertEqual(self.settled(lambda: self.client_size(wid), lambda s: s == (1280, 820)),
                         (1280, 820))
        hints = self.size_hints(wid)
        self.assertRegex(hints, r"minimum size: 380 by 600")
        self.assertNotRegex(hints, r"maximum size")
        self.assertEqual(self.close_and_wait(proc, wid), 0, proc.stderr.read())

    def test_client_area_doubles_at_scale_2(self):
        proc = self.start([SHELL], shell_env(self.profile, GDK_SCALE="2"))
        wid = self.window_of(proc)[0]
        self.assertEqual(self.settled(lambda: self.client_size(wid), lambda s: s == (2560, 1640)),
                         (2560, 1640))
        hints = self.size_hints(wid)
        self.assertRegex(hints, r"minimum size: 760 by 1200")
        self.assertEqual(self.close_and_wait(proc, wid), 0)


if __name__ == "__main__":
    unittest_status.main()
