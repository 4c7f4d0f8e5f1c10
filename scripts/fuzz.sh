#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs each for a bounded time,
# starting from its committed seed corpus fuzz/corpus/NAME/ (never written to: new inputs go to
# build-fuzz/corpus/NAME/) and with the words of fuzz/NAME.dict where there is one. A crash, a sanitizer finding, a leak, a slow input or a failed property
# fails the target; the input that did it is kept as build-fuzz/artifacts/NAME-*.
#   fuzz.sh [NAME...]        every target that has a corpus folder when no NAME is given
# EC_FUZZ_SECONDS sets the time of each target (default 20). Targets run side by side, one per core.
# The last line is "N passed, N failed" over the targets; the exit code is non-zero if any failed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${EC_FUZZ_SECONDS:-20}
out=build-fuzz
if (($# > 0)); then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

cmake -S fuzz -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$out" -j"$(nproc)" >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log" >&2; exit 1; }

mkdir -p "$out/artifacts" "$out/logs"
run_target() {
  local name=$1 work=$out/corpus/$1 dict=()
  [[ -f fuzz/$1.dict ]] && dict=(-dict="fuzz/$1.dict")
  rm -rf "$work" "$out/logs/$name".* "$out/artifacts/$name"-*
  mkdir -p "$work"
  # -timeout: one input taking longer is a hang; the RSS bound keeps a runaway input from the machine.
  "$out/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" "${dict[@]}" "$work" "fuzz/corpus/$name" \
    >"$out/logs/$name.log" 2>&1
}

slots=$(nproc)
for name in "${targets[@]}"; do
  [[ -x $out/${name}_fuzzer && -d fuzz/corpus/$name ]] || { echo "fuzz: no target or corpus named $name" >&2; exit 1; }
  while (($(jobs -rp | wc -l) >= slots)); do wait -n || true; done
  (
    set +e
    run_target "$name"
    echo $? >"$out/logs/$name.rc"
  ) &
done
wait

passed=0 failed=0
for name in "${targets[@]}"; do
  rc=$(cat "$out/logs/$name.rc" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$name.log" | tail -n 1)
  if [[ $rc == 0 ]]; then
    passed=$((passed + 1))
    echo "fuzz $name: ok, ${runs:-?} inputs in ${seconds} s"
  else
    failed=$((failed + 1))
    echo "fuzz $name: FAILED (exit $rc); from $out/logs/$name.log:"
    { grep -E 'property does not hold|ERROR:|runtime error|SUMMARY|Test unit written|^0x' "$out/logs/$name.log" ||
        tail -n 20 "$out/logs/$name.log"; } | head -n 20 | sed 's/^/    /'
  fi
done
echo "$passed passed, $failed failed"
((failed == 0))
