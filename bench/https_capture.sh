#!/usr/bin/env bash
# Live capture of HTTPS and of HTTP/3 with and without the TLS key log. Inside a network namespace
# whose loopback is the only capture device, nginx (TLS 1.3, HTTP/2) serves a large file that curl
# downloads at 1 Gbit/s, while a player's requests go beside it: one small media file every
# 200 ms, alternately over HTTP/1.1 and HTTP/2, each on a new connection. Then the same over QUIC:
# ngtcp2's example server (one datagram per system call, as a network carries them) serves the
# download to its example client, four connections starting each second, each fetching a quarter
# of the second's 125 MB, and the player's requests go over HTTP/3. Every client writes its TLS
# secrets to a key log. `quillix-cli detect --live --stats` captures each kind of traffic twice: with
# --tls-keys (the key log followed as it grows) and without. Prints, for each run, the frames
# captured and dropped, the player's requests detected and the capture's CPU time per frame, then
# the extra CPU per frame that reading the requests through the key log costs.
#
#   sudo bench/https_capture.sh [BIN_DIR] [DOWNLOAD_MB] [REQUESTS]
#     defaults: build/bin 600 25
#   NAME_PREFIX (default quillix-https) names the namespace it makes and removes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
download_mb=${2:-600}
requests=${3:-25}
namespace=${NAME_PREFIX:-quillix-https}
port=28443
quic_port=28444
second_bytes=125000000  # a second at 1 Gbit/s
clients=4              # QUIC connections that share each second
[ "$(id -u)" -eq 0 ] || { echo "https_capture.sh: making a namespace needs root" >&2; exit 1; }
for tool in nginx curl gtlsserver gtlsclient openssl ip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "https_capture.sh: $tool is missing (scripts/install-deps.sh --tests)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quillix-bench-XXXXXX)
nginx_pid=
quic_pid=
timer_pid=
cleanup() {
  [ -n "$timer_pid" ] && kill "$timer_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  [ -n "$quic_pid" ] && kill "$quic_pid" 2>/dev/null || true
  ip netns delete "$namespace" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
inside() { ip netns exec "$namespace" "$@"; }

ip netns add "$namespace"
ip -n "$namespace" link set lo up

mkdir -p "$work/www/media" "$work/nginx"
head -c "${download_mb}M" /dev/zero >"$work/www/movie.bin"
head -c $((second_bytes / clients)) /dev/zero >"$work/www/piece.bin"
for n in $(seq 1 "$requests"); do head -c 20000 /dev/urandom >"$work/www/media/clip-$n.mp4"; done
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cat >"$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx/pid; error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off; client_body_temp_path $work/nginx/b; proxy_temp_path $work/nginx/p;
  fastcgi_temp_path $work/nginx/f; uwsgi_temp_path $work/nginx/u; scgi_temp_path $work/nginx/s;
  server {
    listen 127.0.0.1:$port ssl http2; ssl_protocols TLSv1.3;
    ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem; root $work/www;
  }
}
CONF
# Started without a shell function in between, so that $! is the server itself.
ip netns exec "$namespace" nginx -c "$work/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
# By default the example server hands the kernel many datagrams at once (UDP segmentation
# offload), which the loopback device delivers to a capture as one frame of up to 64 KB.
ip netns exec "$namespace" gtlsserver --max-gso-dgrams=1 -q -d "$work/www" 127.0.0.1 "$quic_port" \
  "$work/key.pem" "$work/cert.pem" >/dev/null 2>&1 &
quic_pid=$!
sleep 1

# tcp_traffic KEYS: the download over HTTP/2 with the player's requests beside it; leaves the
# MB downloaded in $downloaded_mb and when the download began and ended in $work/began and
# $work/ended.
tcp_traffic() {
  local keys=$1 url=https://127.0.0.1:$port
  echo "$EPOCHREALTIME" >"$work/began"
  (
    SSLKEYLOGFILE=$keys inside curl -sk --http2 --limit-rate 125M -o /dev/null "$url/movie.bin"
    echo "$EPOCHREALTIME" >"$work/ended"
  ) &
  local download=$!
  for n in $(seq 1 "$requests"); do
    local version=--http1.1
    [ $((n % 2)) -eq 0 ] && version=--http2
    SSLKEYLOGFILE=$keys inside curl -sk "$version" -e "$url/player.html" -o /dev/null "$url/media/clip-$n.mp4"
    sleep 0.2
  done
  wait "$download"
  downloaded_mb=$download_mb
}

# quic_traffic KEYS: the same over HTTP/3. The example client cannot limit its rate, and one of
# it alone does not reach 1 Gbit/s here, so each second of the download starts $clients clients,
# each on a connection of its own, that fetch a share of the second's bytes as fast as the peers
# go and then wait for the next second. The loop runs inside the namespace so that starting a
# client costs no namespace entry.
quic_traffic() {
  local keys=$1 url=https://127.0.0.1:$quic_port
  local seconds=$((download_mb * 1048576 / second_bytes))
  echo "$EPOCHREALTIME" >"$work/began"
  SSLKEYLOGFILE=$keys inside bash -c '
    for ((second = 0; second < $1; second++)); do
      next=$(awk -v t="$EPOCHREALTIME" "BEGIN { printf \"%.6f\", t + 1 }")
      for ((client = 0; client < $2; client++)); do
        gtlsclient -q --exit-on-all-streams-close 127.0.0.1 "$3" "$4/piece.bin" || echo "a client failed" >&2 &
      done
      wait
      echo "$EPOCHREALTIME" >"$5"
      rest=$(awk -v n="$next" -v t="$EPOCHREALTIME" "BEGIN { r = n - t; printf \"%.6f\", (r > 0 ? r : 0) }")
      sleep "$rest"
    done' seconds "$seconds" "$clients" "$quic_port" "$url" "$work/ended" &
  local download=$!
  for n in $(seq 1 "$requests"); do
    SSLKEYLOGFILE=$keys inside gtlsclient -q --exit-on-all-streams-close 127.0.0.1 "$quic_port" "$url/media/clip-$n.mp4"
    sleep 0.2
  done
  wait "$download"
  downloaded_mb=$((seconds * second_bytes / 1048576))
}

# capture LABEL TRAFFIC [--tls-keys FILE]: one run of TRAFFIC under capture; prints its line and
# leaves its CPU ns per frame in $per_frame_ns.
capture() {
  local label=$1 traffic=$2
  shift 2
  local keys=$work/keys-$label.log
  : >"$keys"
  # Started without a shell function in between, so that its process is time's and time's only
  # child is the capture.
  ip netns exec "$namespace" /usr/bin/time -f "%U %S" -o "$work/cpu" "$bin/quillix-cli" detect --live --stats "$@" \
    >"$work/found" 2>"$work/stats" &
  timer_pid=$!
  sleep 1.5  # capture start: the device is opened and its thread started
  "$traffic" "$keys"
  sleep 1.5  # the last frames reach the scanner within the capture's 1000 ms read timeout
  kill -INT "$(pgrep -P "$timer_pid")"
  wait "$timer_pid" || true
  timer_pid=
  local frames dropped detected user system
  read -r frames dropped < <(sed -n 's/.*: \([0-9]*\) frames received, \([0-9]*\) dropped, \([0-9]*\) .*/\1 \2 \3/p' \
    "$work/stats" | awk '{ seen += $1; lost += $2 + $3 } END { print seen + 0, lost + 0 }')
  detected=$(grep -c '/media/clip-' "$work/found" || true)
  read -r user system <"$work/cpu"
  per_frame_ns=$(awk -v u="$user" -v s="$system" -v f="$frames" 'BEGIN { printf "%.0f", (u + s) * 1e9 / f }')
  printf '  %-12s %8s frames captured, %s dropped, %s of %s player requests detected, %s s CPU, %s ns per frame\n' \
    "$label" "$frames" "$dropped" "$detected" "$requests" "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" \
    "$per_frame_ns"
  local rate
  rate=$(awk -v mb="$downloaded_mb" -v a="$(cat "$work/began")" -v b="$(cat "$work/ended")" \
    'BEGIN { printf "%.0f", mb * 8.388608 / (b - a) }')
  printf '  %-12s the download went at %s Mbit/s; %s\n' "" "$rate" \
    "$(sed -n 's/^quillix-cli: TLS: \(.*\)/\1/p' "$work/stats")"
}

echo "A ${download_mb} MB download at 1 Gbit/s over HTTP/2 with $requests player requests beside it:"
capture without-keys tcp_traffic
without=$per_frame_ns
capture with-keys tcp_traffic --tls-keys "$work/keys-with-keys.log"
with=$per_frame_ns
echo "Reading HTTPS costs $((with - without)) ns of CPU per captured frame."

echo "The same over HTTP/3, $clients connections starting every second:"
capture without-keys quic_traffic
without=$per_frame_ns
capture with-keys quic_traffic --tls-keys "$work/keys-with-keys.log"
with=$per_frame_ns
echo "Reading HTTP/3 costs $((with - without)) ns of CPU per captured frame."
