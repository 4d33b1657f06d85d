#!/usr/bin/env bash
# The layers build on each other in one direction: platform → photo → execution → session →
# controller → ui. A file may include its own layer and the ones before it, never one after it;
# otherwise the core would drag the view model or the UI (and QML) into every tool that links it.
# Inside the UI the design system (ui/design/) is the floor every other part builds on: it includes
# no other part of the UI, so colours, type and motion can be used (and tested) without the shell.
# Prints each upward include and exits 1 when there is one. Usage: check-layers.sh [source root]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
layers="platform photo execution session controller ui"

cd "$src"
dirs=()
for layer in $layers; do
  [ -d "$layer" ] && dirs+=("$layer")
done
[ ${#dirs[@]} -gt 0 ] || exit 0
# One pass over every include line: file:line:text, the file's layer is its first path component.
{ grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^/">]+/' "${dirs[@]}" \
       --include='*.h' --include='*.cpp' || true; } |
  awk -v layers="$layers" '
    BEGIN { n = split(layers, names, " "); for (i = 1; i <= n; i++) rank[names[i]] = i }
    {
      split($0, parts, ":"); file = parts[1]; line = parts[2]
      text = substr($0, length(file) + length(line) + 3)
      split(file, path, "/"); own = path[1]
      target = text; sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/, "", target); sub(/\/.*/, "", target)
      part = text; sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/, "", part)
      if ((target in rank) && rank[target] > rank[own]) {
        sub(/^[[:space:]]+/, "", text)
        printf "%s:%s: %s includes the later layer %s: %s\n", file, line, own, target, text
        found = 1
      } else if (own == "ui" && path[2] == "design" && part ~ /^ui\/[^\/]+\// && part !~ /^ui\/design\//) {
        sub(/^ui\//, "", part); sub(/\/.*/, "", part)
        sub(/^[[:space:]]+/, "", text)
        printf "%s:%s: the design system includes the UI part %s: %s\n", file, line, part, text
        found = 1
      }
    }
    END { exit found }'
