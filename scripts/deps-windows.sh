#!/usr/bin/env bash
# Installs what the Windows edition needs on Debian 12, as root: the i686 and
# x86_64 mingw-w64 cross compilers (posix threads, so std::mutex exists),
# wine for the shipped 32-bit programs (wine32) with the 64-bit wineserver and
# wine64 beside it, Xvfb plus a screenshot tool, NSIS for the installer, wixl
# and msitools for the Windows Installer package, GoogleTest sources, CMake
# and Ninja. Safe to run again: installs only what
# is missing.
#
# Where the kernel refuses 32-bit code (the hypervisor of these machines runs
# 64-bit user code only), every i386 ELF, wine's 32-bit loader among them,
# runs through QEMU's user-mode emulator, registered with binfmt_misc. It
# must be QEMU 9.1 or later: 7.2, bookworm's own, ignores MAP_FIXED_NOREPLACE
# and spends a minute of CPU on every wine process; bookworm-backports has a
# newer one.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt_install() {
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@"
}
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

packages=(
  cmake ninja-build
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix   # i686-w64-mingw32-g++-posix
  binutils-mingw-w64-i686 mingw-w64-i686-dev          # windres, windmc, ld, Win32 headers/import libs
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
                                                      # the x86_64 build, which keeps the code 64-bit clean
  googletest                                          # /usr/src/googletest, cross-built by cmake/CrossGTest.cmake
  nlohmann-json3-dev                                  # header-only JSON, copied into the cross build's tree
  wine wine32:i386 wine64 fonts-wine                  # wine32 runs the shipped programs; wine64 brings the
                                                      # 64-bit wineserver, which runs without the emulator
  libxrender1 libxcursor1 libxi6 libxrandr2 libxinerama1 libxcomposite1 libxfixes3
  libxrender1:i386 libxcursor1:i386 libxi6:i386 libxrandr2:i386 libxinerama1:i386
  libxcomposite1:i386 libxfixes3:i386
                                                      # winex11 loads these at run time (only recommended by libwine)
  fonts-liberation                                    # Arial/Times/Courier stand-ins wine maps to; the shipped Sans Narrow
  xvfb imagemagick                                    # headless X, `import -window root` to PNG
  nsis                                                # makensis
  wixl msitools                                       # the .msi: wixl compiles it, msibuild and
                                                      # msiinfo amend and read its tables
  iproute2 util-linux                                 # network namespaces for the Winsock tests
)

updated=
update_once() { [ -n "$updated" ] || { apt-get update -qq; updated=1; }; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  updated=
fi

# bookworm-backports from the Debian archive the machine's sources already
# name, so the mirror in use stays the one in use.
backports=/etc/apt/sources.list.d/tavrin-bookworm-backports.sources
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  uri= signedby=
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # The first stanza whose suites include plain "bookworm".
    read -r uri signedby < <(awk -v RS= '
      /(^|\n)Suites:[^\n]*[ \t]bookworm([ \t]|\n|$)/ {
        u = ""; s = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^URIs:/) { split(lines[i], w, /[ \t]+/); u = w[2] }
          if (lines[i] ~ /^Signed-By:/) { split(lines[i], w, /[ \t]+/); s = w[2] }
        }
        if (u != "") { print u, s; exit }
      }' "$f") || true
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $(i + 1) == "bookworm") { print $i; exit } }' \
          /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || { echo "deps-windows: no bookworm archive in apt's sources" >&2; exit 1; }
  {
    echo "Types: deb"
    echo "URIs: $uri"
    echo "Suites: bookworm-backports"
    echo "Components: main"
    [ -z "$signedby" ] || echo "Signed-By: $signedby"
  } >"$backports"
  updated=
fi

# QEMU's user-mode emulator, 9.1 or later, from backports.
qemu_new=
qemu_version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
if ! installed qemu-user || dpkg --compare-versions "${qemu_version#*:}" lt 9.1; then
  update_once
  apt_install -t bookworm-backports qemu-user
  qemu_new=1
fi

# i386 ELF through QEMU. With F the
# kernel opens the emulator once, at registration, and keeps that file: a
# newly installed QEMU needs registering again.
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
if [ -e "$binfmt/qemu-i386" ] && [ -n "$qemu_new" ]; then
  echo -1 >"$binfmt/qemu-i386"
fi
# Registered before wine32 is installed, and on machines that could run
# 32-bit code themselves too, so that the tests run the same way everywhere.
[ -e "$binfmt/qemu-i386" ] || grep -v '^#' /usr/share/qemu/binfmt.d/qemu-i386.conf >"$binfmt/register"
echo 1 >"$binfmt/qemu-i386"

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  update_once
  apt_install "${missing[@]}"
fi

/usr/lib/wine/wine --version >/dev/null
