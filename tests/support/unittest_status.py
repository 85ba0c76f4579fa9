"""Runs the unittest cases of the calling module and ends with a status that
ctest reads: 1 when a case failed, 77 (the tests' SKIP_RETURN_CODE) when
none failed but a case was skipped or none ran, 0 only when every case ran
and passed. unittest itself ends with 0 for skipped cases, which ctest would
count as passed."""

import sys
import unittest

SKIP = 77


def main(module="__main__"):
    result = unittest.main(module=module, exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped or result.testsRun == 0:
        for case, reason in result.skipped:
            print("SKIP: %s: %s" % (case.id(), reason))
        if result.testsRun == 0:
            print("SKIP: no case ran")
        sys.exit(SKIP)
    sys.exit(0)
