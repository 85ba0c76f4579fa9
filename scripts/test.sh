#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test: unit
# tests, and end-to-end tests that each start a private X server of their own
# (scripts/with-xvfb.sh).
#
#   bash scripts/test.sh [--no-deps] [ctest arguments]
#
# Missing Debian packages are installed first (scripts/install-deps.sh);
# --no-deps skips that check. Every other argument goes to ctest, e.g.
# -L e2e -R hosting.
set -euo pipefail
cd "$(dirname "$0")/.."

deps=1
ctest_args=()
for arg in "$@"; do
  case $arg in
    --no-deps) deps=0 ;;
    -h | --help)
      sed -n '2,10s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *) ctest_args+=("$arg") ;;
  esac
done

((deps == 0)) || bash scripts/install-deps.sh
cmake --preset test
cmake --build --preset test
ctest --preset test -j2 "${ctest_args[@]}"
