"""The test harness itself: what a test's session bus can start, that a
scenario which never ran cannot pass, and that skipped cases are reported to
ctest as skipped."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import unittest_status  # noqa: E402

SCENARIO = os.environ.get("SCENARIO", "")
IDENTIFIER = "com.morvane.crm"
WRAPPERS = {
    "private bus": ["bash", os.path.join(ROOT, "scripts", "with-test-bus.sh")],
    "X11": ["bash", os.path.join(ROOT, "scripts", "with-xvfb.sh")],
    "Wayland": ["bash", os.path.join(ROOT, "scripts", "with-weston.sh")],
}
LIST_ACTIVATABLE = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames"]


def write_service(folder, name):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".service"), "w") as f:
        f.write("[D-BUS Service]\nName=%s\nExec=/bin/false\n" % name)


class TestBus(unittest.TestCase):
    def test_the_bus_starts_only_the_tests_own_services(self):
        # The machine's service folders (XDG_DATA_DIRS, XDG_DATA_HOME) hold a
        # desktop portal, as on any GNOME or KDE machine; the test's own
        # folder holds a stand-in.
        with tempfile.TemporaryDirectory(prefix="morvane-bus-") as tmp:
            system = os.path.join(tmp, "system")
            home = os.path.join(tmp, "home")
            standins = os.path.join(tmp, "standins")
            write_service(os.path.join(system, "dbus-1", "services"),
                          "org.freedesktop.portal.Desktop")
            write_service(os.path.join(home, "dbus-1", "services"),
                          "org.freedesktop.FileManager1")
            write_service(standins, "com.morvane.test.StandIn")
            env = dict(os.environ, XDG_DATA_DIRS=system + ":/usr/share", XDG_DATA_HOME=home,
                       TEST_BUS_SERVICES=standins)
            for what, wrapper in WRAPPERS.items():
                with self.subTest(what):
                    run = subprocess.run(wrapper + LIST_ACTIVATABLE, env=env, text=True,
                                         capture_output=True, timeout=120)
                    if run.returncode == 2 and "precondition failed" in run.stderr:
                        self.fail(run.stderr)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertIn('"com.morvane.test.StandIn"', run.stdout)
                    for machine_service in ("org.freedesktop.portal.Desktop",
                                            "org.freedesktop.FileManager1", "org.a11y.Bus"):
                        self.assertNotIn('"%s"' % machine_service, run.stdout)


@unittest.skipUnless(SCENARIO, "run by ctest, which names a scenario program")
class Scenario(unittest.TestCase):
    def test_a_scenario_whose_start_another_instance_took_fails(self):
        # Another process holds the application's name on the test's bus:
        # the scenario's start is passed on to it and ends at once.
        holder = textwrap.dedent("""\
            from gi.repository import Gio, GLib
            app = Gio.Application(application_id=%r, flags=Gio.ApplicationFlags.DEFAULT_FLAGS)
            app.connect("activate", lambda a: None)
            app.register(None)
            app.hold()
            print("held", flush=True)
            GLib.MainLoop().run()
            """ % IDENTIFIER)
        script = textwrap.dedent("""\
            set -u
            out=$(mktemp)
            /usr/bin/python3 -c "$HOLDER_SCRIPT" >"$out" &
            holder=$!
            deadline=$((SECONDS + 60))
            until grep -q held "$out"; do
              ((SECONDS < deadline)) || { echo "precondition failed: the name is held"; exit 2; }
              sleep 0.1
            done
            "$SCENARIO"
            echo "scenario status: $?"
            kill "$holder"
            rm -f "$out"
            """)
        run = subprocess.run(WRAPPERS["X11"] + ["bash", "-c", script], text=True,
                             capture_output=True, timeout=240,
                             env=dict(os.environ, HOLDER_SCRIPT=holder))
        self.assertNotIn("precondition failed", run.stdout + run.stderr)
        self.assertIn("FAIL: the scenario ran", run.stdout, run.stdout + run.stderr)
        self.assertIn("scenario status: 1", run.stdout)


class SkipStatus(unittest.TestCase):
    def test_skipped_cases_end_with_the_skip_status(self):
        for what, body, status in [
            ("all skipped", "@unittest.skip('no X')\n    def test_a(self): pass", 77),
            ("one of two skipped",
             "def test_a(self): pass\n    @unittest.skip('no X')\n    def test_b(self): pass", 77),
            ("none ran", "pass", 77),
            ("a failure beside a skip",
             "def test_a(self): self.fail()\n    @unittest.skip('no X')\n    def test_b(self): pass",
             1),
            ("all passed", "def test_a(self): pass", 0),
        ]:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "case.py")
                with open(path, "w") as f:
                    f.write("import sys, unittest\nsys.path.insert(0, %r)\nimport unittest_status\n"
                            "class T(unittest.TestCase):\n    %s\n"
                            "unittest_status.main()\n" % (os.path.join(ROOT, "tests", "support"),
                                                          body))
                run = subprocess.run([sys.executable, path], capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)

    def test_the_process_tests_report_a_skip_without_their_programs(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("MORVANE_", "FAIL_"))}
        for test in ("test_process.py", "test_instance.py", "test_leftovers.py"):
            with self.subTest(test):
                run = subprocess.run([sys.executable, test], cwd=os.path.join(ROOT, "tests",
                                                                              "process"),
                                     env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 77, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest_status.main()
