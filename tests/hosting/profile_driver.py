"""The profile across runs of the shell: a first run gets a persistent cookie
from a loopback page and ends in one of three ways, a second run with the same
profile folder must send the cookie back.

    profile_driver.py closed_normally|closed_at_once|killed <profile_run>

closed_normally: the window is closed through the window manager a second
after the page has loaded; closed_at_once: the window is closed the moment the
page that sets the cookie commits; killed: the first run gets SIGKILL three
seconds after the cookie was set. Between the runs the profile folder is
looked at: the engine keeps its data in $XDG_DATA_HOME/com.morvane.crm and
the cookie is in its cookie database there.
"""

import os
import queue
import secrets
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from process_tree import descendants, stat_of  # noqa: E402

IDENTIFIER = "com.morvane.crm"
COOKIE = "morvane_session"

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


class Run:
    """A run of the shell, watched for the engine's helper processes it starts
    (they outlive a killed run for a moment)."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.helpers = set()
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines.put),
                         daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr.append),
                         daemon=True).start()

    @staticmethod
    def _read(stream, put):
        for line in stream:
            put(line)

    def watch(self):
        if self.proc.poll() is None:
            self.helpers |= {(pid, start) for pid, _, start in descendants(self.proc.pid)}

    def next_line(self, seconds):
        """The next line of output, or None; watches helpers meanwhile."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.watch()
            try:
                line = self.lines.get(timeout=0.2)
                sys.stdout.write(line)
                return line
            except queue.Empty:
                if self.proc.poll() is not None and self.lines.empty():
                    return None
        return None

    def finish(self, seconds):
        """Waits for the run to end by itself; its status, or None."""
        deadline = time.monotonic() + seconds
        while self.proc.poll() is None and time.monotonic() < deadline:
            self.next_line(0.5)
        while self.next_line(0.1) is not None:
            pass
        return self.proc.poll()

    def wait_for_helpers(self, seconds=20):
        """Waits until the helper processes have ended; ends those that stay."""
        def alive():
            return [pid for pid, start in self.helpers
                    if (stat_of(pid) or (None, 0, None))[2] == start]

        deadline = time.monotonic() + seconds
        while alive() and time.monotonic() < deadline:
            time.sleep(0.2)
        print(f"helper processes seen: {len(self.helpers)}; still there: {alive()}", flush=True)
        for pid in alive():
            os.kill(pid, signal.SIGKILL)


def first_run_closed(run, env, token, close):
    r = Run([run, "set", token, close], env)
    status = r.finish(150)
    check(status == 0, f"first run ends by itself with status 0 (got {status})")
    if status != 0:
        sys.stdout.write("".join(r.stderr)[-3000:])
    r.wait_for_helpers()


def first_run_killed(run, env, token):
    r = Run([run, "set", token, "wait"], env)
    cookie_set = False
    deadline = time.monotonic() + 90
    while not cookie_set and time.monotonic() < deadline:
        line = r.next_line(1)
        if line is None and r.proc.poll() is not None:
            break
        cookie_set = line is not None and line.strip() == "COOKIE-SET"
    check(cookie_set, "first run reports the cookie set")
    end = time.monotonic() + 3
    while time.monotonic() < end:
        r.watch()
        time.sleep(0.2)
    os.kill(r.proc.pid, signal.SIGKILL)
    r.proc.wait(timeout=30)
    check(r.proc.returncode == -signal.SIGKILL,
          f"first run ended by SIGKILL (status {r.proc.returncode})")
    r.wait_for_helpers()


def check_profile_folder(profile, token):
    data_home = os.path.join(profile, "XDG_DATA_HOME")
    data = os.path.join(data_home, IDENTIFIER)
    check(os.path.isdir(data), f"the profile folder is $XDG_DATA_HOME/{IDENTIFIER}")
    entries = sorted(os.listdir(data_home)) if os.path.isdir(data_home) else []
    check(entries == [IDENTIFIER], f"nothing else in $XDG_DATA_HOME (found {entries})")
    database = os.path.join(data, "cookies.sqlite")
    check(os.path.isfile(database), "the cookie database is in the profile folder")
    if not os.path.isfile(database):
        return
    try:
        db = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
        rows = db.execute("SELECT value FROM moz_cookies WHERE name = ?", (COOKIE,)).fetchall()
        db.close()
    except sqlite3.Error as e:
        rows = []
        print(f"cannot read {database}: {e}")
    check([r[0] for r in rows] == [token], f"the cookie is stored in it (found {rows})")


def main():
    variant, run = sys.argv[1], sys.argv[2]
    close = {"closed_normally": "user", "closed_at_once": "at-once", "killed": None}[variant]
    profile = tempfile.mkdtemp(prefix="morvane-profile-")
    env = dict(os.environ, E2E_PROFILE_DIR=profile)
    token = secrets.token_hex(8)
    try:
        print(f"-- first run ({variant})", flush=True)
        if close:
            first_run_closed(run, env, token, close)
        else:
            first_run_killed(run, env, token)

        print("-- the profile folder", flush=True)
        check_profile_folder(profile, token)

        print("-- second run, same profile", flush=True)
        second = Run([run, "check", token], env)
        status = second.finish(150)
        check(status == 0, "second run receives the cookie and ends with status 0")
        second.wait_for_helpers()
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
