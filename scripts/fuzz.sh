#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (or $FUZZ_BUILD), then runs each
# for FUZZ_SECONDS (default 60; the time parser, whose inputs are short, 10 at
# most) from its seeds in fuzz/corpus/<name>/. Any
# crash, sanitizer report or broken property fails the script; the input that
# did it is left in build-fuzz/artifacts/. FUZZ_TARGETS="receiver viewer"
# picks targets by name; by default every target but those skipped below runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}

CXX=${FUZZ_CXX:-clang++-14} cmake -S "$root/fuzz" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j 2

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    name=${name#fuzz_}
    targets+=("$name")
  done
fi

# The time parser refuses anything past 64 characters, so its space is
# covered long before the others'.
target_seconds() {
  case $1 in
    historytime) echo $((seconds < 10 ? seconds : 10)) ;;
    *) echo "$seconds" ;;
  esac
}

mkdir -p "$dir/artifacts"
fuzz_one() {
  local name=$1 run
  run=$(target_seconds "$name")
  # New inputs go to the build's own corpus; the repository's seeds stay as they are.
  mkdir -p "$dir/corpus/$name"
  echo "fuzz_$name: ${run}s" >&2
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz_$name" -max_total_time="$run" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
      "$dir/corpus/$name" "$root/fuzz/corpus/$name"
}

# One target a core: each still runs for its whole time, the run waits less.
# Each target's output is kept apart and shown whole when it ends.
cores=$(nproc)
pids=() names=() failed=0
finish_one() {
  local i=$1
  if ! wait "${pids[$i]}"; then
    echo "fuzz_${names[$i]} failed:" >&2
    failed=1
  fi
  cat "$dir/fuzz_${names[$i]}.log" >&2
}
for name in "${targets[@]}"; do
  if [ "${#pids[@]}" -ge "$cores" ]; then
    finish_one 0
    pids=("${pids[@]:1}") names=("${names[@]:1}")
  fi
  fuzz_one "$name" >"$dir/fuzz_$name.log" 2>&1 &
  pids+=("$!") names+=("$name")
done
for i in "${!pids[@]}"; do
  finish_one "$i"
done
exit "$failed"
