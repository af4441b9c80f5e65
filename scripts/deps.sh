#!/usr/bin/env bash
# Installs everything Tavrin needs to build, run and test on Debian 12, as root.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev   # Qt 6 Widgets, moc, uic
  libgtest-dev libgmock-dev libbenchmark-dev  # tests and benchmarks
  clang-14 libclang-rt-14-dev                 # libFuzzer and the sanitizers' runtimes for fuzz/
  netbase                                     # /etc/services ("who" 513/udp) and /etc/protocols
  iproute2 util-linux                         # network namespaces for the tests
  fonts-liberation                            # metric-compatible faces for the windows' fonts
  librsvg2-bin                                # the icon's PNG sizes, rendered from its SVG
  locales                                     # en_US.UTF-8, the 12-hour locale the views are tested under
  python3-jsonschema                          # Tavrin --json checked against its schema
  prometheus                                  # promtool checks Tavrin --metrics (its server is kept off)
  libsqlite3-dev nlohmann-json3-dev           # tavrin-web's session history and its JSON
  libpq-dev postgresql-15                     # tavrin-web's history in PostgreSQL, and a server for its tests
  libboost1.81-dev                            # tavrin-web's HTTP server: Boost.Beast over Asio, headers only
  chromium chromium-driver python3-selenium   # the office page tested in a headless browser
  faketime                                    # the soak: a month of an office on a clock 720 times faster
)
packages+=("$@")                              # whatever else the caller needs
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # The tests need promtool, not a Prometheus server scraping the machine:
  # no service the packages bring may start (policy-rc.d says "denied"), and
  # the server is kept from starting at boot too.
  policy=/usr/sbin/policy-rc.d
  ours=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    ours=1
  fi
  status=0
  apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  [ -z "$ours" ] || rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
  if printf '%s\n' "${missing[@]}" | grep -qx prometheus && [ -d /run/systemd/system ]; then
    systemctl disable prometheus.service >/dev/null 2>&1 || true
  fi
fi

# The tests render times under en_US.UTF-8 (a 12-hour clock) and fail
# without it: enable it in /etc/locale.gen, so a later locale-gen keeps it,
# and compile it unless it is there already.
if ! locale -a 2>/dev/null | grep -qxi 'en_US\.utf-\?8'; then
  sed -i 's/^# *\(en_US\.UTF-8 UTF-8\)$/\1/' /etc/locale.gen
  grep -qx 'en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen --keep-existing >/dev/null
fi
