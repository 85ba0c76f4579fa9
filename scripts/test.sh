#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test: unit
# tests, and end-to-end tests that each start a private X server of their own
# (scripts/with-xvfb.sh). Arguments are passed on to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset test
cmake --build --preset test
ctest --preset test -j2 "$@"
