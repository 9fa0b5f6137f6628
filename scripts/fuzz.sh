#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 into the sanitizer tree build-asan/ (or
# $VANTOLI_FUZZ_BUILD_DIR), the tree whose tests scripts/test.sh runs under AddressSanitizer,
# and runs each for SECONDS (default 30) on its seed corpus in tests/fuzz/corpus.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET]...
#
# Without TARGET every target runs. New inputs go to the build tree, never to the
# repository's corpus; a crashing input is written to build-asan/findings/TARGET/.
# With VANTOLI_FUZZ_SEED set, libFuzzer starts from that seed (the run still depends on
# how many inputs fit in the time). Exits non-zero when any target found something.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

seconds=${1:-30}
if [ "$#" -gt 0 ]; then shift; fi
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(fuzz_nam_file fuzz_plugin_state fuzz_chain_description fuzz_page_event)
fi
fuzz_dir=${VANTOLI_FUZZ_BUILD_DIR:-${build_dir%/}-asan}

# Longest input each target gets: a few times its largest seed.
max_len() {
  case $1 in
    fuzz_nam_file) echo 262144 ;;
    fuzz_plugin_state) echo 65536 ;;
    fuzz_chain_description) echo 16384 ;;
    fuzz_page_event) echo 16384 ;;
    fuzz_t3k_answer) echo 16384 ;;
    fuzz_t3k_files) echo 16384 ;;
    fuzz_legal_path) echo 1024 ;;
    fuzz_ir_file) echo 65536 ;;
    *) echo "fuzz: no target $1" >&2; exit 2 ;;
  esac
}
for t in "${targets[@]}"; do max_len "$t" >/dev/null; done

echo "== fuzz: build"
# shellcheck disable=SC2046 # the generator's two words
cmake -S . -B "$fuzz_dir" $(generator_args "$fuzz_dir") -DCMAKE_BUILD_TYPE=Release \
  "${sanitizer_configure_args[@]}" "${compiler_launcher[@]}" >/dev/null
cmake --build "$fuzz_dir" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# run_target TARGET: one target for SECONDS on its corpus; its log is $fuzz_dir/TARGET.log.
run_target() {
  local t=$1 work findings extra=()
  work=$fuzz_dir/corpus/$t
  findings=$fuzz_dir/findings/$t
  mkdir -p "$work" "$findings"
  if [ "$t" = fuzz_nam_file ]; then extra=(-dict=tests/fuzz/nam.dict); fi
  if [ -n "${VANTOLI_FUZZ_SEED:-}" ]; then extra+=(-seed="$VANTOLI_FUZZ_SEED"); fi
  "$fuzz_dir/tests/fuzz/$t" "$work" "tests/fuzz/corpus/$t" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -max_len="$(max_len "$t")" -timeout=60 \
    -artifact_prefix="$findings/" -print_final_stats=1 "${extra[@]}" >"$fuzz_dir/$t.log" 2>&1
}

# Each target is one process on one core: as many run at once as there are cores, each
# still for its full SECONDS. Their reports follow in the order given.
jobs_at_once=$(nproc)
declare -A running=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do wait -n || true; done
  echo "== fuzz: $t for ${seconds}s"
  run_target "$t" &
  running[$t]=$!
done
status=0
for t in "${targets[@]}"; do
  if ! wait "${running[$t]}"; then
    echo "fuzz: $t found something; the input is in $fuzz_dir/findings/$t/" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$fuzz_dir/$t.log" | head -5 >&2 || true
    status=1
  fi
  echo "== fuzz: $t"
  grep -E '^(#[0-9]+ *DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$fuzz_dir/$t.log" || true
done
exit $status
