#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (the `fuzz` preset: clang,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for a while.
#
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...]
#
# SECONDS per harness comes from the first argument, else FUZZ_SECONDS, else
# 30. With harness names, only those run. Each harness starts from a fresh
# copy of its seed corpus in fuzz/corpus/<harness>; everything it writes (the
# grown corpus, crash inputs, its log) stays under build/fuzz/fuzz-runs. A
# crash, a sanitizer report, a broken property, a leak, a slow input or
# running out of memory fails the run; the script names the harness and the
# file holding the input, and goes on with the others before failing.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD

seconds=${FUZZ_SECONDS:-30}
if [[ $# -gt 0 ]]; then
  seconds=$1
  shift
fi
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: the run time must be a whole number of seconds, not '$seconds'" >&2
  exit 2
fi

started=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target morvane_fuzzers

build=$root/build/fuzz
list=$build/fuzz/harnesses.txt
if [[ ! -s $list ]]; then
  echo "fuzz.sh: $list is missing; the fuzz build did not list its harnesses" >&2
  exit 1
fi

declare -A wanted=()
for name in "$@"; do
  wanted[$name]=1
done

# Every sanitizer report ends the run with a stack; leaks are reported too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
ran=0
while read -r name program; do
  if [[ ${#wanted[@]} -gt 0 && -z ${wanted[$name]:-} ]]; then
    continue
  fi
  ran=$((ran + 1))
  run=$build/fuzz-runs/$name
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts"
  cp -R "$root/fuzz/corpus/$name/." "$run/corpus/"
  # No input may take 25 s, and no parser here needs 256 MiB in one piece:
  # a small file that makes one allocate that much is a finding.
  options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=256
           -print_final_stats=1 -artifact_prefix="$run/artifacts/")
  if [[ -f $root/fuzz/$name.dict ]]; then
    options+=(-dict="$root/fuzz/$name.dict")
  fi

  echo "== $name: ${seconds}s"
  status=0
  # The outer limit only catches a harness that stops answering altogether.
  timeout --kill-after=30 $((seconds * 2 + 120)) \
    "$program" "${options[@]}" "$run/corpus" >"$run/log.txt" 2>&1 || status=$?

  inputs=$(find "$run/artifacts" -type f | sort)
  if [[ $status -eq 0 && -z $inputs ]]; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+[[:space:]]+DONE' "$run/log.txt" | tail -n 2 || true
    continue
  fi
  failed+=("$name")
  echo "!! $name FAILED (exit status $status); its log: $run/log.txt"
  grep -E -A3 'property broken|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY:' \
    "$run/log.txt" | grep -v '^    #' | head -n 20 || true
  if [[ -n $inputs ]]; then
    echo "!! $name: the failing input is saved in:"
    while IFS= read -r input; do
      echo "     $input"
    done <<<"$inputs"
    echo "!! replay it with: $program $(head -n 1 <<<"$inputs")"
  else
    echo "!! $name: no input was saved; see the log"
  fi
done <"$list"

if [[ $ran -eq 0 ]]; then
  echo "fuzz.sh: no harness matched: $*" >&2
  exit 2
fi
echo "fuzz.sh: $ran harness(es), ${seconds}s each, $((SECONDS - started))s in all"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: no failure"
