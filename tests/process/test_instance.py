"""One instance per profile, and profile or cache folders that cannot be used:
the shell executable as a black box in a real X server with a window manager
(DISPLAY and a session bus of the test's own from the environment)."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from test_process import SHELL, TITLE, Profiled, shell_env, wait_for, x

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from process_tree import descendants  # noqa: E402
import unittest_status  # noqa: E402

ALREADY_RUNNING = "Morvane CRM is already running with this profile"
IDENTIFIER = "com.morvane.crm"


def visible_windows():
    """Every visible window with the shell's title on this display."""
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--name",
                            "^" + TITLE + "$"], capture_output=True, text=True)
    return found.stdout.split()


def made_locale(folder, name):
    """Makes the locale <name>.UTF-8 in a folder under `folder` with localedef
    and returns the folder (for LOCPATH), or None where it cannot be made."""
    locales = os.path.join(folder, "locales")
    target = os.path.join(locales, name + ".UTF-8")
    if not os.path.exists(os.path.join(target, "LC_CTYPE")):
        if not shutil.which("localedef"):
            return None
        os.makedirs(locales, exist_ok=True)
        subprocess.run(["localedef", "-i", name, "-f", "UTF-8", target], capture_output=True,
                       timeout=120)
    return locales if os.path.exists(os.path.join(target, "LC_CTYPE")) else None


@unittest.skipUnless(SHELL, "built executables are named by ctest")
class OneInstance(Profiled):
    def second_start(self, env, second_cache):
        """Starts the shell again on the same profile, with a cache folder of
        its own (empty) that shows whether the second start set up an engine."""
        os.makedirs(second_cache)
        code, err = self.run_to_end([SHELL], dict(env, XDG_CACHE_HOME=second_cache))
        self.assertEqual(code, 0, err)
        # GTK may keep a shader cache there; the engine would make its folder.
        self.assertNotIn(IDENTIFIER, os.listdir(second_cache), "the second start made no engine")
        return err

    def test_a_second_start_brings_the_running_window_to_the_front(self):
        env = shell_env(self.profile)
        first = self.start([SHELL], env)
        wid = self.window_of(first)[0]
        x("xdotool", "windowminimize", wid)
        if not wait_for(lambda: wid not in visible_windows()):
            self.fail("precondition failed: the window was minimised")

        err = self.second_start(env, os.path.join(self.profile, "second-cache"))
        self.assertNotIn(ALREADY_RUNNING, err, "the session bus passed the start on")
        self.assertTrue(wait_for(lambda: wid in visible_windows()),
                        "the running window is shown again")
        self.assertEqual(visible_windows(), [wid], "one window on the screen")
        self.assertIsNone(first.poll(), "the first start runs on")
        self.assertEqual(self.close_and_wait(first, wid), 0)

    def test_without_a_session_bus_the_profile_lock_turns_a_second_start_away(self):
        # An address nobody listens on: the application cannot be unique on
        # a bus, so each start is a primary of its own. Accessibility off:
        # an earlier start on this display left the address of its
        # accessibility bus on the root window, and GTK 4.8 then crashes
        # closing a window of a program that has that bus but no session bus
        # (with or without an application identifier).
        env = shell_env(self.profile, GTK_A11Y="none", DBUS_SESSION_BUS_ADDRESS="unix:path=" +
                        os.path.join(self.profile, "no-bus"))
        first = self.start([SHELL], env)
        wid = self.window_of(first)[0]

        err = self.second_start(env, os.path.join(self.profile, "second-cache"))
        self.assertIn(ALREADY_RUNNING, err)
        self.assertEqual(visible_windows(), [wid], "one window on the screen")
        self.assertIsNone(first.poll(), "the first start runs on")

        # The lock ends with its process however it ends: a start after the
        # first was killed gets the profile.
        first.kill()
        first.wait(timeout=30)
        third = self.start([SHELL], env)
        self.assertEqual(len(self.window_of(third)), 1)
        self.assertEqual(self.close_and_wait(third, self.window_of(third)[0]), 0,
                         third.stderr.read())


@unittest.skipUnless(SHELL, "built executables are named by ctest")
class UnusableFolders(Profiled):
    def test_an_unusable_profile_folder_is_fatal_and_named(self):
        data_home = os.path.join(self.profile, "data-home")
        # In a German locale the report stays one language: its English
        # sentence does not end in the C library's German reason.
        german = {"LANG": "de_DE.UTF-8", "LC_ALL": "de_DE.UTF-8", "LANGUAGE": ""}
        for what, blocker, folder, locale in [
            ("a file in place of XDG_DATA_HOME", data_home, os.path.join(data_home, IDENTIFIER),
             {}),
            ("a file in place of the profile folder", os.path.join(data_home, IDENTIFIER),
             os.path.join(data_home, IDENTIFIER), {}),
            ("the same in a German locale", os.path.join(data_home, IDENTIFIER),
             os.path.join(data_home, IDENTIFIER), german),
        ]:
            with self.subTest(what):
                if locale:
                    locpath = made_locale(self.profile, "de_DE")
                    if not locpath:
                        self.skipTest("localedef could not make de_DE.UTF-8 (Debian package "
                                      "locales)")
                    locale = dict(locale, LOCPATH=locpath)
                shutil.rmtree(data_home, ignore_errors=True)
                if os.path.exists(data_home):
                    os.remove(data_home)
                os.makedirs(os.path.dirname(blocker), exist_ok=True)
                with open(blocker, "w") as f:
                    f.write("the user's own file")
                proc = self.start([SHELL], shell_env(self.profile, XDG_DATA_HOME=data_home,
                                                     **locale))
                self.assertEqual(proc.wait(timeout=60), 101)
                err = proc.stderr.read()
                self.assertIn("Failed to setup app: error encountered during setup hook: the "
                              "profile folder %s cannot be used: Not a directory\n" % folder, err)
                with open(blocker) as f:
                    self.assertEqual(f.read(), "the user's own file")
                found = subprocess.run(["xdotool", "search", "--all", "--pid", str(proc.pid),
                                        "--name", TITLE], capture_output=True, text=True)
                self.assertEqual(found.stdout.strip(), "", "no window was opened")

    def test_an_unusable_cache_folder_is_replaced_for_the_run(self):
        cache_home = os.path.join(self.profile, "cache-home")
        tmp = os.path.join(self.profile, "tmp")
        os.makedirs(tmp)
        for what, blocker in [
            ("a file in place of XDG_CACHE_HOME", cache_home),
            ("a file in place of the cache folder", os.path.join(cache_home, IDENTIFIER)),
        ]:
            with self.subTest(what):
                shutil.rmtree(cache_home, ignore_errors=True)
                if os.path.exists(cache_home):
                    os.remove(cache_home)
                os.makedirs(os.path.dirname(blocker), exist_ok=True)
                with open(blocker, "w") as f:
                    f.write("the user's own file")
                proc = self.start([SHELL], shell_env(self.profile, XDG_CACHE_HOME=cache_home,
                                                     TMPDIR=tmp))
                wid = self.window_of(proc)[0]
                # The temporary folder is in use while the shell runs, the
                # engine's cache in it...
                self.assertTrue(wait_for(lambda: any(
                    os.path.isdir(os.path.join(tmp, n, "WebKitCache")) or
                    os.path.isdir(os.path.join(tmp, n, IDENTIFIER, "WebKitCache"))
                    for n in os.listdir(tmp))), "the engine's cache is in the temporary folder")
                # ...and the page's web process runs (it does not start
                # without a cache folder it can use, and the shell ends at
                # once when it cannot start).
                self.assertTrue(wait_for(lambda: any(name.startswith("WebKitWebProc") for _, name, _ in descendants(proc.pid))),
                                "the web process started")
                self.assertEqual(self.close_and_wait(proc, wid), 0)
                err = proc.stderr.read()
                self.assertIn("the cache folder %s cannot be used (Not a directory); the cache is "
                              "kept in %s/morvane-crm-cache-" % (blocker, tmp), err)
                # A notice for the user, in the program's log domain: a
                # filter on the domain (or the journal) finds it.
                self.assertRegex(err, r"(?m)^morvane-Message: [0-9:.]+: the cache folder %s "
                                      r"cannot be used" % re.escape(blocker))
                self.assertNotIn("navigation rules", err)
                # ...and removed at the end. The engine's network process
                # ends only after the shell and may write a few files of its
                # cache (its salt, its HSTS store) as it goes, recreating the
                # folders above them; nothing of the shell's own may be left:
                # neither the folder's marker nor compiled navigation rules.
                left = [os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files]
                ours = ("navigation-rules", "morvane-crm-rules-", "/.morvane-owner")
                self.assertEqual([f for f in left if any(part in f for part in ours)], [])
                shutil.rmtree(tmp)
                os.makedirs(tmp)
                # The file in the way keeps its bytes.
                with open(blocker) as f:
                    self.assertEqual(f.read(), "the user's own file")

if __name__ == "__main__":
    unittest_status.main()
