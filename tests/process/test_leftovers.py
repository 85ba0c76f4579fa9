"""What a run leaves behind in folders the shell shares with others: a
download's staging folder in the Downloads folder, a temporary cache folder in
the system's temporary folder. A run ended by SIGTERM, SIGINT or SIGHUP ends
as a closed window does and removes its own; what a run killed outright left
is removed by the next start of the same profile, and nothing else is.

The shell executable, and the test build of it that loads a download from a
server of the test's own once its window is up, as black boxes in a real X
server (DISPLAY and a session bus of the test's own from the environment)."""

import http.server
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

from test_process import FAULTS, SHELL, Profiled, shell_env, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from process_tree import descendants  # noqa: E402
import unittest_status  # noqa: E402

IDENTIFIER = "com.morvane.crm"
STAGING_PREFIX = ".morvane-download-"
CACHE_PREFIX = "morvane-crm-cache-"
SIZE = 8 * 1024 * 1024
FIRST_PART = 256 * 1024


def boot_id():
    with open("/proc/sys/kernel/random/boot_id") as f:
        return f.read().strip()


def gone_pid():
    """The id of a process that has ended."""
    proc = subprocess.Popen(["true"])
    proc.wait()
    return proc.pid


def alive(pid, start):
    """Whether the process `pid` that started at `start` still runs (a zombie
    does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return False
    return fields[19] == start and fields[0] != "Z"


def marker(profile, pid, boot):
    return "[Owner]\nProfile=%s\nProcess=%d\nBoot=%s\n" % (profile, pid, boot)


def plant(folder, files):
    os.makedirs(folder, mode=0o700)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


class HeldDownload:
    """A loopback HTTP server whose /big.bin is an attachment of SIZE bytes:
    the first FIRST_PART at once, the rest once released."""

    def __init__(self):
        released = self.released = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path != "/big.bin":
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Disposition", 'attachment; filename="big.bin"')
                self.send_header("Content-Length", str(SIZE))
                self.end_headers()
                try:
                    self.wfile.write(b"x" * FIRST_PART)
                    self.wfile.flush()
                    released.wait(120)
                    self.wfile.write(b"x" * (SIZE - FIRST_PART))
                except OSError:
                    pass  # the shell went

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/big.bin" % self.server.server_address[1]

    def close(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


@unittest.skipUnless(SHELL and FAULTS, "built executables are named by ctest")
class Leftovers(Profiled):
    def setUp(self):
        super().setUp()
        self.downloads = os.path.join(self.profile, "Downloads")
        self.tmp = os.path.join(self.profile, "tmp")
        os.makedirs(self.downloads)
        os.makedirs(self.tmp)
        with open(os.path.join(self.downloads, "report.pdf"), "w") as f:
            f.write("the user's own file")
        self.env = shell_env(self.profile, HOME=os.path.join(self.profile, "home"),
                             TMPDIR=self.tmp)
        os.makedirs(self.env["HOME"])
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % self.downloads)
        self.profile_folder = os.path.join(self.env["XDG_DATA_HOME"], IDENTIFIER)
        self.server = HeldDownload()
        self.addCleanup(self.server.close)

    def staging(self):
        return sorted(n for n in os.listdir(self.downloads) if n.startswith(STAGING_PREFIX))

    def start_download(self, env=None, mode="download"):
        """Starts the shell on a download held part-way, and waits until its
        staging folder holds the part received."""
        before = set(self.staging())
        proc = self.start([FAULTS, mode, self.server.url], env or self.env)

        def under_way():
            for name in set(self.staging()) - before:
                folder = os.path.join(self.downloads, name)
                try:
                    if any(os.path.getsize(os.path.join(folder, f)) >= FIRST_PART
                           for f in os.listdir(folder)):
                        return name
                except OSError:
                    pass
            return None

        if not wait_for(lambda: under_way() or proc.poll() is not None, 60) or not under_way():
            self.fail("precondition failed: no download under way (status %s): %s" %
                      (proc.poll(), proc.stderr.read() if proc.poll() is not None else ""))
        return proc, under_way()

    def test_a_closing_signal_ends_the_run_with_status_0_and_removes_the_staging_folder(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(sig).name):
                proc, name = self.start_download()
                os.kill(proc.pid, sig)
                try:
                    code = proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    self.fail("the shell did not end after %s" % signal.Signals(sig).name)
                self.assertEqual(code, 0, proc.stderr.read())
                self.assertEqual(sorted(os.listdir(self.downloads)), ["report.pdf"],
                                 "the staging folder %s went with the run" % name)

    def test_a_closing_signal_ends_the_run_while_the_print_dialog_is_open(self):
        # The print dialog runs a main loop of its own: a session end cancels
        # it, and nothing the run made stays.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(sig).name):
                proc, name = self.start_download(mode="print")

                def windows():
                    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible",
                                            "--pid", str(proc.pid), "--name", "."],
                                           capture_output=True, text=True)
                    return found.stdout.split()

                if not wait_for(lambda: len(windows()) >= 2 or proc.poll() is not None, 60) \
                        or proc.poll() is not None:
                    self.fail("precondition failed: the print dialog is shown over the window "
                              "(status %s)" % proc.poll())
                os.kill(proc.pid, sig)
                try:
                    code = proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    proc.kill()  # not to hold the profile for the next signal's run
                    self.fail("the shell did not end after %s with the print dialog open" %
                              signal.Signals(sig).name)
                self.assertEqual(code, 0, proc.stderr.read())
                self.assertEqual(sorted(os.listdir(self.downloads)), ["report.pdf"],
                                 "the staging folder %s went with the run" % name)

    def test_the_next_start_removes_what_a_killed_run_left_and_nothing_else(self):
        dead, boot, mine = gone_pid(), boot_id(), self.profile_folder
        other = os.path.join(self.profile, "other-home", IDENTIFIER)
        stale_cache = os.path.join(self.tmp, CACHE_PREFIX + "stale1")
        old_boot_cache = os.path.join(self.tmp, CACHE_PREFIX + "oldboot")
        kept = {
            # Another profile's (another HOME sharing the folders): its
            # instance may run.
            os.path.join(self.downloads, STAGING_PREFIX + "other1"):
                {".morvane-owner": marker(other, dead, boot), "download": "partial"},
            os.path.join(self.tmp, CACHE_PREFIX + "other1"):
                {".morvane-owner": marker(other, dead, boot), "cache": "entry"},
            # No marker: not known to be the shell's.
            os.path.join(self.downloads, STAGING_PREFIX + "nomark"): {"download": "partial"},
            # This profile's, its process gone, but holding a file the
            # shell does not make.
            os.path.join(self.downloads, STAGING_PREFIX + "extra1"):
                {".morvane-owner": marker(mine, dead, boot), "notes.txt": "the user's"},
            # This profile's, and its process runs.
            os.path.join(self.tmp, CACHE_PREFIX + "running"):
                {".morvane-owner": marker(mine, os.getpid(), boot), "cache": "entry"},
        }
        for folder, files in kept.items():
            plant(folder, files)
        plant(stale_cache, {".morvane-owner": marker(mine, dead, boot), "cache": "entry"})
        os.makedirs(os.path.join(stale_cache, "WebKitCache", "Version 17"))
        plant(old_boot_cache, {".morvane-owner": marker(mine, os.getpid(), "an-earlier-boot")})

        # A run killed outright while a download is under way.
        killed, left = self.start_download()
        helpers = [(pid, start) for pid, _, start in descendants(killed.pid)]
        killed.kill()
        killed.wait(timeout=30)
        self.assertTrue(wait_for(lambda: not any(alive(p, s) for p, s in helpers)),
                        "precondition failed: the killed run's helper processes ended")
        self.assertIn(left, self.staging(), "the killed run left its staging folder")

        proc = self.start([SHELL], self.env)
        wid = self.window_of(proc)[0]
        self.assertTrue(wait_for(lambda: left not in self.staging()),
                        "the next start removed the killed run's staging folder %s" % left)
        self.assertFalse(os.path.exists(stale_cache), "and the stale temporary cache folder")
        self.assertFalse(os.path.exists(old_boot_cache), "and one of an earlier boot")
        for folder, files in kept.items():
            for name, text in files.items():
                with open(os.path.join(folder, name)) as f:
                    self.assertEqual(f.read(), text, "%s is kept" % folder)
        with open(os.path.join(self.downloads, "report.pdf")) as f:
            self.assertEqual(f.read(), "the user's own file")
        self.assertEqual(self.close_and_wait(proc, wid), 0, proc.stderr.read())


if __name__ == "__main__":
    unittest_status.main()
