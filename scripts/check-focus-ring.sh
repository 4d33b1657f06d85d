#!/usr/bin/env bash
# The keyboard's ring has one colour, the appearance's `focusRing` (at least 3:1 on every surface, in
# both appearances, which AppearanceTest proves of that colour only). A ring is what a QML object
# draws because of the focus: an object with any property bound to the focus (`visualFocus`,
# `activeFocus`, `showsFocusRing`, `focusReason`, `keyboardFocused`, `.focus`, or a property of the
# file bound to one of these), a PropertyChanges of a State whose `when` is, a Binding whose `when`
# is. Its edge (`border.color`, `border { color }`, `strokeColor`) must then read
# `Appearance.focusRing`, alone or as the branch a condition on the focus takes
# (`x.visualFocus ? Appearance.focusRing : …`); a fill (`color`) that follows the focus must too, and
# an object shown by the focus (its `visible` or `opacity`) fills with nothing but "transparent" or
# that colour. A literal, the theme's indigo or a shade of it would pass in one appearance and fail in
# the other. The objects are read from their structure, on one line or across lines. Prints each
# offending file and line and exits 1 when there is one.
# Usage: check-focus-ring.sh [source root]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
source "$(dirname "$0")/qml-sources.sh"

awk -v root="$src/" '
  BEGIN {
    ring = "Appearance.focusRing"
    baseFocus = "visualFocus|activeFocus|showsFocusRing|focusReason|keyboardFocused"
  }
  function trim(s) { sub(/^[[:space:]]+/, "", s); sub(/[[:space:]]+$/, "", s); return s }
  function isWord(c) { return c ~ /[A-Za-z0-9_]/ }
  function lineOf(at,    n) { n = 1; while (n < lines && starts[n + 1] <= at) ++n; return n }
  function mentionsFocus(expr) {
    return expr ~ ("(^|[^A-Za-z0-9_])(" focusWords ")([^A-Za-z0-9_]|$)") || expr ~ /\.focus([^A-Za-z0-9_]|$)/
  }
  # Whether a colour shows the ring in the appearance'"'"'s colour: the colour alone, or the branch a
  # condition on the focus takes.
  function ringColour(expr,    cond, taken) {
    expr = trim(expr)
    if (expr == ring) return 1
    if (index(expr, "?") == 0) return 0
    cond = substr(expr, 1, index(expr, "?") - 1)
    taken = trim(substr(expr, index(expr, "?") + 1))
    sub(/[[:space:]]*:.*$/, "", taken)
    return mentionsFocus(cond) && cond !~ /!/ && taken == ring
  }
  # The value that starts at `at`, to the end of its statement (line, ";" or the block'"'"'s "}"), as
  # written; the statement'"'"'s end is found in the masked text.
  function valueAt(at,    rest, end, k) {
    rest = substr(code, at); end = length(rest) + 1
    k = index(rest, "\n"); if (k && k < end) end = k
    k = index(rest, ";"); if (k && k < end) end = k
    k = index(rest, "}"); if (k && k < end) end = k
    return substr(raw, at, end - 1)
  }
  function report(at, message) { printf "%s:%d: %s\n", file, lineOf(at), message; bad = 1 }
  function closeObject(d,    n, i, name, expr, shown) {
    if (kind[d] != "object") return
    driven = focusBound[d] || (typeAt[d] == "PropertyChanges" && d > 1 && whenFocus[d - 1])
    if (typeAt[d] == "Binding" && whenFocus[d] && bindsColour[d] && !ringColour(bindingValue[d]))
      report(openAt[d], "the keyboard'"'"'s ring drawn in " trim(bindingValue[d]) ": use " ring)
    if (!driven) return
    n = propCount[d]
    for (i = 1; i <= n; ++i) {
      name = propName[d, i]; expr = propExpr[d, i]
      if (name == "border.color" || name == "strokeColor") {
        if (!ringColour(expr)) report(propAt[d, i], "the keyboard'"'"'s ring drawn in " trim(expr) ": use " ring)
      } else if (name == "color") {
        shown = shownByFocus[d]
        if ((mentionsFocus(expr) || shown) && !ringColour(expr) && trim(expr) != "\"transparent\"")
          report(propAt[d, i], "the keyboard'"'"'s ring filled with " trim(expr) ": use " ring " or \"transparent\"")
      }
    }
  }
  function scan(    i, n, c, j, k, chain, type, word, prev, rest, name, expr, d, before) {
    # Properties of the file bound to the focus count as the focus.
    focusWords = baseFocus
    do {
      changed = 0
      n = split(code, codeLines, "\n")
      for (k = 1; k <= n; ++k) {
        if (match(codeLines[k], /property[[:space:]]+[A-Za-z_.<>]+[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*:/)) {
          name = substr(codeLines[k], RSTART, RLENGTH); sub(/[[:space:]]*:$/, "", name); sub(/^.*[[:space:]]/, "", name)
          expr = substr(codeLines[k], RSTART + RLENGTH)
          if (mentionsFocus(expr) && !(("|" focusWords "|") ~ ("\\|" name "\\|"))) { focusWords = focusWords "|" name; changed = 1 }
        }
      }
    } while (changed)
    n = length(code); d = 0
    for (i = 1; i <= n; ++i) {
      c = substr(code, i, 1)
      if (c == "{") {
        j = i - 1
        while (j > 0 && substr(code, j, 1) ~ /[[:space:]]/) --j
        k = j
        while (k > 0 && (isWord(substr(code, k, 1)) || substr(code, k, 1) == ".")) --k
        chain = substr(code, k + 1, j - k); type = chain; sub(/^.*\./, "", type)
        ++d
        if (type ~ /^[A-Z]/) kind[d] = "object"
        else if (chain == "border" && d > 1 && kind[d - 1] == "object") kind[d] = "border"
        else kind[d] = "code"
        typeAt[d] = type; openAt[d] = i; propCount[d] = 0; focusBound[d] = 0; shownByFocus[d] = 0
        whenFocus[d] = 0; bindsColour[d] = 0; bindingValue[d] = ""
        continue
      }
      if (c == "}") { if (d > 0) { closeObject(d); --d }; continue }
      if (!(c ~ /[A-Za-z_]/) || (i > 1 && (isWord(substr(code, i - 1, 1)) || substr(code, i - 1, 1) == "."))) continue
      word = substr(code, i); match(word, /^[A-Za-z_][A-Za-z0-9_.]*/); word = substr(word, 1, RLENGTH)
      rest = substr(code, i + length(word))
      # A property assignment at the start of a statement in an object'"'"'s (or its border'"'"'s) block.
      for (j = i - 1; j > 0 && substr(code, j, 1) ~ /[ \t]/; --j) {}
      prev = j > 0 ? substr(code, j, 1) : "\n"
      if (d > 0 && (kind[d] == "object" || kind[d] == "border") && (prev == "{" || prev == ";" || prev == "\n") \
          && match(rest, /^[[:space:]]*:/)) {
        expr = valueAt(i + length(word) + RLENGTH)
        name = word; o = d
        if (kind[d] == "border") { name = "border." word; o = d - 1 }
        propName[o, ++propCount[o]] = name; propExpr[o, propCount[o]] = expr; propAt[o, propCount[o]] = i
        if (mentionsFocus(expr)) {
          if (name == "when") whenFocus[o] = 1
          else focusBound[o] = 1
          if (name == "visible" || name == "opacity") shownByFocus[o] = 1
        }
        if (typeAt[o] == "Binding" && name == "property" && expr ~ /[Cc]olor/) bindsColour[o] = 1
        if (typeAt[o] == "Binding" && name == "value") bindingValue[o] = expr
      }
      i += length(word) - 1
    }
  }
  FNR == 1 && NR > 1 { scan() }
  FNR == 1 {
    file = FILENAME; sub("^" root, "", file)
    code = ""; raw = ""; lines = 0; inBlock = 0
  }
  '"$qml_masked"'
  END { if (NR > 0) scan(); exit bad ? 1 : 0 }
' "${qml_files[@]}"
