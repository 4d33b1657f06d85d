#!/usr/bin/env bash
# Every control that acts carries the application's press rule inside it (PressRule, ui/design):
# Space, Return and Enter act once per fresh press, a click and the accessibility press action once
# each. So the QML uses no acting Qt Quick type directly, only our control types, each defined in a
# file of its own whose root is the Qt Quick type and attaches the rule (`PressRule.…:` in the root's
# own block). One rule, read from the structure of the objects, not from how a handler is spelled:
#  - an object of an acting Qt Quick type (a button of any kind, a check box, a menu item, a combo
#    box, a text field, a delegate that is pressed …), under any qualifier, anywhere but as such a
#    root: nested, inline (`component Foo: Button`), as a delegate or a property's value, on one
#    line or across lines;
#  - a dialog's standard buttons (Qt's own buttons, made without the rule);
#  - a menu that holds an Action and makes its items with Qt's own delegate;
#  - a key handler that tells keys apart in QML (`Keys.onSpacePressed`, a `Keys.onPressed` that
#    compares its event's key or text, `Qt.Key_…` anywhere): keys are told apart in C++;
#  - a shortcut (a Shortcut's `sequence`/`sequences`, an Action's `shortcut`) other than a list,
#    on its own line, of key combinations under Ctrl, Alt or Meta or of standard keys that are;
#  - an Action's shortcut in a menu: a shortcut acts only where a click could reach the item it
#    stands in (KeyPressFilter), and a menu's items can be clicked only while it is open, so the key
#    belongs to a Shortcut of the window, which the menu item shows.
# Prints each offending file and line and exits 1 when there is one.
# Usage: check-key-rule.sh [source root]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
source "$(dirname "$0")/qml-sources.sh"

awk -v root="$src/" '
  BEGIN {
    split("AbstractButton Button CheckBox RadioButton Switch ToolButton RoundButton TabButton DelayButton " \
          "ItemDelegate CheckDelegate RadioDelegate SwitchDelegate SwipeDelegate TreeViewDelegate MenuItem " \
          "MenuBarItem ComboBox SpinBox TextField", list, " ")
    for (i in list) acting[list[i]] = 1
    # Standard keys that are combinations under Ctrl (or Alt) on every platform theme.
    split("Save SaveAs Open Close Quit New Print Undo Redo Copy Cut Paste SelectAll Find Refresh " \
          "ZoomIn ZoomOut Preferences", list, " ")
    standard = ""
    for (i in list) standard = standard (standard == "" ? "" : "|") list[i]
    keysAllowed = "^(onUpPressed|onDownPressed|onLeftPressed|onRightPressed|onEscapePressed|onTabPressed|" \
                  "onBacktabPressed|onPressed|onReleased|enabled|priority)$"
  }
  function report(at, message) {
    printf "%s:%d: %s\n", file, lineOf(at), message
    bad = 1
  }
  function lineOf(at,    n) { n = 1; while (n < lines && starts[n + 1] <= at) ++n; return n }
  function isWord(c) { return c ~ /[A-Za-z0-9_]/ }
  function lastSegment(chain) { sub(/^.*\./, "", chain); return chain }
  # The shortcut value from `at` to its line'"'"'s end: key combinations under a modifier or standard
  # keys, as a list or alone.
  function plainShortcut(at,    value, item, n, items, i) {
    value = substr(raw, at)
    sub(/\n.*/, "", value); sub(/;.*/, "", value); sub(/}.*/, "", value)
    gsub(/^[[:space:]]+|[[:space:]]+$/, "", value)
    if (value ~ /^\[.*\]$/) value = substr(value, 2, length(value) - 2)
    if (value ~ /^[[:space:]]*$/) return 0
    n = split(value, items, ",")
    for (i = 1; i <= n; ++i) {
      item = items[i]; gsub(/^[[:space:]]+|[[:space:]]+$/, "", item)
      if (item ~ /^"(Ctrl|Alt|Meta)\+[^"]+"$/ && item !~ /\+[[:space:]]*"$/) continue
      if (item ~ ("^StandardKey\\.(" standard ")$")) continue
      return 0
    }
    return 1
  }
  # A Keys handler`s body from `at` (just after its colon): to the matching brace when a block opens
  # on its line, else to the end of the line.
  function handlerBody(at,    rest, open, d, j, c) {
    rest = substr(code, at)
    open = index(rest, "{"); if (open == 0 || index(rest, "\n") && index(rest, "\n") < open) {
      sub(/\n.*/, "", rest); return rest
    }
    d = 0
    for (j = open; j <= length(rest); ++j) {
      c = substr(rest, j, 1)
      if (c == "{") ++d
      else if (c == "}" && --d == 0) return substr(rest, 1, j)
    }
    return rest
  }
  function scan(    i, n, c, j, chain, type, k, word, body, depth, rootDone, prev) {
    n = length(code); depth = 0; rootDone = 0
    for (i = 1; i <= n; ++i) {
      c = substr(code, i, 1)
      if (c == "{") {
        # What stands before the brace: an object'"'"'s type (a name in capitals, maybe qualified), or code.
        j = i - 1
        while (j > 0 && substr(code, j, 1) ~ /[[:space:]]/) --j
        k = j
        while (k > 0 && (isWord(substr(code, k, 1)) || substr(code, k, 1) == ".")) --k
        chain = substr(code, k + 1, j - k)
        type = lastSegment(chain)
        ++depth
        kind[depth] = (type ~ /^[A-Z]/) ? "object" : "code"
        typeAt[depth] = type; openAt[depth] = i; carries[depth] = 0; hasDelegate[depth] = 0; hasAction[depth] = 0
        isRoot[depth] = (kind[depth] == "object" && !rootDone && depth == 1)
        if (isRoot[depth]) rootDone = 1
        if (kind[depth] == "object" && type == "Action" && depth > 1 && kind[depth - 1] == "object") hasAction[depth - 1] = 1
        continue
      }
      if (c == "}") {
        if (depth > 0) {
          if (kind[depth] == "object" && (typeAt[depth] in acting) && !(isRoot[depth] && carries[depth]))
            report(openAt[depth], typeAt[depth] " used directly: use one of our control types, which carry the press rule")
          if (kind[depth] == "object" && (typeAt[depth] == "Menu" || typeAt[depth] == "MenuBar") && hasAction[depth] && !hasDelegate[depth])
            report(openAt[depth], typeAt[depth] " makes the items of its actions with Qt'"'"'s own delegate: give it one of our control types")
          --depth
        }
        continue
      }
      if (!isWord(c) || (i > 1 && (isWord(substr(code, i - 1, 1))))) continue
      # A word begins here.
      word = substr(code, i); match(word, /^[A-Za-z0-9_]+/); word = substr(word, 1, RLENGTH)
      prev = i > 1 ? substr(code, i - 1, 1) : ""
      rest = substr(code, i + length(word))
      if (word == "PressRule" && prev != "." && depth >= 1 && kind[depth] == "object" && rest ~ /^\.[A-Za-z]+[[:space:]]*:/)
        carries[depth] = 1
      else if (word == "delegate" && prev != "." && depth >= 1 && rest ~ /^[[:space:]]*:/)
        hasDelegate[depth] = 1
      else if (word == "standardButtons" && rest ~ /^[[:space:]]*[:=]/)
        report(i, "a dialog'"'"'s standard buttons are Qt'"'"'s own, without the press rule: use our control types")
      else if (word == "Keys") {
        if (prev == "." || rest !~ /^\.[A-Za-z]+/) {
          report(i, "a key handler reached other than through Keys.on…: keys are told apart in C++")
        } else {
          match(rest, /^\.[A-Za-z]+/); k = substr(rest, 2, RLENGTH - 1)
          if (k !~ keysAllowed)
            report(i, "Keys." k " goes around the press rule: Space, Return and Enter belong to our control types")
          else if (k == "onPressed" || k == "onReleased") {
            body = handlerBody(i + length(word) + RLENGTH)
            if (body ~ /\.(text|nativeScanCode|nativeVirtualKey)([^A-Za-z0-9_]|$)/ || body ~ /switch[[:space:]]*\(/ \
                || body ~ /\.key[[:space:]]*(==|!=|<|>)/ || body ~ /(==|!=|<|>)[[:space:]]*[A-Za-z0-9_.]*\.key([^A-Za-z0-9_]|$)/ \
                || body ~ /\.(matches|includes|indexOf)[[:space:]]*\(/ || body ~ /\[[[:space:]]*[A-Za-z0-9_.]*\.key[[:space:]]*\]/)
              report(i, "Keys." k " tells keys apart in QML: hand the event to C++, or use a control type")
          }
        }
      }
      else if (word == "Key_" || word ~ /^Key_/)
        report(i, "a key named in QML (" word "): keys are told apart in C++ and by our control types")
      else if ((word == "sequence" || word == "sequences" || word == "shortcut") && prev != "." && rest ~ /^[[:space:]]*:/) {
        match(rest, /^[[:space:]]*:/)
        if (word == "shortcut" && depth > 1 && typeAt[depth] == "Action" && typeAt[depth - 1] ~ /Menu$/)
          report(i, "an Action'"'"'s shortcut in a menu acts only where the menu could be clicked, open: make it a Shortcut of the window")
        else if (!plainShortcut(i + length(word) + RLENGTH))
          report(i, "a shortcut other than key combinations under Ctrl, Alt or Meta on its own line")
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
