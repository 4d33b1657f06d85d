#!/usr/bin/env bash
# The layers build on each other in one direction: platform → photo → execution → session →
# controller → ui. A file may include its own layer and the ones before it, never one after it;
# otherwise the core would drag the view model or the UI (and QML) into every tool that links it.
# Inside the UI the parts stand in the same kind of order: the design system (ui/design/) is the
# floor, so colours, type and motion can be used (and tested) without the shell; the screens' parts
# (flow, review, audit, run) build on it and never on each other, so each screen's rules are tested
# alone; the shell, which starts the window and routes between the screens, stands on top. brand/
# is the build-time icon renderer, a program of its own that includes no part. A part may include
# itself and the parts before it, never a peer or a later one, and a folder below ui/ that the
# order does not name is reported, so a new part is given its place here and in the map.
# Prints each offending include and exits 1 when there is one. Usage: check-layers.sh [source root]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
layers="platform photo execution session controller ui"
# part:rank, lowest first; parts of one rank are peers.
ui_parts="brand:0 design:1 flow:2 review:2 audit:2 run:2 shell:3 qml:- fonts:- icons:-"

cd "$src"
dirs=()
for layer in $layers; do
  [ -d "$layer" ] && dirs+=("$layer")
done
[ ${#dirs[@]} -gt 0 ] || exit 0
# Every C++ file below ui/ lies in a part the order names (QML, fonts and icons hold no C++).
unplaced=0
if [ -d ui ]; then
  while IFS= read -r file; do
    part=${file#ui/}; part=${part%%/*}
    case " $ui_parts " in
      *" $part:"[0-9]*) ;;
      *) printf '%s: the UI part %s has no place in the order of the UI parts\n' "$file" "$part"; unplaced=1 ;;
    esac
  done < <(find ui -mindepth 2 \( -name '*.h' -o -name '*.cpp' \) | sort)
fi
# One pass over every include line: file:line:text, the file's layer is its first path component.
{ grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^/">]+/' "${dirs[@]}" \
       --include='*.h' --include='*.cpp' || true; } |
  awk -v layers="$layers" -v parts="$ui_parts" -v unplaced="$unplaced" '
    BEGIN {
      n = split(layers, names, " "); for (i = 1; i <= n; i++) rank[names[i]] = i
      n = split(parts, entries, " ")
      for (i = 1; i <= n; i++) { split(entries[i], kv, ":"); if (kv[2] != "-") partRank[kv[1]] = kv[2] + 0 }
      found = unplaced + 0
    }
    {
      split($0, pieces, ":"); file = pieces[1]; line = pieces[2]
      text = substr($0, length(file) + length(line) + 3)
      depth = split(file, path, "/"); own = path[1]
      target = text; sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/, "", target)
      included = target; sub(/\/.*/, "", target)
      sub(/^[[:space:]]+/, "", text)
      if ((target in rank) && rank[target] > rank[own]) {
        printf "%s:%s: %s includes the later layer %s: %s\n", file, line, own, target, text
        found = 1
        next
      }
      # Inside the UI: a file in a part, including a header of another part.
      if (own != "ui" || depth < 3 || included !~ /^ui\/[^\/]+\//) next
      ownPart = path[2]
      part = included; sub(/^ui\//, "", part); sub(/\/.*/, "", part)
      if (part == ownPart || !(ownPart in partRank)) next
      if (!(part in partRank)) {
        printf "%s:%s: the UI part %s includes %s, which has no place in the order of the UI parts: %s\n", file, line, ownPart, part, text
        found = 1
      } else if (partRank[part] > partRank[ownPart]) {
        printf "%s:%s: the UI part %s includes the later part %s: %s\n", file, line, ownPart, part, text
        found = 1
      } else if (partRank[part] == partRank[ownPart]) {
        printf "%s:%s: the UI part %s includes its peer %s: %s\n", file, line, ownPart, part, text
        found = 1
      }
    }
    END { exit found }'
