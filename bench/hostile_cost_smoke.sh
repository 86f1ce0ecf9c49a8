#!/usr/bin/env bash
# A quick check of bench/hostile_cost.py (the full run is too slow for the tests, and its limits
# are the release build's): one fixture through every command without checking the limits, which
# must give a row per command and end well; then stand-in probes that must fail it, one killed
# by a signal on every run and one whose usage lists a file command the script does not run.
#   bash bench/hostile_cost_smoke.sh KIVPROBE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kiv=$1
bash -n "$here/hostile_cost.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

out=$(/usr/bin/python3 "$here/hostile_cost.py" "$kiv" --only xref_index_huge_object_number \
  --no-limits --markdown "$tmp/table.md")
echo "$out" | tail -4
rows=$(grep -c '^| xref_index_huge_object_number.pdf | .* | [0-9.]* | [0-9]* | \(result\|error\) | ok |$' <<<"$out" || true)
if [ "$rows" -lt 23 ]; then
  echo "$out"
  echo "only $rows clean rows for the fixture's 23 runs" >&2
  exit 1
fi
grep -q '^every run within the limits$' <<<"$out" || { echo "no verdict" >&2; exit 1; }
grep -q '^| xref_index_huge_object_number.pdf | [0-9.]* | ' "$tmp/table.md" || {
  cat "$tmp/table.md"; echo "no Markdown row" >&2; exit 1; }

# every run ends by a signal
printf '#!/bin/sh\n[ "$1" = --help ] && { echo "  md5 FILE"; exit 0; }\nkill -SEGV $$\n' >"$tmp/crashing"
# every run is clean, but a file command is left out
printf '#!/bin/sh\n[ "$1" = --help ] && { echo "  md5 FILE"; echo "  newcommand FILE"; }\nexit 0\n' >"$tmp/more"
chmod +x "$tmp/crashing" "$tmp/more"
for stand_in in crashing more; do
  if bad=$(/usr/bin/python3 "$here/hostile_cost.py" "$tmp/$stand_in" --only huge_object_number \
      --no-limits); then
    echo "$bad"
    echo "the $stand_in stand-in passed" >&2
    exit 1
  fi
  grep '^FAIL: ' <<<"$bad" | head -2
done
grep -q 'signal 11' <<<"$(/usr/bin/python3 "$here/hostile_cost.py" "$tmp/crashing" --only huge_object_number --no-limits || true)" || {
  echo "the signal is not named" >&2; exit 1; }
echo "the stand-ins fail the bench, as they should"
