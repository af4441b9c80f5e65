#!/usr/bin/env bash
# Installs what the Windows edition needs on Debian 12, as root: the i686 and
# x86_64 mingw-w64 cross compilers (posix threads, so std::mutex exists), 64-bit
# wine to run the x86_64 build's .exe files, Xvfb plus a screenshot tool, NSIS
# for the installer, GoogleTest sources, CMake and Ninja. Safe to run again:
# installs only what is missing.
#
# No wine32: the machines this runs on cannot execute 32-bit code, and with
# wine32 installed /usr/bin/wine picks its 32-bit loader for every .exe and
# fails with "Exec format error". The shipped i686 build is compiled and
# linked here; its sources are tested in the x86_64 build under wine64.
set -euo pipefail
packages=(
  cmake ninja-build
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix   # i686-w64-mingw32-g++-posix
  binutils-mingw-w64-i686 mingw-w64-i686-dev          # windres, ld, Win32 headers/import libs
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
                                                      # x64 build of the same sources: runs where 32-bit code cannot
  googletest                                          # /usr/src/googletest, cross-built by cmake/CrossGTest.cmake
  wine wine64 fonts-wine                              # runs the x64 .exe files (wine's own fonts: Marlett, Tahoma, ...)
  libxrender1 libxcursor1 libxi6 libxrandr2 libxinerama1 libxcomposite1 libxfixes3
                                                      # winex11 loads these at run time (only recommended by libwine)
  fonts-liberation                                    # Arial/Times/Courier stand-ins wine maps to
  xvfb imagemagick                                    # headless X, `import -window root` to PNG
  nsis                                                # makensis
  iproute2 util-linux                                 # network namespaces for the Winsock tests
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
