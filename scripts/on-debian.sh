#!/usr/bin/env bash
# Runs a command of this checkout on another Debian release, in a root made
# from Debian's archive with debootstrap, so the shell can be built and
# tested on every release its users run from one machine:
#
#   bash scripts/on-debian.sh 13 scripts/test.sh [ctest arguments]
#   bash scripts/on-debian.sh 13 bash        # a shell in the root
#   bash scripts/on-debian.sh --bench 13 bench/startup --compare chromium
#
# The root is kept between runs in $DEBIAN_ROOTS (default
# /var/cache/morvane-crm/roots) and remade when it is missing or was left
# half made. Each run first brings the root's packages up to what
# scripts/install-deps.sh asks for, with the network; the command itself then
# runs with the checkout at /project, its build folder at build/debian-<N> of
# this checkout (so it never mixes with this machine's build), and in
# namespaces of its own: a private network with only loopback (two runs can
# use the same ports), private process IDs, /tmp, /dev/shm and /run, and the
# root bind-mounted onto itself, which the web engine's sandbox (bwrap)
# needs. Each test still starts its own X server and session bus.
#
# --bench also installs in the root what the benchmarks compare the shell
# with (install-deps.sh --bench). Needs root (or sudo) for debootstrap,
# mounts and namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD

usage() { sed -n '2,22s/^# \{0,1\}//p' "$0"; }
(($# >= 1)) || {
  usage >&2
  exit 2
}
case $1 in -h | --help)
  usage
  exit 0
  ;;
esac
deps_args=()
if [ "$1" = --bench ]; then
  deps_args=(--bench)
  shift
  (($# >= 1)) || {
    usage >&2
    exit 2
  }
fi
release=$1
shift
(($# >= 1)) || set -- bash

# A release this script knows is a line here: its suite name in Debian's
# archive.
case $release in
  12) suite=bookworm ;;
  13) suite=trixie ;;
  *)
    echo "on-debian.sh: Debian release '$release' is not one this script knows (12 and 13)" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || {
    echo "on-debian.sh: a Debian root needs mounts and namespaces: run as root or install sudo" >&2
    exit 1
  }
  exec sudo --preserve-env=DEBIAN_ROOTS,DEBIAN_MIRROR,CI bash "$0" "${deps_args[@]}" "$release" "$@"
fi

mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
roots=${DEBIAN_ROOTS:-/var/cache/morvane-crm/roots}
root=$roots/debian-$release
say() { echo "on-debian.sh: $*" >&2; }

# The root's own apt sources: the release, its updates and its security
# archive, as a fresh installation has them.
write_sources() {
  local security=${mirror%/debian}/debian-security
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
}

make_root() {
  command -v debootstrap >/dev/null || {
    say "installing debootstrap to make the Debian $release root"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap
  }
  say "making a Debian $release ($suite) root in $root from $mirror (once; kept for later runs)"
  rm -rf "$root" "$root.part"
  mkdir -p "$roots"
  debootstrap --variant=minbase --include=ca-certificates,git "$suite" "$root.part" "$mirror" ||
    {
      say "debootstrap could not make the Debian $release root (see above)"
      rm -rf "$root.part"
      exit 1
    }
  mv "$root.part" "$root"
  write_sources
  # Services must not start inside the root while packages are installed.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  touch "$root/.made"
}

[ -e "$root/.made" ] || make_root

# Mounts the root's file systems in the current (private) mount namespace and
# runs "$@" chrooted there. Called in the namespaces below.
if [ "${ON_DEBIAN_INNER:-}" = 1 ]; then
  mount --make-rprivate /
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t sysfs sysfs "$root/sys" 2>/dev/null || mount --rbind /sys "$root/sys"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  mkdir -p "$root/run/lock" "$root/project"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  mount --bind "$project" "$root/project"
  mkdir -p "$project/build/debian-$release"
  mount --bind "$project/build/debian-$release" "$root/project/build"
  ip link set lo up 2>/dev/null || true
  # The root's compiler cache stays in the root, so a later run of the same
  # sources builds in seconds.
  launcher=()
  [ -x "$root/usr/bin/ccache" ] && launcher=(CMAKE_C_COMPILER_LAUNCHER=ccache
    CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR=/var/cache/ccache CCACHE_BASEDIR=/project)
  exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI="${CI:-}" \
    "${launcher[@]}" bash -c 'cd /project && exec "$@"' bash "$@"
fi

inner() { ON_DEBIAN_INNER=1 unshare "$@"; }

# Packages first, with the machine's network; then the command in a network
# namespace of its own.
inner --mount --pid --fork -- bash "$0" "$release" bash -c \
  'bash scripts/install-deps.sh "$@" && { command -v ccache >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ccache; }' \
  bash "${deps_args[@]}" || {
  say "installing the packages in the Debian $release root failed (see above)"
  exit 1
}
inner --mount --pid --net --fork -- bash "$0" "$release" "$@"
