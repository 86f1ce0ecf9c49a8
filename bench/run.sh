#!/usr/bin/env bash
# Speed benchmark: installs what it needs, builds kivprobe as scripts/run.sh does (Release) in
# its own build folder, builds the two speed sets outside the repository and times KIV beside
# mutool and pdftotext.
#
#   bash bench/run.sh [--runs=N] [--per-file] [--no-scale]
#
# KIV_BENCH_DIR: where the set is kept (default ~/.cache/kiv-bench);
# KIV_BENCH_BUILD: the release build folder (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

# the packages whose documentation is timed, and the tools that make and time the rest
packages=(mupdf-tools poppler-utils texlive-latex-base time
          libreoffice-writer-nogui groff texlive-binaries bash curl git-man tmux)
while IFS=$'\t' read -r _ source _; do
  case "$source" in deb:*) packages+=("${source#deb:}") ;; esac
done < <(grep -v '^#' bench/speedset.tsv)
missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

build=${KIV_BENCH_BUILD:-build-bench}
jobs=$(nproc 2>/dev/null || echo 2)
# the build a user gets: scripts/run.sh's configuration
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target kivprobe >/dev/null

dir=${KIV_BENCH_DIR:-$HOME/.cache/kiv-bench}
mkdir -p "$dir"
/usr/bin/python3 bench/make_set.py "$dir"
exec /usr/bin/python3 bench/speed.py "$build/tools/kivprobe" "$dir" "$@"
