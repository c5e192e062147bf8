#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine:
#   scripts/setup.sh command   what the native command needs to build (compiler, CMake, libpng, zlib)
#   scripts/setup.sh           everything the tests, benchmarks and the package need besides
set -euo pipefail
command_packages=(cmake make g++ gcc libpng-dev zlib1g-dev)
test_packages=(googletest libgtest-dev libbenchmark-dev
               g++-powerpc-linux-gnu binutils-powerpc-linux-gnu qemu-user
               pngcheck clang-14 libclang-rt-14-dev libstb-dev python3 python3-pil imagemagick
               jlha-utils lhasa man-db groff-base
               pkg-config libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin libsimde-dev)
case "${1:-all}" in
  command) packages=("${command_packages[@]}") ;;
  all) packages=("${command_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [command]" >&2; exit 2 ;;
esac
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
