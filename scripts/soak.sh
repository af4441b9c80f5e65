#!/usr/bin/env bash
# A month of an office in an hour: real Tavrinds and scripted BSD peers on a
# link of network namespaces, one tavrin-web recording, all on one clock
# running SPEED times faster (libfaketime); at the end every recorded
# session is compared with what the script really did. As root.
#
#   scripts/soak.sh [--hosts=N] [--days=D] [--speed=X] [--seed=S] [--real=R]
#
# N hosts (default 20), R of them (default 4) the real Tavrind, the others
# BSD peers the driver speaks for; D days of office time (default 1, may be
# a fraction) at speed X (default 720: a day in two minutes). Exit status 0
# when every session the records could show is there once, with its reason,
# within one period. BUILD names the build directory (default build/);
# SOAK_KEEP=1 keeps the run's folder (logs, truth.json, recorded.json,
# sent.json, and arrivals.jsonl and stored.jsonl: every record found in the
# recorder's spool and each row as the recorder stored it, with when, to
# follow a session that went wrong); SOAK_DEBUG=1 logs each late event of the driver and, each
# office minute, the peers whose spool file at the recorder's host is
# older than two periods.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
hosts=20 days=1 speed=720 seed=1 real=4
for argument in "$@"; do
  case $argument in
    --hosts=*) hosts=${argument#*=} ;;
    --days=*) days=${argument#*=} ;;
    --speed=*) speed=${argument#*=} ;;
    --seed=*) seed=${argument#*=} ;;
    --real=*) real=${argument#*=} ;;
    *) echo "usage: soak.sh [--hosts=N] [--days=D] [--speed=X] [--seed=S] [--real=R]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "soak.sh: needs root for its network namespaces" >&2; exit 2; }
command -v faketime >/dev/null || { echo "soak.sh: faketime missing (scripts/deps.sh installs it)" >&2; exit 2; }
for program in "$build/unix/daemon/Tavrind" "$build/unix/web/tavrin-web"; do
  [ -x "$program" ] || { echo "soak.sh: $program not built (ninja -C $build Tavrind tavrin-web)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tavrin-soak.XXXXXX)
chmod 755 "$work"
cleanup() { [ "${SOAK_KEEP:-0}" = 1 ] && echo "soak: kept $work" || rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/db"
cc -O2 -Wall -Wextra -Werror -shared -fPIC -o "$work/soakclock.so" "$root/tests/soak/soakclock.c" -ldl

# Every mount of the run (the database's small tmpfs, each host's /run, the
# namespaces' files) lives in a mount namespace of its own and goes with it.
# FAKETIME_DONT_RESET: every process started during the run shares the
# driver's clock instead of starting its own at the given time.
unshare --mount --propagation private env TZ=UTC FAKETIME_DONT_RESET=1 \
  WORK="$work" SPEED="$speed" bash -c '
  mount -t tmpfs -o size=64m,mode=755 soak-db "$WORK/db"
  exec faketime -f "@2026-03-01 22:00:00 x$SPEED" /usr/bin/python3 "$@"' soak \
  "$root/tests/soak/soak.py" --hosts="$hosts" --days="$days" --seed="$seed" --real="$real" \
  --work="$work" --tavrind="$build/unix/daemon/Tavrind" --web="$build/unix/web/tavrin-web" \
  --clock-library="$work/soakclock.so"
