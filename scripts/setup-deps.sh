#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with, only when some are missing.
# Silent when everything is present; runs `apt-get update` only when it has to install.
set -euo pipefail

packages=(
  g++
  make
  cmake
  pkg-config
  libgtest-dev
  libgmock-dev
  # The converter: FFmpeg 5.1 (libx264 comes with libavcodec) and, for test fixtures and the
  # benchmark's reference run, the ffmpeg program.
  libavformat-dev
  libavcodec-dev
  libavutil-dev
  libswscale-dev
  ffmpeg
  # vorlan-info --json
  nlohmann-json3-dev
  # Command lines of the tools, and their man pages made from --help
  libcli11-dev
  help2man
  # The dialog: Qt 6 Widgets, a font near the dialog's own, and an X server without a screen
  # (xvfb-run needs xauth) for the tests that look at a real window.
  qt6-base-dev
  fonts-dejavu-core
  xvfb
  xauth
  # The fuzz targets: libFuzzer comes with clang (-fsanitize=fuzzer).
  clang
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

echo "setup-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
