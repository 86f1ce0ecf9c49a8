#!/usr/bin/env bash
# A quick check of the benchmark's scripts (the benchmark itself is too slow for the tests): the
# shell syntax, the manifest, one timing round over a one-file set that must give a row per
# tool and KIV's text, and a round with a probe that prints nothing and exits 0, which must fail.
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
if [ ! -s "$tmp/kiv-text/sample.txt" ]; then
  echo "KIV's text was not kept" >&2
  exit 1
fi

# a probe that exits 0 without a word is no result
printf '#!/bin/sh\nexit 0\n' > "$tmp/silent_probe"
chmod +x "$tmp/silent_probe"
if silent=$(/usr/bin/python3 "$here/speed.py" "$tmp/silent_probe" "$tmp" --runs=1 --no-scale); then
  echo "$silent"
  echo "a probe that prints nothing passed the benchmark" >&2
  exit 1
fi
if ! grep -q "^TEXT sample.pdf: KIV's words agree 0.000" <<<"$silent"; then
  echo "$silent"
  echo "the silent probe's file is not named" >&2
  exit 1
fi
echo "a silent probe fails the benchmark, as it should"
