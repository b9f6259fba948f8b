#!/usr/bin/env bash
# Runs one fuzz target of the AddressSanitizer build for FUZZ_SECONDS (default 30) on its kept
# corpus and its seeds. Prints its name and last lines; on a finding, the whole report.
set -uo pipefail
fuzzer=$1
name=$(basename "$fuzzer")
corpus=build-asan/corpus/$name
mkdir -p "$corpus"
seeds=fuzz/corpus/${name#fuzz_}
[ -d "$seeds" ] || seeds=
log=$(mktemp)
"$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1 -close_fd_mask=3 \
  -artifact_prefix="build-asan/corpus/$name-" "$corpus" $seeds >"$log" 2>&1
status=$?
echo "-- $name"
if [ "$status" -eq 0 ]; then tail -n 3 "$log"; else grep -v '^#' "$log" | tail -n 80; fi
rm -f "$log"
exit "$status"
