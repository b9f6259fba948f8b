#!/usr/bin/env bash
# Builds and runs the whole test suite: the plain build with every test, the same tests but the
# real browsers' cases under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, and every fuzz target for FUZZ_SECONDS (default 20) each, a quick check
# beside the long runs made outside CI. Live capture tests need root.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${FUZZ_SECONDS:-20}
jobs=$(nproc)

section() { printf '\n==== %s (%s)\n' "$*" "$(date +%T)"; }

section "browser players for the tests"
tests/peers/web/install.sh
tests/companion/web-ext/install.sh

section "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLIX_TESTS=ON -DQUILLIX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build -j "$jobs"

# The tests spend most of their time waiting on servers, browsers and timers, so each sanitizer
# tree is built beside the tests before it, at a lower priority, into a log of its own that is
# shown once the build is over (its errors in full when it failed).
build_beside() {
  setsid nice -n 10 cmake --build "$1" -j "$jobs" >"$1/build.log" 2>&1 &
  building=$!
}
finish_build() {
  local status=0
  wait "$building" || status=$?
  building=
  tail -n 3 "$1/build.log"
  [[ $status == 0 ]] || { grep -B2 -A12 -m5 -E "error|FAILED" "$1/build.log"; exit "$status"; }
}
building=
trap '[[ -z $building ]] || kill -- -"$building" 2>/dev/null || true' EXIT

section "tests, with the AddressSanitizer + UndefinedBehaviorSanitizer build beside them"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLIX_SANITIZE=address -DQUILLIX_FUZZ=ON -DQUILLIX_WARNINGS_AS_ERRORS=ON >/dev/null
build_beside build-asan
ctest --test-dir build --output-on-failure -j "$jobs"

section "AddressSanitizer + UndefinedBehaviorSanitizer build"
finish_build build-asan

section "tests under AddressSanitizer + UndefinedBehaviorSanitizer, with the ThreadSanitizer build beside them"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLIX_SANITIZE=thread -DQUILLIX_UI=OFF -DQUILLIX_WARNINGS_AS_ERRORS=ON >/dev/null
build_beside build-tsan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
# The browser cases drive real browsers around the same program code the other cases run; they
# run once, in the plain build.
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE browser

section "ThreadSanitizer build of the threaded tests"
finish_build build-tsan

section "threaded tests under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -L threaded -j "$jobs"

section "fuzz targets, ${fuzz_seconds} s each, ${jobs} side by side"
ls -d build-asan/fuzzers/* | FUZZ_SECONDS=$fuzz_seconds xargs -P "$jobs" -n 1 scripts/fuzz-one.sh

section "all passed"
