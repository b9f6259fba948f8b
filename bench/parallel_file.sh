#!/usr/bin/env bash
# Whole-process comparison of one large file from a server that limits each connection:
# `quillix-cli fetch --no-conversion` against `curl -o` and `aria2c -x 16 -s 16 -k 1M`, each ROUNDS
# times in turn, from a local nginx that sends each answer at most RATE per second ("off" for no
# limit). Checks every copy byte for byte, counts the requests each made (the ranges show in the
# access log), and prints every run with its wall time and peak memory (GNU time), then the
# medians and the ratios to aria2c, with the fetch's transfer apart from its fixed pauses.
# Usage: bench/parallel_file.sh [BIN_DIR] [SIZE_MB] [ROUNDS] [RATE]    # defaults: build/bin 48 3 2m
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
size_mb=${2:-48}
rounds=${3:-3}
rate=${4:-2m}

source bench/nginx_setup.sh
source bench/fetch_timing.sh

mkdir -p "$work/www" "$work/runs"
head -c "${size_mb}M" /dev/urandom > "$work/www/big.flv"
limit_line=
[ "$rate" = off ] || limit_line="limit_rate $rate;"
start_nginx "" <<CONF
http {
  log_format ranges '\$http_user_agent|\$http_range|\$status|\$body_bytes_sent';
  access_log $work/nginx/access.log ranges;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $work/www; $limit_line }
}
CONF
url="http://127.0.0.1:$port/big.flv"
log=$work/nginx/access.log

# timed NAME COPY COMMAND...: runs the command under GNU time, checks COPY against the source and
# appends "NAME seconds kilobytes requests ranged-requests" to the results.
timed() {
  local name=$1 copy=$2 before
  shift 2
  before=$(wc -l < "$log")
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > "$work/runs/$name.log" 2>&1 ||
    { echo "$name failed:"; tail -5 "$work/runs/$name.log"; exit 1; }
  cmp -s "$work/www/big.flv" "$copy" || { echo "$name: the copy differs from the source"; exit 1; }
  echo "$name $(cat "$work/time.txt") $(tail -n +"$((before + 1))" "$log" |
    awk -F'|' '{ n++ } $2 != "-" { r++ } END { printf "%d %d", n, r }')" >> "$work/results.txt"
}

: > "$work/results.txt"
for round in $(seq "$rounds"); do
  run=$work/runs/$round
  mkdir -p "$run/curl" "$run/aria2c" "$run/quillix"
  timed curl "$run/curl/big.flv" curl -s -o "$run/curl/big.flv" "$url"
  timed aria2c "$run/aria2c/big.flv" aria2c -q -x 16 -s 16 -k 1M -d "$run/aria2c" -o big.flv "$url"
  timed quillix "$run/quillix/video/QX0.flv" \
    sh -c "cd '$run/quillix' && exec '$bin/quillix-cli' fetch '$url' --no-conversion"
  # Once more with a time on every line: the transfer, from the hand-over to the download thread
  # to the file handed to conversion, without the thread's fixed start pause.
  rm -rf "$run/quillix/video"
  (cd "$run/quillix" && "$bin/quillix-cli" fetch "$url" --no-conversion | stamp_lines > "$run/stamped.log")
  echo "transfer $(transfer_time "$run/stamped.log") 0 0 0" >> "$work/results.txt"
  echo "round $round:"; tail -4 "$work/results.txt" | sed 's/^/  /'
done

python3 - "$work/results.txt" "$size_mb" "$rate" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    tool, seconds, kilobytes, requests, ranged = line.split()
    runs[tool].append((float(seconds), int(kilobytes), int(requests), int(ranged)))
median = {tool: statistics.median(r[0] for r in rows) for tool, rows in runs.items()}
aria2c = median["aria2c"]
print(f"{sys.argv[2]} MB, each answer at most {sys.argv[3]}/s; median wall time of {len(runs['curl'])} runs:")
for tool in ("curl", "aria2c", "quillix"):
    rows = runs[tool]
    print(f"  {tool:8} {median[tool]:7.2f} s ({median[tool] / aria2c:5.2f}x aria2c), peak memory "
          f"{max(r[1] for r in rows) / 1024:.1f} MiB, requests {rows[-1][2]} ({rows[-1][3]} with a range)")
print(f"  quillix-cli transfer without the fixed pauses: {median['transfer']:.2f} s "
      f"({median['transfer'] / aria2c:.2f}x aria2c)")
PY
