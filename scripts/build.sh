#!/usr/bin/env bash
# Configures and builds into build/ the programs, the browser companion and what the package holds
# (programs in build/bin); with --tests also every test and benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  '') tests=OFF ;;
  --tests) tests=ON ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLIX_TESTS=$tests >/dev/null
cmake --build build
