#!/usr/bin/env bash
# Installs what Quillix Dodar needs on Debian 12: the packages to build, package and run it, and
# with --tests also the test peers (the sanitizer compiler, GoogleTest, nginx and its RTMP module,
# the capture and X tools, Chromium, Firefox ESR, Node.js, the stream tools, aria2).
set -euo pipefail
case "${1:-}" in
  '') with_tests=false ;;
  --tests) with_tests=true ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
program_packages=(
  build-essential cmake ninja-build pkg-config git file dpkg-dev
  libpcap-dev libcurl4-openssl-dev zlib1g-dev libnghttp2-dev libssl-dev libcap-dev
  libpugixml-dev nlohmann-json3-dev libsqlite3-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  ffmpeg libavcodec-extra fonts-liberation libcap2-bin xdg-user-dirs xdg-utils ca-certificates
)
test_packages=(
  clang-14 libclang-rt-14-dev lld-14 lld libgtest-dev libgmock-dev libbenchmark-dev
  nginx libnginx-mod-rtmp tcpdump tshark iproute2 tcpreplay rtmpdump curl wget python3 time jq
  xvfb xdotool x11-utils imagemagick graphviz openbox xterm
  yt-dlp chromium firefox-esr webext-ublock-origin-chromium nodejs libnss3-tools
  ngtcp2-client ngtcp2-server aria2
)
packages=("${program_packages[@]}")
"$with_tests" && packages+=("${test_packages[@]}")
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
"$with_tests" || exit 0
# The QUIC server's package enables a daemon of its own; the tests start the server they need.
systemctl disable --now ngtcp2d.service >/dev/null 2>&1 || true
# Node.js may come with its own npm (a newer one than Debian's, which conflicts with it).
command -v npm >/dev/null || apt-get install -y -qq --no-install-recommends npm >/dev/null
