#!/usr/bin/env bash
# Every QML control that acts on Space, Return or Enter carries the application's press rule: it
# acts once per press, never on a held key's repeats, and only on a press that began where it is
# (KeyPressFilter in the shell carries the keys out for every control marked `oncePerPress: true`).
# A control that acts (a handler such as onClicked or onToggled) is an object of a Qt Quick button
# type (Button, CheckBox, RadioButton, MenuItem, ... and the templates' T.AbstractButton), or of one
# of our QML types whose root is one. It carries the rule when its own block sets the marker to
# true, or when its type's root does (PressableButton, RunScreenButton, ...). A key handler of its
# own for these keys (Keys.onReturnPressed, a Shortcut on Return) goes around the rule and is
# refused as well. Prints each offending file and line and exits 1 when there is one.
# Usage: check-key-rule.sh [source root]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
source "$(dirname "$0")/qml-sources.sh"

awk -v root="$src/" '
  '"$qml_bare"'
  function typeName(path,    n, parts) {
    n = split(path, parts, "/"); sub(/\.qml$/, "", parts[n]); return parts[n]
  }
  function unqualified(type) { sub(/^.*\./, "", type); return type }
  BEGIN {
    split("AbstractButton Button CheckBox RadioButton Switch ToolButton RoundButton TabButton DelayButton " \
          "ItemDelegate CheckDelegate RadioDelegate SwitchDelegate SwipeDelegate MenuItem MenuBarItem", base, " ")
    for (i in base) acting[base[i]] = 1
    marker = "^[[:space:]]*(readonly[[:space:]]+)?(property[[:space:]]+bool[[:space:]]+)?oncePerPress[[:space:]]*:[[:space:]]*true[[:space:]]*;?[[:space:]]*$"
    declaration = "^[[:space:]]*([a-z][A-Za-z0-9_.]*[[:space:]]*:[[:space:]]*)?([A-Za-z_][A-Za-z0-9_]*\\.)*[A-Z][A-Za-z0-9_]*[[:space:]]*\\{"
    handler = "^[[:space:]]*on(Clicked|Toggled|Triggered|Pressed|Released|DoubleClicked|PressAndHold|Activated)[[:space:]]*:"
  }
  # Pass 1: each file'"'"'s root type and whether its root block sets the marker.
  pass == 1 {
    if (FNR == 1) { name = typeName(FILENAME); depth = 0; rootSeen = 0 }
    line = bare($0)
    if (!rootSeen && match(line, declaration)) {
      decl = substr(line, RSTART, RLENGTH); sub(/[[:space:]]*\{$/, "", decl); sub(/^.*:[[:space:]]*/, "", decl); sub(/^[ \t]*/, "", decl)
      rootType[name] = unqualified(decl); rootSeen = 1
    } else if (rootSeen && depth == 1 && line ~ marker) {
      rootCarries[name] = 1
    }
    opens = gsub(/\{/, "{", line); closes = gsub(/\}/, "}", line); depth += opens - closes
    next
  }
  # Pass 2: our types whose root acts (and carries the rule), then every acting object.
  pass == 2 && FNR == 1 && !resolved {
    resolved = 1
    do {
      changed = 0
      for (n in rootType) {
        if (!(n in acting) && (rootType[n] in acting)) { acting[n] = 1; changed = 1 }
        if (!(n in carries) && (n in acting) && ((n in rootCarries) || (rootType[n] in carries))) {
          carries[n] = 1; changed = 1
        }
      }
    } while (changed)
  }
  pass == 2 {
    if (FNR == 1) { top = 0; file = FILENAME; sub("^" root, "", file) }
    line = bare($0)
    if (line ~ /Keys\.on(Return|Enter|Space)Pressed/ || $0 ~ /^[ \t]*sequences?[ \t]*:.*"(Return|Enter|Space)"/) {
      printf "%s:%d: a key handler of its own for Space, Return or Enter goes around the press rule (mark the control oncePerPress instead)\n", file, FNR
      bad = 1
    }
    # Handlers and the marker belong to the object whose block this line stands in directly.
    if (top > 0 && kind[top] == "object") {
      if (match(line, handler) && acts[top] == "") { acts[top] = substr(line, RSTART, RLENGTH); sub(/[[:space:]]*:$/, "", acts[top]); sub(/^[[:space:]]*/, "", acts[top]) }
      if (line ~ marker) marked[top] = 1
    }
    isDecl = match(line, declaration)
    if (isDecl) {
      decl = substr(line, RSTART, RLENGTH); sub(/[[:space:]]*\{$/, "", decl); sub(/^.*:[[:space:]]*/, "", decl); sub(/^[ \t]*/, "", decl)
    }
    first = 1
    for (i = 1; i <= length(line); ++i) {
      c = substr(line, i, 1)
      if (c == "{") {
        ++top
        kind[top] = (isDecl && first) ? "object" : "code"
        type[top] = (isDecl && first) ? unqualified(decl) : ""
        at[top] = FNR; acts[top] = ""; marked[top] = 0
        first = 0
      } else if (c == "}" && top > 0) {
        if (kind[top] == "object" && acts[top] != "" && (type[top] in acting) && !marked[top] && !(type[top] in carries)) {
          printf "%s:%d: %s acts (%s) without the press rule: mark it oncePerPress: true\n", file, at[top], type[top], acts[top]
          bad = 1
        }
        --top
      }
    }
  }
  END { exit bad ? 1 : 0 }
' pass=1 "${qml_files[@]}" pass=2 "${qml_files[@]}"
