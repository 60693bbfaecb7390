#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a given
# time from its committed seed corpus (fuzz/corpus/<target>/), copied into a
# temporary working corpus so the committed one is never changed. Prints, per
# target, the executions and whether it found anything.
#
#   fuzz/run.sh [options] [TARGET...]      (default: every fuzz/fuzz_*.cpp)
#     -t SECONDS   time per target (default 60)
#     -j JOBS      libFuzzer -jobs: fuzzing runs per target, each of the time
#                  given (default 1: one process, no jobs mode)
#     -w WORKERS   libFuzzer -workers: of those, how many at once (default: JOBS)
#     -p N         targets run at once (default 1); N x WORKERS processes in all
#     -b DIR       build folder (default build-fuzz beside fuzz/)
#     -n           no build: use the fuzzers already in DIR/fuzz
#     -k           keep every working folder (those with findings or slow
#                  inputs are always kept)
#     -- ARGS      more libFuzzer arguments for every target
#
# Exit status 0 when nothing was found, 1 when a target found something (its
# inputs are in the working folder named), 2 for a usage or build error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=60 jobs=1 workers="" parallel=1 build="$root/build-fuzz" nobuild="" keep=""
extra=()
usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
while [ $# -gt 0 ]; do
  case $1 in
    -t) seconds=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    -w) workers=$2; shift 2 ;;
    -p) parallel=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    -n) nobuild=1; shift ;;
    -k) keep=1; shift ;;
    -h|--help) usage 0 ;;
    --) shift; extra=("$@"); break ;;
    -*) echo "run.sh: unknown option $1" >&2; usage 2 ;;
    *) break ;;
  esac
done
targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
if [ "${1:-}" = "--" ]; then shift; extra=("$@"); fi
[ -n "$workers" ] || workers=$jobs
for n in "$seconds" "$jobs" "$workers" "$parallel"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: not a positive number: $n" >&2; exit 2; }
done
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$here"/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
for t in "${targets[@]}"; do
  [ -f "$here/$t.cpp" ] || { echo "run.sh: no target $t" >&2; exit 2; }
done

if [ -z "$nobuild" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DLUMIDOR_FUZZ=ON -DLUMIDOR_BENCH=OFF >/dev/null ||
      { echo "run.sh: configuring $build failed (clang and libclang-rt-dev installed?)" >&2; exit 2; }
  fi
  cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-6}" --target "${targets[@]}" >"$build/fuzz-build.log" 2>&1 ||
    { tail -30 "$build/fuzz-build.log" >&2; echo "run.sh: build failed ($build/fuzz-build.log)" >&2; exit 2; }
fi

# A UBSan report stops the input as a crash would, so that it is kept.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
work=$(mktemp -d "${TMPDIR:-/tmp}/lumidor-fuzz-XXXXXX")

run_one() {  # run_one TARGET: fuzzes it and writes its summary line to $work/TARGET/summary
  local t=$1 dir=$work/$1 bin=$build/fuzz/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  if [ -d "$here/corpus/$t" ]; then cp "$here/corpus/$t"/* "$dir/corpus/"; fi
  local seeds; seeds=$(find "$dir/corpus" -type f | wc -l)
  local rc=0 parallelism=()
  [ "$jobs" -eq 1 ] || parallelism=(-jobs="$jobs" -workers="$workers")
  (cd "$dir" && "$bin" -max_total_time="$seconds" -print_final_stats=1 -timeout=30 \
     -artifact_prefix="$dir/artifacts/" "${parallelism[@]}" ${extra[@]+"${extra[@]}"} corpus \
     >"$dir/fuzz.log" 2>&1) || rc=$?
  # One process writes fuzz.log; with -jobs each job writes fuzz-N.log, which
  # the parent's fuzz.log repeats.
  local logs=("$dir/fuzz.log")
  [ "$jobs" -eq 1 ] || logs=("$dir"/fuzz-*.log)
  local execs; execs=$(cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' |
                       awk '{s += $1} END {print s + 0}')
  # libFuzzer keeps inputs slower than -report_slow_units (10 s) as slow-unit-*:
  # worth a look, but not a failure; crashes, leaks, time-outs (30 s) and
  # out-of-memory inputs are.
  local found; found=$(find "$dir/artifacts" -type f ! -name 'slow-unit-*' | wc -l)
  local slow; slow=$(find "$dir/artifacts" -type f -name 'slow-unit-*' | wc -l)
  local after; after=$(find "$dir/corpus" -type f | wc -l)
  local verdict="nothing found"
  [ "$slow" -eq 0 ] || { verdict="nothing found, $slow slow input(s) kept in $dir/artifacts"; : > "$dir/slow"; }
  if [ "$found" -gt 0 ]; then
    verdict="FOUND $found input(s): $(find "$dir/artifacts" -type f ! -name 'slow-unit-*' -printf '%f ')"
  elif [ "$rc" -ne 0 ]; then
    verdict="FAILED (exit $rc, see $dir/fuzz.log)"
    found=1
  fi
  printf '%-24s %12s executions in %ss, corpus %s -> %s, %s\n' "$t" "$execs" "$seconds" "$seeds" "$after" \
    "$verdict" > "$dir/summary"
  [ "$found" -eq 0 ] || echo "$dir" > "$dir/found"
}

echo "fuzzing ${#targets[@]} target(s) for ${seconds}s each, $parallel at once, jobs $jobs, workers $workers ($work)"
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

status=0
for t in "${targets[@]}"; do
  cat "$work/$t/summary"
  if [ -f "$work/$t/found" ]; then
    status=1
    echo "  inputs and logs kept in $work/$t"
  fi
done
for t in "${targets[@]}"; do [ ! -f "$work/$t/slow" ] || keep=1; done
if [ "$status" -eq 0 ] && [ -z "$keep" ]; then rm -rf "$work"; else echo "working folders: $work"; fi
exit "$status"
