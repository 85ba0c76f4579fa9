#!/usr/bin/env bash
# Installs every Debian package the shell needs to build, run and be tested.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config clang-format
  libgtk-4-dev libwebkitgtk-6.0-dev libsoup-3.0-dev libbrotli-dev libcairo2-dev zlib1g-dev
  libjson-glib-dev libpng-dev libx11-dev libgtest-dev libbenchmark-dev binutils-mingw-w64-x86-64
  # run and test under a virtual X server
  xvfb xauth openbox xdotool wmctrl x11-utils imagemagick dbus python3
  iproute2 util-linux ca-certificates openssl libnss3-tools
  # run and test under a headless Wayland compositor; the settings-portal stand-in
  weston python3-gi
  desktop-file-utils appstream dpkg-dev file
  # sanitizer build and fuzzing (clang with its sanitizer and libFuzzer runtimes)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
