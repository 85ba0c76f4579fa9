"""The set-up scripts install Debian packages only when some are missing:
they say nothing when none is, name the missing ones before installing
exactly those, go through sudo only when not root, report a failed
installation, and skip the check altogether with --no-deps. Each script runs
from a copy of scripts/ in a temporary tree whose PATH puts recording
stand-ins for dpkg-query, apt-get, sudo, id, cmake and ctest first, so
nothing is installed or built."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import unittest_status  # noqa: E402

# Each stand-in writes one line per call to $CALLS: its name and arguments.
STANDINS = {
    "dpkg-query": """
echo "dpkg-query $*" >>"$CALLS"
for p in $MISSING; do
  if [ "$p" = "${@: -1}" ]; then
    echo "dpkg-query: no packages found matching $p" >&2
    exit 1
  fi
done
printf 'install ok installed'
""",
    "apt-get": 'echo "apt-get $*" >>"$CALLS"; exit "${APT_STATUS:-0}"',
    "sudo": 'echo "sudo $*" >>"$CALLS"; exec "$@"',
    "id": '[ "$1" = -u ] && echo "$FAKE_UID" || exec /usr/bin/id "$@"',
    "cmake": 'echo "cmake $*" >>"$CALLS"',
    "ctest": 'echo "ctest $*" >>"$CALLS"',
    "nproc": "echo 1",
}
# What run-dev.sh starts once it has built.
BUILT = {
    "build/dev/tools/standin/morvane-standin": "exec sleep 60",
    "build/dev/src/morvane-crm": 'echo "morvane-crm" >>"$CALLS"',
}


def write_program(path, body):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/usr/bin/env bash\n" + body + "\n")
    os.chmod(path, 0o755)


class Tree:
    """A copy of scripts/ beside the stand-ins; run() returns (status, output, calls)."""

    def __init__(self, folder):
        self.folder = folder
        shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(folder, "scripts"))
        for name, body in STANDINS.items():
            write_program(os.path.join(folder, "bin", name), body)
        for name, body in BUILT.items():
            write_program(os.path.join(folder, name), body)
        self.calls = os.path.join(folder, "calls.txt")

    def run(self, script, *args, missing=(), uid=0, apt_status=0, os_release="/etc/os-release"):
        open(self.calls, "w").close()
        env = dict(os.environ, PATH=os.path.join(self.folder, "bin") + ":" + os.environ["PATH"],
                   CALLS=self.calls, MISSING=" ".join(missing), FAKE_UID=str(uid),
                   APT_STATUS=str(apt_status), DISPLAY=":99", OS_RELEASE=os_release)
        env.pop("WAYLAND_DISPLAY", None)
        done = subprocess.run(["bash", os.path.join(self.folder, "scripts", script), *args],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=60)
        with open(self.calls) as f:
            calls = f.read().splitlines()
        return done.returncode, done.stdout, calls


def named(calls, program):
    return [call for call in calls if call.split(" ", 1)[0] == program]


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="morvane-scripts-")
        self.tree = Tree(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_nothing_missing_installs_nothing_and_says_nothing(self):
        status, output, calls = self.tree.run("install-deps.sh")
        self.assertEqual(status, 0, output)
        self.assertEqual(output, "")
        self.assertTrue(named(calls, "dpkg-query"), "no package was checked")
        self.assertEqual(named(calls, "apt-get"), [])

    def test_missing_packages_are_named_and_only_they_installed(self):
        # uid, whether apt-get goes through sudo
        for uid, through_sudo in ((0, False), (1000, True)):
            with self.subTest(uid=uid):
                status, output, calls = self.tree.run("install-deps.sh",
                                                      missing=("weston", "xvfb"), uid=uid)
                self.assertEqual(status, 0, output)
                lines = output.splitlines()
                self.assertEqual(len(lines), 1, output)
                named_there = lines[0].split(":", 2)[-1].split(";")[0].split()
                self.assertEqual(sorted(named_there), ["weston", "xvfb"], output)
                self.assertIn("installing", lines[0])
                apt = named(calls, "apt-get")
                self.assertEqual(len(apt), 2, calls)
                self.assertEqual(apt[0].split()[1], "update")
                install = apt[1].split()
                self.assertEqual(install[1], "install")
                self.assertEqual(sorted(word for word in install[2:] if not word.startswith("-")),
                                 ["weston", "xvfb"])
                self.assertEqual(len(named(calls, "sudo")), 2 if through_sudo else 0, calls)

    def test_each_release_gets_its_own_package_names(self):
        # VERSION_ID of os-release, the clang runtime package checked
        for version, package in (("12", "libclang-rt-14-dev"), ("13", "libclang-rt-19-dev")):
            with self.subTest(release=version):
                os_release = os.path.join(self.tmp.name, "os-release")
                with open(os_release, "w") as f:
                    f.write(f'ID=debian\nVERSION_ID="{version}"\n')
                status, output, calls = self.tree.run("install-deps.sh", missing=(package,),
                                                      os_release=os_release)
                self.assertEqual(status, 0, output)
                install = named(calls, "apt-get")[-1].split()
                self.assertIn(package, install, calls)
                self.assertFalse([c for c in named(calls, "dpkg-query")
                                  if "libclang-rt" in c and package not in c], calls)

    def test_the_benchmarks_packages_only_with_bench(self):
        # arguments, whether Chromium is checked and installed when missing
        for args, checked in (((), False), (("--bench",), True)):
            with self.subTest(args=args):
                status, output, calls = self.tree.run("install-deps.sh", *args,
                                                      missing=("chromium",))
                self.assertEqual(status, 0, output)
                self.assertEqual(bool([c for c in named(calls, "dpkg-query")
                                       if "chromium" in c.split()]), checked, calls)
                installed = [c for c in named(calls, "apt-get") if "chromium" in c.split()]
                self.assertEqual(bool(installed), checked, calls)

    def test_a_failed_installation_is_reported_with_its_packages(self):
        status, output, _ = self.tree.run("install-deps.sh", missing=("weston",), apt_status=100)
        self.assertNotEqual(status, 0, output)
        self.assertIn("installing weston failed", output)
        self.assertIn("status 100", output)


class NoDeps(unittest.TestCase):
    """Every script that installs packages takes --no-deps, checks nothing with
    it, and passes its other arguments on as before."""

    # script, arguments after --no-deps, the call its other arguments reach
    CASES = [
        ("install-deps.sh", (), None),
        ("test.sh", ("-L", "e2e", "-R", "hosting"), "ctest --preset test -j2 -L e2e -R hosting"),
        ("run-dev.sh", (), "cmake --build --preset dev"),
        ("stress-tests.sh", ("2", "-R", "keys"),
         "ctest --preset test -j2 --repeat until-fail:2 -R keys"),
    ]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="morvane-scripts-")
        self.tree = Tree(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_no_deps_skips_the_check_and_passes_the_rest_on(self):
        for script, args, reaches in self.CASES:
            with self.subTest(script):
                status, output, calls = self.tree.run(script, "--no-deps", *args,
                                                      missing=("weston",))
                self.assertEqual(status, 0, output)
                self.assertEqual(named(calls, "dpkg-query"), [], calls)
                self.assertEqual(named(calls, "apt-get"), [], calls)
                if reaches:
                    self.assertIn(reaches, calls)
                self.assertFalse([call for call in calls if "--no-deps" in call], calls)

    def test_without_no_deps_the_scripts_install_what_is_missing(self):
        for script, args, reaches in self.CASES[1:]:
            with self.subTest(script):
                status, output, calls = self.tree.run(script, *args, missing=("weston",))
                self.assertEqual(status, 0, output)
                self.assertIn("missing Debian packages: weston", output)
                self.assertTrue([call for call in named(calls, "apt-get")
                                 if call.split()[1] == "install"], calls)
                self.assertIn(reaches, calls)


if __name__ == "__main__":
    unittest_status.main()
