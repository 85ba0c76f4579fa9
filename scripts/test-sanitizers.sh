#!/usr/bin/env bash
# The sanitizer build: the portable core, the asset table, server and packer,
# the stand-in server and the bridge protocol built with clang's
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer (preset
# `asan`, folder build/asan), and their tests (label `sanitize`) run against
# it. Any sanitizer report, in a test or in a program a test or the build
# runs, ends that program with a failure status and so fails the script.
#
# Needs clang and its sanitizer runtimes (scripts/install-deps.sh); installs
# nothing. Arguments go to ctest, e.g. -R Policy or --repeat until-fail:3.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every report is fatal and printed with a full stack. LeakSanitizer runs at
# each program's exit, with the suppressions of third-party leaks; malloc
# stacks are unwound in full so that suppressions see frames inside system
# libraries, which have no frame pointers. The extra AddressSanitizer checks
# catch use of a returned function's locals and static initialisers that read
# another file's not yet initialised globals.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# GLib's slice allocator keeps freed blocks in its own caches, out of
# AddressSanitizer's sight, and those caches keep leaked blocks reachable;
# plain malloc for every block lets the sanitizers see them. gc-friendly
# clears freed pointers in GLib's containers so that they hide no leak.
export G_SLICE=always-malloc
export G_DEBUG=gc-friendly

jobs=$(nproc)
cmake --preset asan
# The build runs the packer and the icon tool, and lists each test program's
# tests, under the same options.
cmake --build --preset asan --parallel "$jobs"
# The test preset selects the label `sanitize` and fails when it selects no
# test at all.
ctest --preset asan --parallel "$jobs" "$@"
