#!/usr/bin/env bash
# Installs the Debian packages the shell needs to build, run and be tested,
# those that are missing only. Says nothing when none is missing; otherwise
# names the missing ones before installing them with apt-get (through sudo
# when not run as root).
#
#   bash scripts/install-deps.sh [--no-deps] [--bench]
#
# --no-deps checks nothing and installs nothing; the scripts that call this
# one (test.sh, run-dev.sh, stress-tests.sh) take it too and then skip it.
# --bench adds what the benchmarks compare the shell with: Chromium, and
# Mesa's Vulkan drivers for GTK's Vulkan renderer without a GPU.
set -euo pipefail

bench=0
for arg in "$@"; do
  case $arg in
    --no-deps) exit 0 ;;
    --bench) bench=1 ;;
    -h | --help)
      sed -n '2,13s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "install-deps.sh: unknown argument '$arg' (see --help)" >&2
      exit 2
      ;;
  esac
done

packages=(
  # build
  cmake ninja-build g++ pkg-config clang-format
  libgtk-4-dev libwebkitgtk-6.0-dev libsoup-3.0-dev libbrotli-dev libcairo2-dev zlib1g-dev
  libjson-glib-dev libgstreamer1.0-dev libpng-dev libx11-dev libgtest-dev libbenchmark-dev binutils-mingw-w64-x86-64
  # the translation catalogues (msgfmt, xgettext, msgmerge)
  gettext
  # run and test under a virtual X server
  # calls (WebRTC) in the page: the engine's GStreamer elements for them, and
  # the screen-cast portal's PipeWire streams for screen sharing
  gstreamer1.0-plugins-bad gstreamer1.0-nice gstreamer1.0-plugins-good gstreamer1.0-pipewire
  xvfb xauth openbox xdotool wmctrl x11-utils imagemagick dbus python3
  iproute2 util-linux ca-certificates openssl libnss3-tools
  # the German and French locales the translation tests generate (localedef)
  locales
  # the accessibility tests: an accessibility bus of their own and a client of it
  at-spi2-core libatspi2.0-dev
  # the spelling dictionary the spelling test's locale chooses
  hunspell-en-us
  # run and test under a headless Wayland compositor; the settings-portal stand-in
  weston python3-gi
  desktop-file-utils appstream dpkg-dev file
  # sanitizer build and fuzzing (clang with its sanitizer and libFuzzer runtimes,
  # whose package is named after the release's clang: see below)
  clang
)
((bench == 0)) || packages+=(chromium mesa-vulkan-drivers)

# Packages whose names differ between Debian releases, by the release's
# VERSION_ID in /etc/os-release (the tests point OS_RELEASE at a file of their
# own); a new release adds its line here.
release=$(. "${OS_RELEASE:-/etc/os-release}" 2>/dev/null && echo "${VERSION_ID:-}") || release=
case $release in
  12) packages+=(libclang-rt-14-dev) ;;
  13) packages+=(libclang-rt-19-dev) ;;
  *)
    echo "install-deps.sh: Debian release '${release:-unknown}' is not one this script knows" \
      "(12 and 13); the clang runtimes for the sanitizer build and fuzzing are left out:" \
      "install libclang-rt-<clang version>-dev by hand" >&2
    ;;
esac

if ! command -v dpkg-query >/dev/null; then
  echo "install-deps.sh: dpkg-query was not found, so the packages cannot be checked: this" \
    "script installs Debian packages; on another system install their equivalents and pass" \
    "--no-deps" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || true
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: missing Debian packages: ${missing[*]}; they cannot be installed:" \
      "not running as root and sudo was not found" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "install-deps.sh: missing Debian packages: ${missing[*]}; installing them with apt-get"
status=0
"${sudo[@]}" apt-get update -qq || status=$?
if [ "$status" -eq 0 ]; then
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "install-deps.sh: installing ${missing[*]} failed (apt-get ended with status $status)" >&2
  exit 1
fi
