#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the data generators need, when missing.
# Runs apt-get update once, and only when something has to be installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libicu-dev libexpat1-dev zlib1g-dev libjpeg-dev libtiff-dev libssl-dev
  python3 python3-fonttools
  qpdf poppler-utils poppler-data fonts-urw-base35 mupdf-tools
  libfontconfig-dev fontconfig fonts-dejavu fonts-liberation fonts-noto-cjk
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
