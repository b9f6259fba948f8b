#!/usr/bin/env bash
# Whole-process comparison of an HTTP download: `quillix-cli fetch` against `curl -o` for the same
# file from a local nginx, alternating, ROUNDS times each; prints every time and the medians.
# Usage: bench/fetch_vs_curl.sh [BIN_DIR] [SIZE_MB] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
size_mb=${2:-500}
rounds=${3:-5}

source bench/nginx_setup.sh
source bench/fetch_timing.sh

mkdir -p "$work/www" "$work/program" "$work/curl"
head -c "${size_mb}M" /dev/urandom > "$work/www/big.flv"
start_nginx "" <<CONF
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
url="http://127.0.0.1:$port/big.flv"

seconds() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }

quillix_times=()
transfer_times=()
curl_times=()
for round in $(seq "$rounds"); do
  rm -rf "$work/program/video"
  start=$(seconds)
  (cd "$work/program" && "$bin/quillix-cli" fetch "$url" --no-conversion | stamp_lines > "$work/fetch.log")
  quillix_times+=("$(elapsed "$start" "$(seconds)")")
  transfer_times+=("$(transfer_time "$work/fetch.log")")
  cmp -s "$work/www/big.flv" "$work/program/video/QX0.flv" || { echo "quillix-cli download differs"; exit 1; }

  rm -f "$work/curl/big.flv"
  start=$(seconds)
  curl -s -o "$work/curl/big.flv" "$url"
  curl_times+=("$(elapsed "$start" "$(seconds)")")
  cmp -s "$work/www/big.flv" "$work/curl/big.flv" || { echo "curl download differs"; exit 1; }
  echo "round $round: quillix-cli fetch ${quillix_times[-1]} s (transfer ${transfer_times[-1]} s), curl -o ${curl_times[-1]} s"
done

python3 - "${quillix_times[*]}" "${curl_times[*]}" "$size_mb" "${transfer_times[*]}" <<'PY'
import statistics, sys
quillix = statistics.median(float(t) for t in sys.argv[1].split())
curl = statistics.median(float(t) for t in sys.argv[2].split())
size = float(sys.argv[3])
transfer = statistics.median(float(t) for t in sys.argv[4].split())
print(f"median wall time for {size:.0f} MB: quillix-cli fetch {quillix:.3f} s, curl -o {curl:.3f} s, "
      f"ratio {quillix / curl:.2f}")
print(f"the fetch includes the download thread's fixed 1 s start pause and up to 1 s until the "
      f"dispatcher's next scan hands the file on; the transfer alone: {transfer:.3f} s, ratio {transfer / curl:.2f}")
PY
