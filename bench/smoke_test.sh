#!/usr/bin/env bash
# A quick check of the benchmark's scripts (the benchmark itself is too slow for the tests): the
# shell syntax, the manifest, and one timing round over a one-file set that must give a row per
# tool.
#   bash bench/smoke_test.sh KIVPROBE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kiv=$1

bash -n "$here/run.sh"
/usr/bin/python3 "$here/make_set.py" --check-manifest

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/set"
cp "$here/../tests/fixtures/sample.pdf" "$tmp/set/"
out=$(/usr/bin/python3 "$here/speed.py" "$kiv" "$tmp" --runs=1 --no-scale)
echo "$out"
for tool in KIV mutool pdftotext; do
  if ! grep -Eq "^\| $tool \| [0-9]+ \| [0-9.]+ \| [0-9]+ \| [0-9.]+ \| [0-9.]+ \| 0 \|$" <<<"$out"; then
    echo "no clean row for $tool" >&2
    exit 1
  fi
done
