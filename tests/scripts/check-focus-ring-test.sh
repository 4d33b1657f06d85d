#!/usr/bin/env bash
# The focus-ring check on planted QML: each row is one file and whether the check must name it (at
# the line given). Usage: check-focus-ring-test.sh <path of check-focus-ring.sh>
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# name  body (inside an Item, from line 3)                                                            line
cases=(
  "A"   'Rectangle {\n    border.width: b.visualFocus ? 2 : 0\n    border.color: TavelinTheme.indigo\n}'            5
  "B"   'Rectangle {\n    border.color: b.visualFocus ? "#5c5ce1" : Appearance.secondary\n}'                     4
  "C"   'Rectangle {\n    visible: b.activeFocus\n    border.width: 2\n    border.color: Qt.lighter(TavelinTheme.indigo, 1.5)\n}' 6
  "D"   'StudioSurface {\n    strokeWidth: f.activeFocus ? 2 : 1\n    strokeColor: f.activeFocus ? TavelinTheme.indigo : Appearance.tertiary\n}' 5
  "E"   'Rectangle {\n    border.color: !b.visualFocus ? Appearance.secondary : Appearance.focusRing\n}'         4
  "F"   'Rectangle {\n    visible: b.showsFocusRing\n    border.color: Appearance.dark ? Qt.lighter(TavelinTheme.indigo, 1.5) : TavelinTheme.indigo\n}' 5
  "G"   'Rectangle {\n    border.width: b.visualFocus ? 2 : 0\n    border.color: Appearance.focusRing\n}'             -
  "H"   'Rectangle {\n    border.width: b.visualFocus ? 2 : 1\n    border.color: b.visualFocus ? Appearance.focusRing\n                              : Appearance.secondary\n}' -
  "I"   'Rectangle {\n    visible: t.activeFocus && t.focusReason === Qt.MenuBarFocusReason\n    border.color: Appearance.focusRing\n}' -
  "J"   'Rectangle {\n    border.width: b.checked ? 1 : 0\n    border.color: TavelinTheme.indigo\n}'              -
  "K"   'Rectangle {\n    border.color: b.visualFocus ? TavelinTheme.indigo : Appearance.secondary // Appearance.focusRing\n}' 4
  "L"   'Rectangle {\n    border.width: b.visualFocus ? 2 : 0\n    Rectangle {\n        border.color: TavelinTheme.indigo\n    }\n    border.color: Appearance.focusRing\n}' -
  "M"   'Rectangle {\n    visible: b.visualFocus\n    Rectangle {\n        border.color: TavelinTheme.indigo\n    }\n}' -
)
source "$(dirname "$0")/planted-qml.sh"
exit $failed
