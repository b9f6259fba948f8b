#!/usr/bin/env bash
# Builds and starts the program. Capturing on every device needs root or the capture capabilities.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
cd build/bin
if [ "$(id -u)" -ne 0 ] && ! getcap ./quillix-cli | grep -q cap_net_raw; then
  exec sudo ./quillix-cli detect --live
fi
exec ./quillix-cli detect --live
