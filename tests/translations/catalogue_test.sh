#!/usr/bin/env bash
# Every text the shell marks for translation has a translation in each
# catalogue: the template is made again from the sources (the file list and
# keywords of po/CMakeLists.txt), merged into each language's catalogue, and
# any text left untranslated or fuzzy (a changed English text whose old
# translation no longer fits) fails the test, named with its language.
#
#   catalogue_test.sh <po folder> <msgmerge> <msgfmt> <msgattrib> <xgettext command...>
set -euo pipefail
po_dir=$1 msgmerge=$2 msgfmt=$3 msgattrib=$4
shift 4

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-catalogues-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A source file with a translatable text must be in po/POTFILES, or its texts
# would never reach the catalogues.
src_root=$(cd "$po_dir/.." && pwd)
unlisted=$(cd "$src_root" && grep -rlE '(^|[^A-Za-z0-9_])(N?C?_|g_dngettext)\(' src --include='*.cpp' |
  sort | comm -23 - <(grep -v '^#' "$po_dir/POTFILES" | sort) || true)
if [ -n "$unlisted" ]; then
  echo "catalogue test: these files have translatable texts but are not in po/POTFILES:" >&2
  echo "$unlisted" >&2
  exit 1
fi

# The xgettext command reads POTFILES relative to the po folder.
(cd "$po_dir" && "$@" --output="$work/template.pot")
count=$(grep -c '^msgid ' "$work/template.pot" || true)
if [ "$count" -lt 2 ]; then
  echo "catalogue test: the template made from the sources has no texts" >&2
  exit 1
fi

status=0
for lang in $(grep -v '^#' "$po_dir/LINGUAS"); do
  "$msgmerge" --quiet "$po_dir/$lang.po" "$work/template.pot" -o "$work/$lang.po"
  "$msgfmt" --check -o /dev/null "$work/$lang.po"
  missing=$("$msgattrib" --untranslated --no-obsolete --no-wrap "$work/$lang.po" |
    grep '^msgid "..*"' || true)
  fuzzy=$("$msgattrib" --only-fuzzy --no-obsolete --no-wrap "$work/$lang.po" |
    grep '^msgid "..*"' || true)
  if [ -n "$missing" ]; then
    echo "catalogue test: po/$lang.po has no translation for:" >&2
    echo "$missing" >&2
    status=1
  fi
  if [ -n "$fuzzy" ]; then
    echo "catalogue test: po/$lang.po has only a fuzzy (outdated) translation for:" >&2
    echo "$fuzzy" >&2
    status=1
  fi
  [ -z "$missing$fuzzy" ] && echo "po/$lang.po: every one of the shell's texts is translated"
done
exit $status
