"""Support for the front end's end-to-end tests: a private network and mount
namespace in which the hosted CRM's host name points at a stand-in server on
this machine, a test certificate authority made at test time, the stand-in
server, shell processes with their own profiles, and screenshots of their
windows.

Nothing here sends traffic anywhere but loopback: the namespace's only other
link is a veth pair whose two ends both stay inside it, with no forwarding, so
a packet routed out of one end dies at the other.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

# Exit status that ctest reads as "skipped" (SKIP_RETURN_CODE).
SKIP = 77

CRM_HOST = os.environ.get("CRM_HOST", "app.morvane.com")
STANDIN = os.environ.get("MORVANE_STANDIN", "")
TITLE = "Morvane CRM"

# The namespace's own link: a veth pair, one end with an address, the other
# up and unconfigured. The default route points at an address nobody holds.
LINK, PEER = "mv0", "mv1"
LINK_ADDRESS, GATEWAY = "10.213.0.1/24", "10.213.0.2"

INSIDE_MARK = "FRONTEND_IN_NAMESPACE"
OUTER_MARK = "FRONTEND_OUTER_NAMESPACES"


def first_line(proc, timeout=15):
    """The first line a process prints, or "" when none comes in time."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    return proc.stdout.readline().strip() if ready else ""


def run(*args, timeout=30, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, check=True,
                          **kwargs).stdout


# ---------------------------------------------------------------------------
# The namespace


def namespace_unavailable():
    """Why this process cannot make a mount and network namespace, or None."""
    if os.geteuid() != 0:
        return "needs root (unshare of the mount and network namespaces, bind mounts, ip)"
    for tool in ("unshare", "ip", "mount", "openssl"):
        if not shutil.which(tool):
            return "needs %s on PATH" % tool
    probe = subprocess.run(["unshare", "--mount", "--net", "--propagation", "private", "ip",
                            "link", "add", LINK, "type", "veth", "peer", "name", PEER],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return "a veth pair in a new namespace failed: " + probe.stderr.strip()
    return None


def enter_namespace_or_skip(argv):
    """Re-runs this program inside new mount and network namespaces, or ends
    it with the skip status when they cannot be made here. Returns only when
    already inside."""
    if os.environ.get(INSIDE_MARK) == "1":
        assert_inside_namespace()
        return
    reason = namespace_unavailable()
    if reason:
        print("SKIP: this test runs inside its own network namespace and " + reason)
        sys.exit(SKIP)
    env = dict(os.environ, **{INSIDE_MARK: "1", OUTER_MARK: own_namespaces()})
    sys.stdout.flush()
    os.execvpe("unshare", ["unshare", "--mount", "--net", "--propagation", "private",
                           sys.executable] + argv, env)


def own_namespaces():
    return " ".join(os.readlink("/proc/self/ns/" + kind) for kind in ("mnt", "net"))


def assert_inside_namespace():
    """Bind mounts over /etc must never land in the namespaces this program
    was started in: both must differ from those recorded before unshare."""
    outer = os.environ.get(OUTER_MARK, "").split()
    inner = own_namespaces().split()
    if len(outer) != 2 or any(a == b for a, b in zip(outer, inner)):
        raise RuntimeError("not inside namespaces of our own: refusing to set them up")


class Namespace:
    """The current process's private namespaces, set up as a small machine of
    their own: loopback, the veth link, optionally a default route, and the
    files under /etc that name resolution and TLS read."""

    def __init__(self, workdir):
        assert_inside_namespace()
        self.workdir = workdir
        run("ip", "link", "set", "lo", "up")
        run("ip", "link", "add", LINK, "type", "veth", "peer", "name", PEER)
        run("ip", "link", "set", PEER, "up")
        run("ip", "addr", "add", LINK_ADDRESS, "dev", LINK)
        run("ip", "link", "set", LINK, "up")
        # DNS would go nowhere anyway; a resolver on loopback keeps even the
        # attempt on this machine (without the file the C library asks
        # loopback by itself).
        if os.path.exists("/etc/resolv.conf"):
            self.bind_file("/etc/resolv.conf", "nameserver 127.0.0.1\n")
        self.bind_file("/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n"
                                     "127.0.0.1 %s\n" % CRM_HOST)

    def bind_file(self, target, text):
        source = os.path.join(self.workdir, "etc-" + os.path.basename(target))
        with open(source, "w") as f:
            f.write(text)
        run("mount", "--bind", source, target)

    def trust_only(self, ca_pem_path):
        """The system trust store of this namespace holds the one given CA."""
        with open(ca_pem_path) as f:
            self.bind_file("/etc/ssl/certs/ca-certificates.crt", f.read())

    def route_up_command(self):
        return ["ip", "route", "add", "default", "via", GATEWAY, "dev", LINK]

    def route_down_command(self):
        return ["ip", "route", "del", "default", "via", GATEWAY, "dev", LINK]

    def route_up(self):
        run(*self.route_up_command())

    def has_default_route(self):
        return "default" in run("ip", "route", "show")


# ---------------------------------------------------------------------------
# Certificates


class TestAuthority:
    """A certificate authority made for one test, and a server certificate it
    signed for the CRM host."""

    def __init__(self, workdir, host=CRM_HOST):
        self.ca_key = os.path.join(workdir, "ca.key")
        self.ca_cert = os.path.join(workdir, "ca.pem")
        self.key = os.path.join(workdir, "server.key")
        self.cert = os.path.join(workdir, "server.pem")
        csr = os.path.join(workdir, "server.csr")
        ext = os.path.join(workdir, "server.ext")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run("openssl", "req", "-x509", *ec, "-keyout", self.ca_key, "-out", self.ca_cert,
            "-days", "2", "-subj", "/CN=Morvane CRM end-to-end test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run("openssl", "req", *ec, "-keyout", self.key, "-out", csr, "-subj", "/CN=" + host)
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:%s\n"
                    "basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n" % host)
        run("openssl", "x509", "-req", "-in", csr, "-CA", self.ca_cert, "-CAkey", self.ca_key,
            "-set_serial", "0x%x" % int.from_bytes(os.urandom(8), "big"), "-days", "2",
            "-extfile", ext, "-out", self.cert)


# ---------------------------------------------------------------------------
# Processes


class Processes:
    """Processes a test started, each in a session of its own so that the
    engine's helper processes end with it."""

    def __init__(self):
        self.procs = []

    def start(self, argv, env=None, stdout=subprocess.DEVNULL, stderr=None):
        proc = subprocess.Popen(argv, env=env, stdout=stdout, stderr=stderr, text=True,
                                start_new_session=True)
        self.procs.append(proc)
        return proc

    def stop_all(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, 15)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, 9)
                    proc.wait()
        self.procs = []


class StandIn:
    """The stand-in CRM server with its request log."""

    def __init__(self, processes, workdir, port=0, tls=None, health_status=None, webgl=False):
        self.log_path = os.path.join(workdir, "standin-%d.log" % len(processes.procs))
        argv = [STANDIN, "--port", str(port), "--log", self.log_path]
        if tls:
            argv += ["--tls-cert", tls.cert, "--tls-key", tls.key]
        if health_status:
            argv += ["--health-status", str(health_status)]
        if webgl:
            argv += ["--webgl"]
        errors = self.log_path + ".stderr"
        with open(errors, "w") as stderr:
            self.proc = processes.start(argv, stdout=subprocess.PIPE, stderr=stderr)
        line = first_line(self.proc)
        match = re.fullmatch(r"listening on (https?)://127\.0\.0\.1:(\d+)", line)
        if not match:
            with open(errors) as f:
                raise RuntimeError("the stand-in did not start: %r %s" % (line, f.read()))
        self.scheme, self.port = match.group(1), int(match.group(2))

    def requests(self):
        """(method, path) of every request so far, in order."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            return [tuple(line.split("\t")[:2]) for line in f.read().splitlines()]

    def wait_for(self, path, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if ("GET", path) in self.requests():
                return True
            time.sleep(0.1)
        return False


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_session_bus(processes, workdir):
    """A session bus of the test's own, without service activation: no
    portals and no accessibility bus get started, and nothing is shared with
    other tests on the display. Returns its address.

    The shell needs a working session bus. Without one (an address that
    cannot be reached), the engine's sandbox, run as root, leaves an empty
    /.flatpak-info at the root of the machine's file system, after which
    every GTK program believes it runs in a Flatpak sandbox (it stops setting
    _NET_WM_PID, for one). Seen with WebKitGTK 2.50.6 on Debian 12."""
    config = os.path.join(workdir, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG % os.path.join(workdir, "bus"))
    bus = processes.start(["dbus-daemon", "--config-file=" + config, "--nofork",
                           "--print-address=1"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    address = first_line(bus)
    if not address:
        raise RuntimeError("the session bus did not start")
    return address


def profile_env(profile, bus, dark=None, **extra):
    """The environment of a shell with its own profile (data, cache and
    config folders) and the session bus `bus`. `dark` writes the GTK setting
    that asks for the dark variant of the theme, as a user's settings.ini
    does."""
    env = dict(os.environ)
    for var in ("GTK_THEME", "E2E_PROFILE_DIR"):
        env.pop(var, None)
    for var in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        path = os.path.join(profile, var)
        os.makedirs(path, exist_ok=True)
        env[var] = path
    if dark is not None:
        gtk = os.path.join(env["XDG_CONFIG_HOME"], "gtk-4.0")
        os.makedirs(gtk, exist_ok=True)
        with open(os.path.join(gtk, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-application-prefer-dark-theme=%d\n" % (1 if dark else 0))
    env["NO_AT_BRIDGE"] = "1"
    env["DBUS_SESSION_BUS_ADDRESS"] = bus
    env.update(extra)
    return env


def window_of(proc, timeout=30):
    """The shell's main window: found by its process id, never by title alone,
    so that other shells on the same display do not count."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                str(proc.pid), "--name", "^" + TITLE + "$"],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return ids[0]
        if proc.poll() is not None:
            raise AssertionError("the shell ended early with status %d" % proc.returncode)
        time.sleep(0.2)
    raise AssertionError("no window of process %d appeared" % proc.pid)


# ---------------------------------------------------------------------------
# Screenshots


class Image:
    """An RGB picture read from a binary PPM."""

    def __init__(self, ppm):
        fields = []
        pos = 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos)
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit binary PPM")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[pos + 1:pos + 1 + 3 * self.width * self.height]

    def count(self, colour, box=None):
        """How many pixels have exactly `colour` ("#rrggbb"), in `box`
        (left, top, right, bottom) or in the whole picture."""
        rgb = bytes.fromhex(colour.lstrip("#"))
        left, top, right, bottom = box or (0, 0, self.width, self.height)
        n = 0
        for y in range(top, bottom):
            row = self.pixels[3 * (y * self.width + left):3 * (y * self.width + right)]
            n += sum(1 for i in range(0, len(row), 3) if row[i:i + 3] == rgb)
        return n

    def bounds(self, colour):
        """The smallest box (left, top, right, bottom) holding every pixel of
        `colour`, or None."""
        rgb = bytes.fromhex(colour.lstrip("#"))
        xs, ys = [], []
        for y in range(self.height):
            row = self.pixels[3 * y * self.width:3 * (y + 1) * self.width]
            start = 0
            while True:
                i = row.find(rgb, start)
                if i < 0:
                    break
                if i % 3 == 0:
                    xs.append(i // 3)
                    ys.append(y)
                    start = i + 3
                else:
                    start = i + 1
        if not xs:
            return None
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1

    def dark_pixels(self, box, limit=96):
        """Pixels in `box` whose every channel is below `limit` (text)."""
        left, top, right, bottom = box
        n = 0
        for y in range(top, min(bottom, self.height)):
            row = self.pixels[3 * (y * self.width + left):3 * (y * self.width + min(right,
                                                                                     self.width))]
            n += sum(1 for i in range(0, len(row), 3) if max(row[i:i + 3]) < limit)
        return n


def screenshot(wid, save_as=None, raise_first=False):
    """The window's client area as it is on screen. `raise_first` brings the
    window to the top first, should another test's window cover it."""
    if raise_first:
        subprocess.run(["xdotool", "windowraise", wid], capture_output=True)
        time.sleep(0.3)
    ppm = subprocess.run(["import", "-window", wid, "-depth", "8", "ppm:-"], capture_output=True,
                         check=True, timeout=30).stdout
    if save_as:
        with open(save_as, "wb") as f:
            f.write(ppm)
    return Image(ppm)


def wait_for_picture(wid, ready, timeout, save_as=None):
    """Takes screenshots until `ready(image)` holds; returns the last one.
    Windows are raised only from the second shot on, so that tests that
    click into their own windows next to this one are left alone when
    nothing covers this one."""
    deadline = time.monotonic() + timeout
    shots = 0
    while True:
        image = screenshot(wid, save_as, raise_first=shots > 0)
        shots += 1
        if ready(image) or time.monotonic() > deadline:
            return image
        time.sleep(0.5)


def temporary_folder():
    """A folder for one test. Its name is kept short: without XDG_RUNTIME_DIR
    the engine puts the sockets of its sandbox's bus proxies under the
    profile's cache folder, and a long path there makes the web process fail
    to start (socket paths are limited to 107 bytes)."""
    return tempfile.mkdtemp(prefix="morvane-fe-")
