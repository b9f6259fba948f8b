# Sourced by the download comparisons: tells the transfer of a `quillix-cli fetch` apart from the
# product's fixed pauses around it (the download thread's 1 s start pause, and up to 1 s until
# the dispatcher's next scan hands the finished file on).

# Stamps each line the fetch prints with the time it arrived, so the download itself can be told
# apart from the product's fixed pauses around it.
stamp_lines() { python3 -u -c 'import sys, time
for line in sys.stdin: print(f"{time.time():.3f} {line}", end="")'; }

# Seconds from the hand-over to the download thread to "state ConvertQueued", less the thread's
# fixed 1 s start pause: the transfer itself.
transfer_time() {
  awk '$2 == "state" && $3 == "Downloading" && !s { s = $1 } $2 == "state" && $3 == "ConvertQueued" { e = $1 }
       END { printf "%.3f", e - s - 1.0 }' "$1"
}
