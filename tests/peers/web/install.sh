#!/usr/bin/env bash
# Installs the players that tests load into a browser page (hls.js, dash.js) into node_modules here, at the
# versions package-lock.json holds; nothing is installed globally.
set -euo pipefail
cd "$(dirname "$0")"
npm ci --no-audit --no-fund --loglevel=error
