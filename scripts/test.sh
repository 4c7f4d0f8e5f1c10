#!/usr/bin/env bash
# The test command: installs what is missing, builds (warnings as errors) into build/ and, with AddressSanitizer and
# UndefinedBehaviorSanitizer, into build-asan/, starts a throwaway MariaDB server and runs the whole
# suite against it in each tree; then runs the fuzz targets for a bounded time (scripts/fuzz.sh).
# The last line, "N passed, N failed", counts all the runs; the exit code is non-zero if anything failed.
# The server is stopped whatever happens.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

work=$(mktemp -d "${TMPDIR:-/tmp}/ec-test.XXXXXX")
# Quiet on purpose: the summary must stay the last line printed.
trap 'bash scripts/mariadb.sh stop "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Qt wants a runtime directory of the user's own (the build lists the Qt tests by running them);
# a root shell or CI often has none.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  mkdir -m 700 "$work/xdg"
  export XDG_RUNTIME_DIR=$work/xdg
fi
export QT_QPA_PLATFORM=offscreen

bash scripts/setup.sh

# A sanitizer finding ends the process with its own exit code, so that a program expected to exit
# with 1 cannot pass with one. Leaks are reported, except the system libraries' own (lsan.supp).
sanitizer_env=(
  ASAN_OPTIONS=detect_leaks=1:exitcode=86:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86
  "LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEC_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEC_SANITIZE=address,undefined -DEC_BUILD_BENCH=OFF -DEC_WERROR=ON >/dev/null
env "${sanitizer_env[@]}" cmake --build build-asan -j"$(nproc)"

# Packet drops that a killed test run left behind would cut whichever test of this run gets the port.
bash tests/support/lift_stale_drops.sh

bash scripts/mariadb.sh start "$work/server"
# shellcheck disable=SC1091
source "$work/server/server.env"

passed=0 failed=0
# Adds a run's counts from its log: ctest's summary, or "N passed, N failed"; a run that failed
# without saying so counts as one failure.
count() {
  local log=$1 rc=$2 p=0 f=0 line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$|^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    f=${BASH_REMATCH[1]} p=$((BASH_REMATCH[2] - BASH_REMATCH[1]))
  elif [[ $line =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    p=${BASH_REMATCH[1]} f=${BASH_REMATCH[2]}
  fi
  ((rc == 0 || f > 0)) || f=1
  passed=$((passed + p)) failed=$((failed + f))
}

set +e
echo "== the suite (build/)"
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600 -LE slow 2>&1 | tee "$work/plain.log"
count "$work/plain.log" "${PIPESTATUS[0]}"
# The tests that wait on the network's own timeouts spend their time asleep, not on a core: many at once.
echo "== the tests that wait on network timeouts (build/)"
ctest --test-dir build --output-on-failure -j8 --timeout 600 -L slow 2>&1 | tee "$work/slow.log"
count "$work/slow.log" "${PIPESTATUS[0]}"
echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"
# The tests that only wait on the network's own timeouts run once, in the plain tree.
env "${sanitizer_env[@]}" ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 600 -LE slow 2>&1 |
  tee "$work/asan.log"
count "$work/asan.log" "${PIPESTATUS[0]}"
echo "== fuzz targets (build-fuzz/)"
bash scripts/fuzz.sh 2>&1 | tee "$work/fuzz.log"
count "$work/fuzz.log" "${PIPESTATUS[0]}"
set -e

echo "$passed passed, $failed failed"
((failed == 0))
