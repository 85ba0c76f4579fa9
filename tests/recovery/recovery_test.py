"""Recovery scenarios with the production front end, each inside mount and
network namespaces of its own where the hosted CRM's host name is this
machine's 127.0.0.1 (the namespace set-up of tests/frontend/frontend.py).
The scenario program (handover.cpp) runs the shell in-process and serves the
CRM itself; this driver gives it the namespace, a profile, a session bus, the
certificates and the commands that take the default route away and back.

Run one case per process, as ctest does:

    recovery_test.py probe|load|certificate|network|ahead|ahead_unseen|ahead_moved|
                     ahead_failed|ahead_login|ahead_paint

Without root or unshare the case is skipped with status 77.
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frontend"))
import frontend as fe  # noqa: E402

SCENARIO = os.environ.get("RECOVERY_HANDOVER", "")
CASES = ("probe", "load", "certificate", "network", "ahead", "ahead_unseen", "ahead_moved",
         "ahead_failed", "ahead_login", "ahead_paint")
# Longest case: two loads of thirty seconds each, or three growing retries and
# the network's return, on a busy machine.
SCENARIO_TIMEOUT = 400


def run_case(case):
    workdir = fe.temporary_folder()
    processes = fe.Processes()
    try:
        net = fe.Namespace(workdir)
        net.route_up()
        trusted = fe.TestAuthority(workdir)
        net.trust_only(trusted.ca_cert)
        server = trusted
        if case == "certificate":
            # Signed for the right host by an authority the namespace does
            # not trust.
            untrusted_dir = os.path.join(workdir, "untrusted")
            os.makedirs(untrusted_dir)
            server = fe.TestAuthority(untrusted_dir)
        bus = fe.start_session_bus(processes, workdir)
        profile = os.path.join(workdir, "profile")
        env = fe.profile_env(profile, bus,
                             RECOVERY_MODE=case,
                             RECOVERY_CERT=server.cert,
                             RECOVERY_KEY=server.key,
                             RECOVERY_ROUTE_UP=" ".join(net.route_up_command()),
                             RECOVERY_ROUTE_DOWN=" ".join(net.route_down_command()),
                             E2E_PROFILE_DIR=profile)
        proc = processes.start([SCENARIO], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
        try:
            out, _ = proc.communicate(timeout=SCENARIO_TIMEOUT)
        except subprocess.TimeoutExpired:
            print("FAIL: the scenario did not end within %d s" % SCENARIO_TIMEOUT)
            return 1
        print(out)
        return 0 if proc.returncode == 0 else 1
    finally:
        processes.stop_all()
        shutil.rmtree(workdir, ignore_errors=True)


def main(argv):
    if len(argv) != 2 or argv[1] not in CASES:
        print(__doc__)
        return 2
    if not SCENARIO:
        print("SKIP: run by ctest, which names the scenario program (RECOVERY_HANDOVER)")
        return fe.SKIP
    fe.enter_namespace_or_skip([os.path.abspath(__file__), argv[1]])
    return run_case(argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
