#!/usr/bin/env bash
# Installs everything Quillix Dodar needs to build, run and test on Debian 12.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config git \
  clang-14 libclang-rt-14-dev lld-14 \
  libpcap-dev libcurl4-openssl-dev zlib1g-dev libnghttp2-dev \
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev \
  ffmpeg libavcodec-extra fonts-liberation \
  libgtest-dev libgmock-dev libbenchmark-dev \
  nginx libnginx-mod-rtmp tcpdump tshark iproute2 xvfb xdotool x11-utils imagemagick graphviz rtmpdump curl wget python3 \
  tcpreplay libcap2-bin libcap-dev xdg-user-dirs xdg-utils ca-certificates time file dpkg-dev \
  libssl-dev libpugixml-dev nlohmann-json3-dev libsqlite3-dev \
  openbox xterm yt-dlp chromium firefox-esr webext-ublock-origin-chromium nodejs libnss3-tools jq \
  ngtcp2-client ngtcp2-server >/dev/null
# The QUIC server's package enables a daemon of its own; the tests start the server they need.
systemctl disable --now ngtcp2d.service >/dev/null 2>&1 || true
# Node.js may come with its own npm (a newer one than Debian's, which conflicts with it).
command -v npm >/dev/null || apt-get install -y -qq --no-install-recommends npm >/dev/null
