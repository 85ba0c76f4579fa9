"""End-to-end tests of the front end with real executables on the X display
from the environment (a window manager running).

Run one test per process, as ctest does:

    frontend_test.py Production.test_probe_then_crm_page

Tests of a class with `namespace = True` run inside mount and network
namespaces of their own (the program re-runs itself under unshare); without
root or unshare they are skipped with status 77.
"""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import frontend as fe  # noqa: E402
from process_tree import descendants  # noqa: E402

SHELL = os.environ.get("MORVANE_CRM", "")
DEV_SHELL = os.environ.get("FRONTEND_DEV_CRM", "")
SPLASH_SHELL = os.environ.get("FRONTEND_SPLASH_CRM", "")
HISTORY = os.environ.get("FRONTEND_HISTORY", "")
OFFLINE = os.environ.get("FRONTEND_OFFLINE", "")
FLIPS = os.environ.get("FRONTEND_FLIPS_PROGRAM", "")
# The flip scenarios make up to forty changes of the network, each of which
# the engine reports to the page seconds later (5 to 10 s seen).
FLIPS_TIMEOUT = 540
POLICY = os.environ.get("FRONTEND_POLICY", "")

BRAND = "#0277b6"
LIGHT_BACKGROUND = "#f4f8fb"
DARK_BACKGROUND = "#0b1220"
WHITE = "#ffffff"
CRM_GREEN = "#3a7d44"


class FrontendCase(unittest.TestCase):
    namespace = False
    needs = ()

    def setUp(self):
        missing = [name for name in self.needs if not os.environ.get(name)]
        if missing:
            self.skipTest("run by ctest, which names the built programs (%s)" % ", ".join(missing))
        self.workdir = fe.temporary_folder()
        self.processes = fe.Processes()
        self.addCleanup(self.cleanup)
        self.net = fe.Namespace(self.workdir) if self.namespace else None
        self.bus = fe.start_session_bus(self.processes, self.workdir)

    def cleanup(self):
        self.processes.stop_all()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def picture_path(self, what):
        """Where a screenshot is kept after the test, for a look by eye: the
        folder ctest names, else the test's own temporary folder."""
        folder = os.environ.get("FRONTEND_SCREENSHOTS") or self.workdir
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, "%s-%s.ppm" % (self.id().split(".")[-1], what))

    def profile(self, name="profile", **kwargs):
        return fe.profile_env(os.path.join(self.workdir, name), self.bus, **kwargs)

    def https_standin(self, **kwargs):
        """The hosted CRM as this namespace sees it: an https stand-in on
        port 443 whose certificate a test CA signed for the CRM host, with
        that CA as the namespace's only trusted one."""
        authority = fe.TestAuthority(self.workdir)
        self.net.trust_only(authority.ca_cert)
        return fe.StandIn(self.processes, self.workdir, port=443, tls=authority, **kwargs)

    def start_shell(self, program, env):
        proc = self.processes.start([program], env=env, stderr=subprocess.DEVNULL)
        return proc, fe.window_of(proc)

    def run_scenario(self, program, env, timeout=100):
        """Runs an in-process scenario (tests/e2e harness) to its end and
        fails with its report when a check failed."""
        proc = self.processes.start([program], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
        try:
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("%s did not end within %d s" % (program, timeout))
        print(out)
        self.assertEqual(proc.returncode, 0, "%s failed:\n%s" % (program, out))


def shows_crm_page(image):
    """The stand-in's page on screen: its green background, none of the splash page's
    colours, and its two lines of text (a large heading and a paragraph)
    in the top-left corner. The engine's own error pages have one line."""
    if image.count(BRAND) or image.count(LIGHT_BACKGROUND) or image.count(DARK_BACKGROUND):
        return False
    if image.count(CRM_GREEN) < 0.9 * image.width * image.height:
        return False
    heading = image.dark_pixels((0, 20, 400, 60))
    paragraph = image.dark_pixels((0, 75, 400, 105))
    return heading > 800 and paragraph > 200 and image.dark_pixels((0, 0, 400, 18)) == 0


# The files by which a process that started GL is known, by where Mesa keeps
# its drivers: up to Mesa 24 (Debian 12) a driver per device under dri/
# ("swrast_dri.so") with libLLVM for llvmpipe; from Mesa 25 (Debian 13) every
# driver in one libgallium-<version>.so, reached through libglvnd's vendor
# library libEGL_mesa, with libLLVM as before.
GL_DRIVER_FILES = (
    lambda name: name.endswith("_dri.so"),
    lambda name: name.startswith("libgallium-") and ".so" in name,
    lambda name: name.startswith("libEGL_mesa.so"),
    lambda name: name.startswith("libLLVM"),
)


def gl_drivers(pid):
    """The GL driver files (GL_DRIVER_FILES) that process `pid` maps."""
    try:
        with open("/proc/%d/maps" % pid) as maps:
            paths = {line.split(None, 5)[-1].strip() for line in maps if "/" in line}
    except OSError:
        return set()
    return {path for path in paths
            if any(known(os.path.basename(path)) for known in GL_DRIVER_FILES)}


class Production(FrontendCase):
    """The production build, unchanged, with its default target: the CRM host
    resolves to this machine inside the namespace, where an https stand-in
    answers on port 443."""

    namespace = True
    needs = ("MORVANE_CRM", "MORVANE_STANDIN", "FRONTEND_HISTORY")

    def setUp(self):
        super().setUp()
        self.net.route_up()

    def hand_over(self, standin):
        proc, wid = self.start_shell(SHELL, self.profile())
        self.assertTrue(standin.wait_for("/", 30), "the CRM page was never requested: %s"
                        % standin.requests())
        self.assertTrue(standin.wait_for("/api/health", 30), "the probe never came: %s"
                        % standin.requests())
        # The page is loaded ahead while the splash page waits, so its request
        # may come before the probe's.
        self.assertEqual(sorted(standin.requests()), [("GET", "/"), ("GET", "/api/health")],
                         "the probe and the page, once each")
        image = fe.wait_for_picture(wid, shows_crm_page, 15,
                                    self.picture_path("crm"))
        self.assertTrue(shows_crm_page(image), "the window shows the stand-in's page")
        return proc

    def test_probe_then_crm_page(self):
        self.hand_over(self.https_standin())

    def test_without_a_gpu_only_the_web_process_loads_gl(self):
        if os.path.isdir("/dev/dri") and any(name.startswith("renderD")
                                              for name in os.listdir("/dev/dri")):
            self.skipTest("this machine has a GPU")
        # The page asks for WebGL: WebKitGTK 2.50 starts GL in every web
        # process, but 2.54, with accelerated compositing off, only when a
        # page uses it, and that is what the web process must still be able
        # to do.
        proc = self.hand_over(self.https_standin(webgl=True))
        deadline = time.monotonic() + 20
        while True:
            drivers = {pid: gl_drivers(pid) for pid, _, _ in descendants(proc.pid)}
            if any(drivers.values()) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertTrue(any(drivers.values()),
                        "the web process that draws the CRM page has its GL driver: %s" % drivers)
        self.assertEqual(gl_drivers(proc.pid), set(), "the window's process maps no GL driver")

    def test_error_status_still_hands_over(self):
        standin = self.https_standin(health_status=503)
        self.hand_over(standin)

    def test_back_does_not_return_to_splash(self):
        standin = self.https_standin()
        env = self.profile(FRONTEND_STANDIN_LOG=standin.log_path,
                           E2E_PROFILE_DIR=os.path.join(self.workdir, "profile"))
        self.run_scenario(HISTORY, env)


class Development(FrontendCase):
    """A development build whose config.js points at http://localhost:3100:
    the served policy does not list that server for connections, so the probe
    is refused before it goes out, and the window goes there all the same."""

    namespace = True
    needs = ("FRONTEND_DEV_CRM", "MORVANE_STANDIN")

    def test_policy_refuses_probe_and_window_shows_server(self):
        self.net.route_up()
        standin = fe.StandIn(self.processes, self.workdir, port=3100)
        _, wid = self.start_shell(DEV_SHELL, self.profile())
        self.assertTrue(standin.wait_for("/", 30), "the development server's page was never "
                        "requested: %s" % standin.requests())
        time.sleep(1)
        self.assertEqual(standin.requests(), [("GET", "/")], "no probe reached the server")
        image = fe.wait_for_picture(wid, shows_crm_page, 15,
                                    self.picture_path("crm"))
        self.assertTrue(shows_crm_page(image), "the window shows the development server's page")


class Offline(FrontendCase):
    """No default route in the namespace: offline notice, Retry, and the
    hand-over once the route appears (an in-process scenario that reads the
    page)."""

    namespace = True
    needs = ("FRONTEND_OFFLINE", "MORVANE_STANDIN")

    def test_offline_notice_retry_and_return_of_network(self):
        self.assertFalse(self.net.has_default_route())
        standin = self.https_standin()
        env = self.profile(FRONTEND_STANDIN_LOG=standin.log_path,
                           FRONTEND_ROUTE_UP=" ".join(self.net.route_up_command()),
                           E2E_PROFILE_DIR=os.path.join(self.workdir, "profile"))
        self.run_scenario(OFFLINE, env)


class Flips(FrontendCase):
    """The network taken away and given back again and again (the default
    route deleted and added), each change waited for until the page reports
    it: twenty times while the splash page waits for a hand-over that an
    https server inside the scenario holds, and eight times with the CRM page
    shown (an in-process scenario that reads the page)."""

    namespace = True
    needs = ("FRONTEND_FLIPS_PROGRAM", "MORVANE_STANDIN")

    def flips_env(self, mode, **extra):
        self.net.route_up()
        return self.profile(FRONTEND_FLIPS_MODE=mode,
                            FRONTEND_ROUTE_UP=" ".join(self.net.route_up_command()),
                            FRONTEND_ROUTE_DOWN=" ".join(self.net.route_down_command()),
                            E2E_PROFILE_DIR=os.path.join(self.workdir, "profile"), **extra)

    def test_twenty_flips_while_the_splash_waits_end_in_one_hand_over(self):
        authority = fe.TestAuthority(self.workdir)
        self.net.trust_only(authority.ca_cert)
        env = self.flips_env("splash", FRONTEND_TLS_CERT=authority.cert,
                             FRONTEND_TLS_KEY=authority.key)
        self.run_scenario(FLIPS, env, timeout=FLIPS_TIMEOUT)

    def test_flips_after_the_hand_over_keep_the_crm_page(self):
        standin = self.https_standin()
        env = self.flips_env("crm", FRONTEND_STANDIN_LOG=standin.log_path)
        self.run_scenario(FLIPS, env, timeout=FLIPS_TIMEOUT)


class Policy(FrontendCase):
    """The served policy in the real engine (an in-process scenario on a test
    page with hashed inline scripts, a style element with the nonce
    placeholder, a style attribute and an inline handler attribute)."""

    needs = ("FRONTEND_POLICY",)

    def test_hashes_and_nonce_admit_only_what_the_packer_hashed(self):
        self.run_scenario(POLICY, self.profile(
            E2E_PROFILE_DIR=os.path.join(self.workdir, "profile")))


class SplashColours(FrontendCase):
    """The splash page on screen in the light and the dark colour scheme. The
    build's target is one the window may not go to, so the page stays in its
    connecting state (ctest makes GIO count the network as up, or a machine
    without a default route would show the offline notice); the scheme is the user's GTK setting for a dark theme
    (settings.ini in the profile's config folder)."""

    needs = ("FRONTEND_SPLASH_CRM",)

    def shot(self, dark):
        _, wid = self.start_shell(SPLASH_SHELL, self.profile(dark=dark))
        background = DARK_BACKGROUND if dark else LIGHT_BACKGROUND
        other = LIGHT_BACKGROUND if dark else DARK_BACKGROUND
        image = fe.wait_for_picture(
            wid, lambda i: i.count(BRAND) > 1500 and i.count(background) > 0.9 * i.width *
            i.height, 20, self.picture_path("splash"))
        area = image.width * image.height
        self.assertGreater(image.count(background), 0.9 * area, "the page background")
        self.assertEqual(image.count(other), 0, "none of the other scheme's background")

        # The tile: a 56 px square of the brand blue with rounded corners,
        # centred across the window, the white mark inside it.
        tile = image.bounds(BRAND)
        self.assertIsNotNone(tile, "the brand blue is on screen")
        left, top, right, bottom = tile
        self.assertEqual(right - left, 56, "tile width (box of brand-blue pixels %s)" % (tile,))
        self.assertLess(abs((left + right) / 2 - image.width / 2), 2, "tile centred across")
        inside = (left, top, right, top + 56)
        self.assertGreater(image.count(BRAND, inside), 0.75 * 56 * 56, "the tile is filled")
        self.assertGreater(image.count(WHITE, inside), 30, "the white mark on the tile")
        return image

    def test_light(self):
        self.shot(dark=False)

    def test_dark(self):
        self.shot(dark=True)


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    case = argv[1]
    cls = globals()[case.split(".")[0]]
    if cls.namespace:
        fe.enter_namespace_or_skip([os.path.abspath(__file__), case])
    result = unittest.TextTestRunner(verbosity=2).run(
        unittest.defaultTestLoader.loadTestsFromName(case, sys.modules[__name__]))
    if result.skipped and result.testsRun == len(result.skipped):
        return fe.SKIP
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
