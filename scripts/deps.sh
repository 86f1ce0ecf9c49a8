#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the data generators need, when missing.
# Runs apt-get update once, and only when something has to be installed. Prints on standard
# error only.
set -euo pipefail
# Everything it and the package manager say goes to standard error: the callers' standard output
# (scripts/run.sh FILE > out.txt) carries only their own results.
exec 1>&2

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libicu-dev libexpat1-dev zlib1g-dev libjpeg-dev libtiff-dev libtiff-tools libssl-dev
  python3 python3-fonttools python3-pypdf python3-pil
  qpdf poppler-utils poppler-data fonts-urw-base35 mupdf-tools groff texlive-latex-base
  libfontconfig-dev fontconfig fonts-dejavu fonts-liberation fonts-noto-cjk
  locales time clang-format
  libxml2-utils
  libwxgtk3.2-dev libgtk-3-dev libqpdf-dev libpoppler-glib-dev xvfb xauth openbox xdotool xclip x11-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A decimal-comma locale, so the test that formats numbers under one runs instead of skipping.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "deps: generating the de_DE.UTF-8 locale"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
