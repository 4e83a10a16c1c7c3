#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ and runs
# each for the given number of seconds on its seed corpus. Any finding (a
# crash, a sanitizer report, a failed check, a leak, an input that takes
# longer than 10 s) fails the run; its input is kept in build-fuzz/findings/.
#   bash fuzz/run.sh [seconds] [target...]    default: 30 s, every target
# New inputs found on the way go to a scratch folder, never into fuzz/corpus/.
# FUZZ_BUILD_JOBS sets the build's parallelism (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(body_reader query_reader engineio_packet http_request)

if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh needs clang and libFuzzer: run scripts/install-deps.sh first" >&2
  exit 2
fi
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
# Assertions stay on (no NDEBUG): a broken assumption is a finding too.
options=(-DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
         "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g")
if command -v ccache >/dev/null; then options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build_dir" "${options[@]}" >/dev/null
cmake --build "$build_dir" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

findings=$build_dir/findings
mkdir -p "$findings"
scratch=$(mktemp -d /tmp/tolvane-fuzz-corpus.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=()
for target in "${targets[@]}"; do
  echo "== fuzz_$target for ${seconds} s"
  mkdir -p "$scratch/$target"
  dict=()
  [ -f "fuzz/dict/$target.dict" ] && dict=(-dict="fuzz/dict/$target.dict")
  if ! "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "${dict[@]}" "$scratch/$target" "fuzz/corpus/$target" \
      >"$scratch/$target.log" 2>&1; then
    failed+=("$target")
    cat "$scratch/$target.log"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' "$scratch/$target.log" || true
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]} (inputs in $findings/)" >&2
  exit 1
fi
echo "Fuzzing: no findings"
