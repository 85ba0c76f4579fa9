#!/usr/bin/env bash
# Runs a program where no spelling dictionary is installed: in a user and
# mount namespace of its own, the system's hunspell folders are covered by an
# empty one. Ends with status 77 (skipped) where such namespaces cannot be
# made.
#
#   without_dictionaries.sh <empty folder> <program> [arguments...]
set -euo pipefail
empty=$1
shift
if ! unshare --user --map-root-user --mount true 2>/dev/null; then
  echo "without_dictionaries.sh: user namespaces are not available here; skipped" >&2
  exit 77
fi
mkdir -p "$empty"
exec unshare --user --map-root-user --mount bash -c '
  set -e
  empty=$1
  shift
  for folder in /usr/share/hunspell /usr/share/myspell; do
    if [ -d "$folder" ]; then mount --bind "$empty" "$folder"; fi
  done
  exec "$@"' bash "$empty" "$@"
