#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, only
# what is missing.
set -euo pipefail
packages=(cmake make g++ gcc googletest libgtest-dev libbenchmark-dev
          g++-powerpc-linux-gnu binutils-powerpc-linux-gnu qemu-user
          libpng-dev zlib1g-dev pngcheck clang-14 libclang-rt-14-dev libstb-dev python3 python3-pil imagemagick
          jlha-utils lhasa)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
