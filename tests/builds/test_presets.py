"""The presets a newcomer uses: `release` and `dev` configure on a machine
without GoogleTest and Google Benchmark, `bench` without GoogleTest, and a
preset that builds the tests says in one message what is missing and how to
do without it. Each configures the source tree into a temporary folder with
the libraries hidden from CMake."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import unittest_status  # noqa: E402

CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
HIDE_GTEST = "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
HIDE_BENCHMARK = "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"

# preset, libraries hidden, words the failure must hold (None: it configures)
CASES = [
    ("release", [HIDE_GTEST, HIDE_BENCHMARK], None),
    ("dev", [HIDE_GTEST, HIDE_BENCHMARK], None),
    ("bench", [HIDE_GTEST], None),
    ("test", [HIDE_GTEST], ["GoogleTest", "libgtest-dev", "MORVANE_BUILD_TESTS=OFF"]),
    ("bench", [HIDE_BENCHMARK], ["Google Benchmark", "libbenchmark-dev",
                                 "MORVANE_BUILD_BENCHMARKS=OFF"]),
]


def configure(preset, options, folder):
    return subprocess.run([CMAKE, "--preset", preset, "-S", ROOT, "-B", folder, *options],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=240)


class Presets(unittest.TestCase):
    def test_presets_configure_without_the_libraries_they_do_not_build(self):
        for preset, hidden, failure in CASES:
            with self.subTest(preset=preset, hidden=hidden), \
                    tempfile.TemporaryDirectory(prefix="morvane-preset-") as folder:
                run = configure(preset, hidden, folder)
                if failure is None:
                    self.assertEqual(run.returncode, 0, run.stdout[-4000:])
                    with open(os.path.join(folder, "CMakeCache.txt")) as f:
                        cache = f.read()
                    self.assertRegex(cache, r"\nMORVANE_BUILD_TESTS:\w+=OFF\n")
                else:
                    self.assertNotEqual(run.returncode, 0, run.stdout[-4000:])
                    # CMake wraps the message; the words are compared unwrapped.
                    text = " ".join(run.stdout.split())
                    for words in failure:
                        if words not in text:
                            self.fail("%r is not in the failure:\n%s" % (words, text[-2000:]))


if __name__ == "__main__":
    unittest_status.main()
