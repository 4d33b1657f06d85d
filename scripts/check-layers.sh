#!/usr/bin/env bash
# The layers build on each other in one direction: platform → photo → execution → session →
# controller → ui. A file may include its own layer and the ones before it, never one after it;
# otherwise the core would drag the view model or the UI (and QML) into every tool that links it.
# Prints each upward include and exits 1 when there is one. Usage: check-layers.sh [source root]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
layers=(platform photo execution session controller ui)

rank_of() {
  local i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$1" ]; then echo "$i"; return; fi
  done
  echo -1
}

found=0
for i in "${!layers[@]}"; do
  layer=${layers[$i]}
  [ -d "$src/$layer" ] || continue
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^/">]+)\/.*/\1/' <<<"$text")
    target_rank=$(rank_of "$target")
    if [ "$target_rank" -gt "$i" ]; then
      echo "${file#"$src"/}:$line: $layer includes the later layer $target: ${text#"${text%%[![:space:]]*}"}"
      found=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^/">]+/' "$src/$layer" \
             --include='*.h' --include='*.cpp' || true)
done
exit "$found"
