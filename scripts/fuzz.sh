#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) in
# BUILD_DIR and runs each one for SECONDS from its seed corpus, one target at a time. A target
# that crashes, hangs, leaks or hits undefined behaviour fails the run; the input that did it is
# kept in BUILD_DIR/fuzz/findings/. Inputs that reached new code go to BUILD_DIR/fuzz/corpus/ and
# are fuzzed from again by the next run.
#
#   scripts/fuzz.sh [BUILD_DIR [SECONDS [TARGET...]]]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-fuzz}
seconds=${2:-30}
shift $(( $# > 2 ? 2 : $# ))
jobs=${JOBS:-$(nproc)}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (scripts/setup-deps.sh installs it)" >&2
  exit 1
fi

cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAVRION_FUZZ=ON -DKAVRION_SANITIZE=address,undefined -DKAVRION_WERROR="${WERROR:-OFF}" >/dev/null
# On a machine whose builds take turns, BUILD_LOCK names the lock file the build waits for.
${BUILD_LOCK:+flock "$BUILD_LOCK"} cmake --build "$build_dir" -j "$jobs"

fuzz_dir=$(cd "$build_dir/fuzz" && pwd)
if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets <"$fuzz_dir/targets.txt"; fi

failed=()
for target in "${targets[@]}"; do
  corpus="$fuzz_dir/corpus/$target"
  seeds="$fuzz_dir/seeds/$target"
  logs="$fuzz_dir/logs/$target"
  mkdir -p "$corpus" "$seeds" "$logs" "$fuzz_dir/findings"
  echo "=== fuzz-$target for ${seconds}s ==="
  # One worker: the machine is shared. libFuzzer writes the worker's output to fuzz-0.log.
  status=0
  (cd "$logs" && rm -f fuzz-0.log &&
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1 ${UBSAN_OPTIONS:-}" \
      "$fuzz_dir/../bin/fuzz-$target" -jobs=1 -workers=1 -max_total_time="$seconds" -timeout=30 \
      -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$fuzz_dir/findings/$target-" \
      "$corpus" "$seeds" >/dev/null 2>&1) || status=$?
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|==[0-9]+==ERROR|SUMMARY)' \
    "$logs/fuzz-0.log" || true
  if [ "$status" -ne 0 ] || grep -qE '^==[0-9]+==ERROR|deadly signal|runtime error' "$logs/fuzz-0.log"; then
    echo "fuzz-$target FAILED; log: $logs/fuzz-0.log" >&2
    tail -n 60 "$logs/fuzz-0.log" >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failing targets: ${failed[*]}" >&2
  exit 1
fi
