#!/usr/bin/env bash
# The keyboard's ring has one colour, the appearance's `focusRing` (at least 3:1 on every surface, in
# both appearances, which AppearanceTest proves of that colour only). A ring is the edge a QML object
# draws for the focus: its `border.color` or `strokeColor` when that colour, its `border.width` or
# `strokeWidth`, or its `visible` depends on the focus (`visualFocus`, `activeFocus`,
# `showsFocusRing`, `focusReason`). Its colour must then read `Appearance.focusRing`, alone or as the
# branch a condition on the focus takes (`x.visualFocus ? Appearance.focusRing : …`). A literal, the
# theme's indigo or a shade of it would pass in one appearance and fail in the other. Prints each
# offending file and line and exits 1 when there is one.
# Usage: check-focus-ring.sh [source root]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
source "$(dirname "$0")/qml-sources.sh"

awk -v root="$src/" '
  '"$qml_bare"'
  function trim(s) { sub(/^[[:space:]]+/, "", s); sub(/[[:space:]]+$/, "", s); return s }
  # Whether a colour expression (its first line) shows the ring in the appearance'"'"'s colour: the
  # colour alone, or the branch a condition on the focus takes.
  function ringColour(expr,    cond, taken) {
    expr = trim(expr)
    if (expr == ring) return 1
    if (index(expr, "?") == 0) return 0
    cond = substr(expr, 1, index(expr, "?") - 1)
    taken = trim(substr(expr, index(expr, "?") + 1))
    sub(/[[:space:]]*:.*$/, "", taken)
    return cond ~ focus && cond !~ /!/ && taken == ring
  }
  BEGIN {
    focus = "(visualFocus|activeFocus|showsFocusRing|focusReason)"
    ring = "Appearance.focusRing"
    colourLine = "^[[:space:]]*(border\\.color|strokeColor)[[:space:]]*:"
    drivenLine = "^[[:space:]]*(border\\.width|strokeWidth|visible)[[:space:]]*:"
  }
  FNR == 1 { top = 0; file = FILENAME; sub("^" root, "", file) }
  {
    line = bare($0)
    # Properties belong to the object whose block this line stands in directly.
    if (top > 0) {
      if (match(line, colourLine)) {
        expr = substr(line, RLENGTH + 1)
        colourAt[top] = FNR; colourExpr[top] = expr
        if (expr ~ focus) driven[top] = 1
      } else if (line ~ drivenLine && line ~ focus) {
        driven[top] = 1
      }
    }
    for (i = 1; i <= length(line); ++i) {
      c = substr(line, i, 1)
      if (c == "{") {
        ++top; colourAt[top] = 0; colourExpr[top] = ""; driven[top] = 0
      } else if (c == "}" && top > 0) {
        if (driven[top] && colourAt[top] && !ringColour(colourExpr[top])) {
          printf "%s:%d: the keyboard'"'"'s ring drawn in %s: use Appearance.focusRing\n", file, colourAt[top], trim(colourExpr[top])
          bad = 1
        }
        --top
      }
    }
  }
  END { exit bad ? 1 : 0 }
' "${qml_files[@]}"
