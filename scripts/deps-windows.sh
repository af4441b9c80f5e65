#!/usr/bin/env bash
# Installs what the Windows edition needs on Debian 12, as root: the i686 mingw-w64
# cross compilers (posix threads, so std::mutex exists), 32-bit wine to run the
# .exe files, Xvfb plus a screenshot tool, NSIS for the installer, GoogleTest
# sources, CMake and Ninja. Safe to run again: installs only what is missing.
set -euo pipefail
packages=(
  cmake ninja-build
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix   # i686-w64-mingw32-g++-posix
  binutils-mingw-w64-i686 mingw-w64-i686-dev          # windres, ld, Win32 headers/import libs
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
                                                      # x64 build of the same sources: runs where 32-bit code cannot
  googletest                                          # /usr/src/googletest, cross-built by cmake/CrossGTest.cmake
  wine wine64 fonts-wine                              # runs the x64 .exe files (wine's own fonts: Marlett, Tahoma, ...)
  wine32:i386                                         # runs the 32-bit .exe files, on kernels that can run i386 code
  libxrender1 libxcursor1 libxi6 libxrandr2 libxinerama1 libxcomposite1 libxfixes3
  libxrender1:i386 libxcursor1:i386 libxi6:i386 libxrandr2:i386 libxinerama1:i386
  libxcomposite1:i386 libxfixes3:i386                 # winex11 loads these at run time (only recommended by libwine)
  fonts-liberation                                    # Arial/Times/Courier stand-ins wine maps to
  xvfb imagemagick                                    # headless X, `import -window root` to PNG
  nsis                                                # makensis
  iproute2 util-linux                                 # network namespaces for the Winsock tests
)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
