#!/usr/bin/env bash
# A quick check of the benchmark's scripts (the benchmark itself is too slow for the tests): the
# shell syntax, the manifests, the verdicts on made-up figures, one timing round over two
# one-file sets that must give a row per tool, a goal line and KIV's text for each set, a round
# with a probe that prints nothing and exits 0, and one with a probe whose second run gives
# another text: both must fail; and a first set whose generator is not installed and whose
# package is missing, which must report both and still make the file it can.
#   bash bench/smoke_test.sh KIVPROBE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kiv=$1

bash -n "$here/run.sh"
/usr/bin/python3 "$here/make_set.py" --check-manifest
/usr/bin/python3 "$here/test_speed.py"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/set" "$tmp/set2"
cp "$here/../tests/fixtures/sample.pdf" "$tmp/set/"
# the second set: a short file from the benchmark's own writer
BENCH_DIR=$here /usr/bin/python3 -c '
import os, sys
sys.path.insert(0, os.environ["BENCH_DIR"])
import make_set
make_set.python_pdf("/usr/share/common-licenses/GPL-2", sys.argv[1], reps=1)
' "$tmp/set2/written.pdf"
# the first set where a generator is not installed and a package is missing: both are reported
# and counted, and the file that can be had is still made
mkdir "$tmp/partial" "$tmp/bin"
ln -s "$(command -v pdfinfo)" "$tmp/bin/pdfinfo"
if ! PATH=$tmp/bin BENCH_DIR=$here /usr/bin/python3 -c '
import os, sys
sys.path.insert(0, os.environ["BENCH_DIR"])
import make_set
rows = [{"name": "writer", "source": "gen:soffice", "path": "/usr/share/common-licenses/GPL-2",
         "pages": 0, "producer": "LibreOffice"},
        {"name": "gone", "source": "deb:no-such-doc", "path": "/nonexistent/gone.pdf",
         "pages": 0, "producer": "pdfTeX"},
        {"name": "linked", "source": "deb:kiv", "path": sys.argv[2], "pages": 1,
         "producer": "KIV"}]
failed = make_set.make_first_set(rows, sys.argv[1])
made = sorted(os.listdir(sys.argv[1]))
if failed != 2 or made != ["linked.pdf"]:
    sys.exit("make_first_set: %d failed, made %s (expected 2 failed, linked.pdf made)" % (failed, made))
' "$tmp/partial" "$here/../tests/fixtures/sample.pdf" 2> "$tmp/partial.err"; then
  cat "$tmp/partial.err" >&2
  exit 1
fi
for want in "cannot make $tmp/partial/writer.pdf" "missing /nonexistent/gone.pdf (package no-such-doc)"; do
  if ! grep -qF "$want" "$tmp/partial.err"; then
    cat "$tmp/partial.err"
    echo "make_set did not report: $want" >&2
    exit 1
  fi
done
rm -r "$tmp/partial" "$tmp/bin"

out=$(/usr/bin/python3 "$here/speed.py" "$kiv" "$tmp" --runs=2 --no-scale)
echo "$out"
for set in set set2; do
  block=$(sed -n "/^Set $set\$/,/^KIV's words/p" <<<"$out")
  for tool in KIV mutool pdftotext; do
    if ! grep -Eq "^\| $tool \| [0-9]+ \| [0-9.]+ \| [0-9]+ \| [0-9.]+ \| [0-9.]+ \| 0 \|$" <<<"$block"; then
      echo "no clean row for $tool in $set" >&2
      exit 1
    fi
  done
  if ! grep -Eq "^goal (met|NOT met): KIV [0-9.]+ times mutool's pages/s" <<<"$block"; then
    echo "no goal line for $set" >&2
    exit 1
  fi
done
if [ ! -s "$tmp/kiv-text/sample.txt" ] || [ ! -s "$tmp/kiv-text-set2/written.txt" ]; then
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

# a probe that gives its text once and then something else is timing other work
rm -rf "$tmp/set2"
cat > "$tmp/fickle_probe" <<FICKLE
#!/bin/sh
if [ -e "$tmp/ran" ]; then "$kiv" "\$@"; echo extra; else touch "$tmp/ran"; exec "$kiv" "\$@"; fi
FICKLE
chmod +x "$tmp/fickle_probe"
if fickle=$(/usr/bin/python3 "$here/speed.py" "$tmp/fickle_probe" "$tmp" --runs=2 --no-scale); then
  echo "$fickle"
  echo "a probe whose runs differ passed the benchmark" >&2
  exit 1
fi
if ! grep -q "^OUTPUT KIV: 1 runs differ from the first run's (sample.pdf)" <<<"$fickle"; then
  echo "$fickle"
  echo "the differing run is not named" >&2
  exit 1
fi
echo "a probe whose runs differ fails the benchmark, as it should"
