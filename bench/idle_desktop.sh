#!/usr/bin/env bash
# What the desktop program costs while nothing happens: `quillix` runs on a private X server
# (Xvfb) with its main window open, capturing on the loopback of a network namespace of its own
# where no traffic flows, and after a settling pause the script counts, over SECONDS, the CPU
# clock ticks the process used (user and system, from /proc/PID/stat) and the times its threads
# went to sleep and woke again (voluntary context switches, from /proc/PID/task/*/status). Prints
# the share of one core, the wake-ups per second of the whole process and those of each thread.
# With --list the download list is open too: before the count a browser's request (handed to the
# program through the companion's host) for a file a small server in the namespace serves is
# accepted with Enter, downloaded, and refused by the conversion, since it is no media; the row
# then stays on the list, settled. Needs root for the namespace and the capture.
#   sudo bench/idle_desktop.sh [--list] [BIN_DIR] [SECONDS] [SETTLE_SECONDS]    # defaults: build/bin 60 5
set -euo pipefail
cd "$(dirname "$0")/.."
with_list=
if [ "${1:-}" = --list ]; then
  with_list=1
  shift
fi
bin=$(realpath "${1:-build/bin}")
seconds=${2:-60}
settle=${3:-5}

if [ "$(id -u)" -ne 0 ]; then
  echo "needs root: the program captures on a network namespace's loopback" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb_pid=
program_pid=
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((200 + RANDOM % 500))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done

mkdir -p "$work/program" "$work/runtime"
chmod 700 "$work/runtime"
(
  cd "$work/program"
  # The inner shell brings the namespace's loopback up and becomes the program ("$0").
  # shellcheck disable=SC2016
  exec env DISPLAY="$display" XDG_RUNTIME_DIR="$work/runtime" \
    unshare --net sh -c 'ip link set lo up && exec "$0"' "$bin/quillix"
) >"$work/program.log" 2>&1 &
# env, unshare and sh each exec the next, so the process started here is the program itself.
program_pid=$!
for _ in $(seq 100); do
  [ -n "$(DISPLAY=$display xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null)" ] && break
  sleep 0.1
done
if [ -z "$(DISPLAY=$display xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null)" ]; then
  echo "the program showed no window; its output:" >&2
  cat "$work/program.log" >&2
  exit 1
fi

# Runs until the window named by the pattern is visible; its id.
wait_for_window() {
  local window=
  for _ in $(seq 100); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  echo "$window"
}

# One request of a page for a file that is no media, accepted, downloaded and refused by the
# conversion: the list opens and keeps the failed row.
if [ -n "$with_list" ]; then
  mkdir -p "$work/site"
  head -c 200000 /dev/urandom >"$work/site/clip.flv"
  nsenter --net="/proc/$program_pid/ns/net" python3 -m http.server 18090 --bind 127.0.0.1 \
    --directory "$work/site" >"$work/server.log" 2>&1 &
  server_pid=$!
  message='{"type":"media","method":"GET","status":200,"contentType":"video/x-flv","url":"http://127.0.0.1:18090/clip.flv","pageTitle":"Idle list"}'
  offer=
  for _ in $(seq 20); do
    python3 -c 'import struct, sys; m = sys.argv[1].encode(); sys.stdout.buffer.write(struct.pack("<I", len(m)) + m)' \
      "$message" | XDG_RUNTIME_DIR="$work/runtime" "$bin/quillix-browser-host" >/dev/null 2>&1 || true
    offer=$(wait_for_window '^Download from http://127.0.0.1:18090$')
    [ -n "$offer" ] && break
  done
  if [ -z "$offer" ]; then
    echo "the program offered no download for the list" >&2
    exit 1
  fi
  DISPLAY=$display xdotool windowfocus --sync "$offer" key Return
  if [ -z "$(wait_for_window '^Quillix Dodar downloads$')" ]; then
    echo "the download list did not open" >&2
    exit 1
  fi
  for _ in $(seq 300); do
    grep -q 'GET /clip.flv' "$work/server.log" && break
    sleep 0.1
  done
  sleep 10  # the download ends and the conversion refuses the file
fi
sleep "$settle"

# "ticks" and per-thread "wakeups NAME TID" of the program at this moment.
sample() {
  awk '{ print "ticks", $14 + $15 }' "/proc/$program_pid/stat"
  for task in /proc/"$program_pid"/task/*; do
    awk -v tid="${task##*/}" '/^Name:/ { name = $2 } /^voluntary_ctxt_switches:/ { print "wakeups", name, tid, $2 }' \
      "$task/status" 2>/dev/null || true
  done
}

sample >"$work/before"
sleep "$seconds"
sample >"$work/after"

hz=$(getconf CLK_TCK)
awk -v seconds="$seconds" -v hz="$hz" '
  FNR == NR { if ($1 == "ticks") t0 = $2; else w0[$3] = $4; next }
  $1 == "ticks" { t1 = $2; next }
  { n = $4 - ($3 in w0 ? w0[$3] : 0); total += n; printf "  thread %-16s %6.1f wake-ups/s\n", $2 " (" $3 ")", n / seconds }
  END {
    printf "over %d s: %d CPU ticks (%d per second), %.2f %% of a core, %.1f wake-ups/s\n",
      seconds, t1 - t0, hz, 100 * (t1 - t0) / (hz * seconds), total / seconds
  }' "$work/before" "$work/after"
