#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips those already present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  # the windowed program: SDL2, Dear ImGui (with its SDL2 and OpenGL3 back ends) and its fonts
  libsdl2-dev libimgui-dev libstb-dev
  fonts-dejavu-core fonts-open-sans fonts-inconsolata
  # its tests: a private X server with software OpenGL, clicks and keys, screenshots
  xvfb xdotool imagemagick libgl1-mesa-dri dbus
  # its desktop entry and archive type are checked against the freedesktop rules
  desktop-file-utils shared-mime-info
  libgtest-dev
  zlib1g-dev libzstd-dev liblzma-dev libdivsufsort-dev
  libmbedtls-dev
  # foreign archives, and the tools that make their test fixtures
  libarchive-dev libbz2-dev
  zip unzip 7zip tar gzip bzip2 xz-utils zstd lzip cpio gcab genisoimage binutils python3
  # machine code of other architectures for the filter tests and benchmark
  libc6-arm64-cross libc6-armhf-cross libc6-riscv64-cross
  # a real .NET assembly (mscorlib) for the .NET filter tests
  libmono-corlib4.5-dll
  # 64-bit Windows DLLs and a compiler that makes more, for the x64 unwind-data filter tests
  g++-mingw-w64-x86-64-win32
  # makers of the files with compressed streams inside that the re-creation tests use
  zip unzip gzip pigz tar git python3 imagemagick ghostscript qpdf
  # other deflate encoders, cabinet and installer makers for the re-creation engine's tests
  libdeflate-tools gcab cabextract wixl
  # lossless JPEG recompression, and the makers of the JPEGs and workbooks its and the worksheet
  # filter's tests use
  libjxl-dev libjpeg-turbo-progs python3-openpyxl
  # real XML and JSON records for the mathcodec's text discovery tests
  iso-codes
  # real CSV exports for the mathcodec's table discovery tests
  ieee-data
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
