#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips those already present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev
  zlib1g-dev libzstd-dev liblzma-dev libdivsufsort-dev
  libmbedtls-dev
  # foreign archives, and the tools that make their test fixtures
  libarchive-dev
  zip unzip 7zip tar gzip bzip2 xz-utils zstd lzip cpio gcab genisoimage binutils python3
  # machine code of other architectures for the filter tests and benchmark
  libc6-arm64-cross libc6-armhf-cross libc6-riscv64-cross
  # a real .NET assembly (mscorlib) for the .NET filter tests
  libmono-corlib4.5-dll
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
