#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds the development build
# and starts it against the stand-in CRM server on http://localhost:3100, so
# the whole start-up and hand-over can be seen on one machine. Without a
# display it runs on a private Xvfb and says so.
#
#   bash scripts/run-dev.sh [--no-deps]
#
# Missing Debian packages are installed first (scripts/install-deps.sh);
# --no-deps skips that check.
set -euo pipefail
cd "$(dirname "$0")/.."

deps=1
for arg in "$@"; do
  case $arg in
    --no-deps) deps=0 ;;
    -h | --help)
      sed -n '2,10s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "run-dev.sh: unknown argument '$arg' (see --help)" >&2
      exit 2
      ;;
  esac
done

((deps == 0)) || bash scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev

build/dev/tools/standin/morvane-standin --port 3100 --demo --log build/dev/standin.log &
standin=$!
trap 'kill "$standin" 2>/dev/null || true' EXIT
echo "stand-in CRM on http://localhost:3100 (requests are logged to build/dev/standin.log)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build/dev/src/morvane-crm
else
  echo "no display: running on a private Xvfb (close with Ctrl+C)"
  bash scripts/with-xvfb.sh build/dev/src/morvane-crm
fi
