#!/usr/bin/env bash
# Prints which source folder includes which, from the #include lines of the product code, with the
# number of lines, and marks every include of a folder that is not below the including one.
# Exits 1 when there is such an include.   Usage: scripts/include-graph.sh [--dot]
set -euo pipefail
cd "$(dirname "$0")/.."

# Lower levels first; folders on one level never include each other.
levels=(base platform "tls h2 h3 stream subtitles store rtmp" quic capture companion engine ui)
declare -A level
for i in "${!levels[@]}"; do
  for folder in ${levels[$i]}; do level[$folder]=$i; done
done

edges=$(for folder in "${!level[@]}"; do
  grep -rhoE '^#include "[a-z0-9_]+/' "$folder" --include='*.cpp' --include='*.h' |
    sed -E 's/#include "([a-z0-9_]+)\//\1/' | grep -vx "$folder" | grep -vx resources |
    sed "s/^/$folder /" || true
done | sort | uniq -c)

if [[ ${1:-} == --dot ]]; then
  echo "digraph folders {"
  echo "$edges" | awk '{printf "  \"%s\" -> \"%s\";\n", $2, $3}'
  echo "}"
  exit 0
fi

upward=0
while read -r count from to; do
  mark=""
  if [[ -z ${level[$to]:-} || ${level[$to]} -ge ${level[$from]} ]]; then mark="  <- not below"; upward=1; fi
  printf '%-10s -> %-10s %4d%s\n' "$from" "$to" "$count" "$mark"
done <<<"$edges"
exit $upward
