#!/usr/bin/env bash
# Hunts for tests that fail by chance: runs the suite with every test repeated
# up to N times (stopping at its first failure) while busy loops keep every
# core of the machine occupied.
#
#   bash scripts/stress-tests.sh [--no-deps] [N] [more ctest arguments]
#   bash scripts/stress-tests.sh 10 -L e2e      # the end-to-end tests only
#
# Missing Debian packages are installed first (scripts/install-deps.sh);
# --no-deps skips that check.
set -euo pipefail
cd "$(dirname "$0")/.."

deps=1
args=()
for arg in "$@"; do
  case $arg in
    --no-deps) deps=0 ;;
    -h | --help)
      sed -n '2,12s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *) args+=("$arg") ;;
  esac
done
set -- "${args[@]}"
runs=${1:-10}
shift || true
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "stress-tests.sh: the number of runs must be a whole number above 0, not '$runs'" >&2
  exit 2
fi

((deps == 0)) || bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test

hogs=()
stop_hogs() { ((${#hogs[@]})) && kill "${hogs[@]}" 2>/dev/null; return 0; }
trap stop_hogs EXIT
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  hogs+=($!)
done

echo "$(date -u '+%F %T') on $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 |
  sed 's/^ *//')) with ${#hogs[@]} busy loops; each test up to $runs times"
start=$SECONDS
status=0
ctest --preset test -j2 --repeat until-fail:"$runs" "$@" || status=$?
echo "finished in $((SECONDS - start)) s, load average $(cut -d' ' -f1-3 /proc/loadavg), status $status"
exit "$status"
