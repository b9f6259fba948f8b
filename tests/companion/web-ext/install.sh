#!/usr/bin/env bash
# Installs web-ext into node_modules here, at the versions package-lock.json holds; nothing is
# installed globally.
set -euo pipefail
cd "$(dirname "$0")"
npm ci --no-audit --no-fund --loglevel=error
