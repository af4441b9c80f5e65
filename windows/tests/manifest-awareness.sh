#!/usr/bin/env bash
# The DPI awareness that each program's embedded manifest declares, as the
# bytes of the .exe hold it: wine reads none of it, and Windows takes the
# first value of the list that it knows.
#
#   manifest-awareness.sh EXE...
set -euo pipefail
expected='<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>'
failures=0
for exe; do
  got=$(grep -a -o '<dpiAwareness[^<]*</dpiAwareness>' "$exe" || true)
  if [ "$got" = "$expected" ]; then
    echo "ok   $(basename "$exe"): $got"
  else
    echo "FAIL: $(basename "$exe"): expected $expected, got '$got'"
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ]
