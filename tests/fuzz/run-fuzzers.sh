#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its corpus.
#
#   tests/fuzz/run-fuzzers.sh [SECONDS [JOBS]]
#
#   SECONDS    how long each target runs (default 60)
#   JOBS       parallel fuzzing processes per target (default 1)
#   BUILD_DIR  build directory of the fuzz configuration (default build-fuzz)
#   WORK_DIR   working corpora, findings and logs (default $BUILD_DIR/fuzz-work)
#   RUNS       stop each target after this many inputs, with the fixed seed 1:
#              from an empty working corpus such a run tries the same inputs
#              on every machine, so a finding in CI is one a developer can
#              reproduce (SECONDS still bounds the run)
#   COVERAGE   1: afterwards, replay the working corpora in a build with
#              coverage mapping and report the line coverage of quarn/src
#
# Each target starts from the seeds built by code and the checked-in corpus
# of damaged inputs (tests/fuzz/corpus/<target>); the inputs it adds stay in
# the working corpus, so a later run goes on from there. A crash, leak, hang
# or finding leaves its input in WORK_DIR/artifacts/<target> and fails the
# run; replay one with the target and the file as its only argument.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-60}"
jobs="${2:-1}"
build="${BUILD_DIR:-$repo/build-fuzz}"
work="${WORK_DIR:-$build/fuzz-work}"
targets=(engine maint)

bash "$repo/scripts/setup-deps.sh"

configure_and_build() {  # build directory, extra flags
  CXX=clang++ cmake -S "$repo" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_FUZZ=ON \
        -DCMAKE_CXX_FLAGS="${2:-}" >/dev/null
  cmake --build "$1" -j "$(nproc)" --target quarn_engine_fuzz quarn_maint_fuzz quarn_fuzz_seeds >/dev/null
}

configure_and_build "$build"
rm -rf "$work/seeds"
"$build/tests/fuzz/quarn_fuzz_seeds" "$work/seeds"
# The targets write their database files under TMPDIR: memory when it can.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

status=0
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
  flags=(-max_total_time="$seconds" -max_len=65536 -print_final_stats=1
         -artifact_prefix="$work/artifacts/$target/")
  if [ "$jobs" -gt 1 ]; then flags+=(-fork="$jobs"); fi
  if [ -n "${RUNS:-}" ]; then flags+=(-runs="$RUNS" -seed=1); fi
  echo "== $target: ${seconds}s, $jobs job(s)"
  if ! "$build/tests/fuzz/quarn_${target}_fuzz" "${flags[@]}" "$work/corpus/$target" \
       "$work/seeds/$target" "$repo/tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    status=1
    grep -E "ERROR|finding|SUMMARY|runtime error" "$work/$target.log" | head -20 || true
    echo "== $target: FAILED; the input is in $work/artifacts/$target, the log in $work/$target.log"
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)|^#[0-9]+.*DONE" \
       "$work/$target.log" | tail -4 || true
done

if [ "${COVERAGE:-0}" = 1 ]; then
  coverage="$build-coverage"
  configure_and_build "$coverage" "-fprofile-instr-generate -fcoverage-mapping"
  for target in "${targets[@]}"; do
    rm -f "$work/$target".*.profraw
    LLVM_PROFILE_FILE="$work/$target.%p.profraw" "$coverage/tests/fuzz/quarn_${target}_fuzz" -runs=0 \
        "$work/corpus/$target" "$work/seeds/$target" "$repo/tests/fuzz/corpus/$target" >/dev/null 2>&1
    llvm-profdata merge -o "$work/$target.profdata" "$work/$target".*.profraw
    echo "== coverage of quarn/src by the $target corpus"
    llvm-cov report "$coverage/tests/fuzz/quarn_${target}_fuzz" -instr-profile="$work/$target.profdata" \
        "$repo/quarn/src" | tail -1
  done
fi
exit "$status"
