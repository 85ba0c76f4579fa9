"""The engine's sandbox: a bubblewrap that cannot start, and web processes
that end as they start. The shell runs in a mount namespace of its own, where
a stand-in is mounted over /usr/bin/bwrap, the path the engine runs bubblewrap
from (so needs root and unshare; skipped, status 77, without them). Whatever
goes wrong, the program ends with its own report on standard error and status
101, never with the engine's trap."""

import os
import shutil
import stat
import subprocess
import sys
import unittest

from test_process import SHELL, Profiled, shell_env

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import unittest_status  # noqa: E402

BWRAP = "/usr/bin/bwrap"
SETUP = "Failed to setup app: error encountered during setup hook: "
RUNNING = "error while running Morvane CRM: "


def namespaces_usable():
    if os.geteuid() != 0 or not shutil.which("unshare") or not os.path.exists(BWRAP):
        return False
    return subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                          capture_output=True).returncode == 0


@unittest.skipUnless(SHELL, "built executables are named by ctest")
@unittest.skipUnless(namespaces_usable(), "needs root, unshare and /usr/bin/bwrap")
class Sandbox(Profiled):
    def run_with_bwrap(self, script):
        """Runs the shell with `script` (shell commands; REAL names a copy of
        the real bubblewrap) in place of /usr/bin/bwrap; returns its status
        and standard error."""
        real = os.path.join(self.profile, "real-bwrap")
        shutil.copy2(BWRAP, real)
        fake = os.path.join(self.profile, "bwrap")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nREAL=%s\n%s\n" % (real, script))
        os.chmod(fake, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        argv = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" %s && exec "$@"' % BWRAP, fake, SHELL]
        return self.run_to_end(argv, shell_env(self.profile), timeout=120)

    def test_a_sandbox_that_cannot_start_is_a_start_up_failure_with_the_cause(self):
        # As on a system that forbids unprivileged user namespaces to programs
        # without an AppArmor profile.
        code, err = self.run_with_bwrap(
            'echo "bwrap: setting up uid map: Permission denied" >&2\nexit 1')
        self.assertEqual(code, 101, err)
        lines = err.strip().splitlines()
        self.assertTrue(lines, "a report")
        report = lines[-1]
        self.assertTrue(report.startswith(
            SETUP + "the web engine's sandbox cannot start: /usr/bin/bwrap said "
            '"bwrap: setting up uid map: Permission denied": '), err)
        for words in ("user namespaces", "/etc/apparmor.d/morvane-crm", "apparmor_parser -r"):
            self.assertIn(words, report)
        self.assertNotIn("dbus-proxy", err, "the engine never started")

    def test_a_web_process_that_ends_as_it_starts_ends_the_run_with_a_report_not_a_trap(self):
        # Bubblewrap works for the shell's own try; every process the engine
        # starts in it ends at once, before it has told the engine its id.
        code, err = self.run_with_bwrap(
            'for last; do :; done\n'
            'if [ "$last" = true ]; then exec "$REAL" "$@"; fi\n'
            'exit 0')
        self.assertEqual(code, 101, "status %d (a trap is -5 or 133): %s" % (code, err))
        report = err.strip().splitlines()[-1]
        self.assertTrue(report.startswith(RUNNING), err)
        self.assertTrue("a web process of the web engine ended while it was starting" in report or
                        "could not start its D-Bus proxy" in report, report)
        self.assertIn("/usr/bin/bwrap --ro-bind / / true", report, "what to try")


if __name__ == "__main__":
    unittest_status.main()
