#!/usr/bin/env bash
# Draws docs/architecture.svg, the picture of docs/ARCHITECTURE.md, from docs/architecture.dot with
# Graphviz (Debian package graphviz). First checks that the drawing's folder arrows are the code's:
# the includes scripts/include-graph.sh finds, less each one that follows from a chain of others
# (Graphviz's tred); it draws nothing and exits 1 when they differ. Commit the SVG it writes.
# Usage: scripts/render-architecture.sh [--png FILE]    (--png also draws a PNG, to look at)
set -euo pipefail
cd "$(dirname "$0")/.."
source=docs/architecture.dot

arrowsIn() { grep -oE '[a-z0-9_]+ -> [a-z0-9_]+' | sort; }

drawn=$(sed -n '/folder arrows begin/,/folder arrows end/p' "$source" | sed 's/"dir:\([a-z0-9_]*\)"/\1/g' | arrowsIn)
included=$(scripts/include-graph.sh --dot | tred | tr -d '"' | arrowsIn)
if [[ $drawn != "$included" ]]; then
  echo "The folder arrows of $source differ from the includes of the code (< drawn, > included):" >&2
  diff <(echo "$drawn") <(echo "$included") | grep '^[<>]' >&2
  exit 1
fi

dot -Tsvg "$source" -o docs/architecture.svg
if [[ ${1:-} == --png ]]; then
  dot -Tpng -Gdpi=96 "$source" -o "${2:?--png needs a file name}"
fi
echo "docs/architecture.svg drawn; its folder arrows agree with the includes of the code."
