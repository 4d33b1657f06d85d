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
# QML has no includes, but it names what the parts give it: their singletons (FlowScreenRules.count(...)),
# their C++ elements and their QML files (a type each). A QML file may name those of its own part
# and the parts before it. The screens folder holds the
# screens of flow, review and run alike, so it may name any of those peers; the files at the top
# of qml/ (Main.qml, ContentView.qml) are the shell's.
# Prints each offending include or name and exits 1 when there is one.
# Usage: check-layers.sh [source root]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
layers="platform photo execution session controller ui"
# part:rank, lowest first; parts of one rank are peers.
ui_parts="brand:0 design:1 flow:2 review:2 audit:2 run:2 shell:3 qml:- fonts:- icons:-"
# QML folder below ui/qml/ (. for the files at its top):part; "screens" stands with the peers.
qml_parts="design:design components:design review:review audit:audit screens:screens .:shell"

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
# The names each part gives QML, as part:name:kind lines: the C++ elements it declares
# (QML_ELEMENT or QML_NAMED_ELEMENT; kind singleton or type; not a QML_FOREIGN registration, which
# names a type of a lower layer, as the shell does for the view model) and its QML files (a type
# each, named by the file). A QML line names one when it stands as a word of its own (RunScreenRules.x(...),
# RunScreenRules alone, a property of that type, an element) or qualified by the module
# (Tavelin.RunScreenRules, or the alias of an "import Tavelin as ..."), never as a member of
# something else (card.RunScreenRules) or inside a text or a comment.
qml_found=0
if [ -d ui/qml ]; then
  elements=$(find ui -mindepth 2 -name '*.h' -not -path 'ui/qml/*' -print0 | sort -z |
    xargs -0 -r awk '
      function flush() { if (cls != "" && element && !foreign) print part ":" name ":" (singleton ? "singleton" : "type") }
      FNR == 1 { flush(); split(FILENAME, path, "/"); part = path[2]; cls = ""; name = ""; element = 0; singleton = 0; foreign = 0 }
      match($0, /^[[:space:]]*(class|struct)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*/) {
        flush()
        cls = substr($0, RSTART, RLENGTH); sub(/^[[:space:]]*(class|struct)[[:space:]]+/, "", cls); name = cls
        element = 0; singleton = 0; foreign = 0
      }
      /QML_ELEMENT/ { element = 1 }
      match($0, /QML_NAMED_ELEMENT\([A-Za-z_][A-Za-z0-9_]*\)/) {
        name = substr($0, RSTART + 18, RLENGTH - 19); element = 1
      }
      /QML_SINGLETON/ { singleton = 1 }
      /QML_FOREIGN/ { foreign = 1 }
      END { flush() }')
  qml_files=$(find ui/qml -name '*.qml' | sort)
  qml_types=$(while IFS= read -r file; do
    [ -n "$file" ] || continue
    folder=${file#ui/qml/}; folder=${folder%/*}
    [ "$folder" = "${file#ui/qml/}" ] && folder=.
    base=${file##*/}
    printf '%s:%s\n' "$folder" "${base%.qml}"
  done <<<"$qml_files")
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    folder=${file#ui/qml/}; folder=${folder%/*}
    [ "$folder" = "${file#ui/qml/}" ] && folder=.
    awk -v file="$file" -v folder="$folder" -v parts="$ui_parts" -v qmlParts="$qml_parts" \
        -v elements="$elements" -v qmlTypes="$qml_types" '
      function isWord(c) { return c ~ /[A-Za-z0-9_]/ }
      # Whether name stands in text as a name of its own or qualified by the module.
      function names(text, name,    rest, at, before, after, qualifier, q, offset) {
        rest = text; offset = 0
        while ((at = index(rest, name)) > 0) {
          before = offset + at - 1 > 0 ? substr(text, offset + at - 1, 1) : ""
          after = substr(text, offset + at + length(name), 1)
          if (!isWord(after)) {
            if (before == "" || (!isWord(before) && before != ".")) return 1
            if (before == ".") {
              qualifier = substr(text, 1, offset + at - 2)
              if (match(qualifier, /[A-Za-z0-9_]+$/)) {
                q = substr(qualifier, RSTART, RLENGTH)
                if ((q in moduleAlias) && (RSTART == 1 || substr(qualifier, RSTART - 1, 1) != ".")) return 1
              }
            }
          }
          offset += at; rest = substr(rest, at + 1)
        }
        return 0
      }
      BEGIN {
        found = 0
        moduleAlias["Tavelin"] = 1
        n = split(qmlParts, entries, " ")
        for (i = 1; i <= n; i++) { split(entries[i], kv, ":"); qmlPart[kv[1]] = kv[2] }
        n = split(elements, lines, "\n")
        for (i = 1; i <= n; i++) if (lines[i] != "") { split(lines[i], kv, ":"); owner[kv[2]] = kv[1]; kind[kv[2]] = kv[3] }
        n = split(qmlTypes, lines, "\n")
        for (i = 1; i <= n; i++) if (lines[i] != "") {
          split(lines[i], kv, ":")
          if (kv[1] in qmlPart) { owner[kv[2]] = qmlPart[kv[1]]; kind[kv[2]] = "QML type" }
        }
        n = split(parts, entries, " ")
        for (i = 1; i <= n; i++) { split(entries[i], kv, ":"); if (kv[2] != "-") rank[kv[1]] = kv[2] + 0 }
        rank["screens"] = rank["flow"]
        if (!(folder in qmlPart)) {
          printf "%s: the QML folder %s has no place in the order of the UI parts\n", file, folder
          found = 1
          exit
        }
        own = qmlPart[folder]
      }
      /^[[:space:]]*\/\// { next }
      /^[[:space:]]*import[[:space:]]/ {
        if (match($0, /^[[:space:]]*import[[:space:]]+Tavelin([[:space:]]+[0-9.]+)?[[:space:]]+as[[:space:]]+[A-Za-z_][A-Za-z0-9_]*/)) {
          alias = substr($0, RSTART, RLENGTH); sub(/.*[[:space:]]as[[:space:]]+/, "", alias); moduleAlias[alias] = 1
        }
        next
      }
      {
        code = $0
        gsub(/"([^"\\]|\\.)*"/, "\"\"", code); gsub(/\047([^\047\\]|\\.)*\047/, "\"\"", code)
        sub(/\/\/.*/, "", code)
        for (name in owner) {
          if (!names(code, name)) continue
          part = owner[name]
          if (part == own || (own == "screens" && rank[part] == rank["screens"])) continue
          what = kind[name] == "singleton" ? "the singleton" : (kind[name] == "type" ? "the C++ element" : "the QML type")
          text = $0; sub(/^[[:space:]]+/, "", text)
          if (rank[part] > rank[own]) {
            printf "%s:%d: the UI part %s names %s %s of the later part %s: %s\n", file, FNR, own, what, name, part, text
            found = 1
          } else if (rank[part] == rank[own]) {
            printf "%s:%d: the UI part %s names %s %s of its peer %s: %s\n", file, FNR, own, what, name, part, text
            found = 1
          }
        }
      }
      END { exit found }' "$file" || qml_found=1
  done <<<"$qml_files"
fi
# One pass over every include line: file:line:text, the file's layer is its first path component.
{ grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^/">]+/' "${dirs[@]}" \
       --include='*.h' --include='*.cpp' || true; } |
  awk -v layers="$layers" -v parts="$ui_parts" -v unplaced="$((unplaced || qml_found))" '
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
