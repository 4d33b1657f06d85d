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
  "OneLine"  'Rectangle { visible: b.activeFocus; border.width: 2; border.color: TavelinTheme.indigo }'       3
  "Stroke"   'StudioSurface { strokeWidth: f.activeFocus ? 2 : 1; strokeColor: TavelinTheme.indigo }'       3
  "Opacity"  'Rectangle {\n    opacity: b.visualFocus ? 1 : 0\n    border.color: TavelinTheme.indigo\n}'          5
  "Filled"   'Rectangle {\n    color: b.activeFocus ? TavelinTheme.indigo : "transparent"\n}'                  4
  "Shown"    'Rectangle {\n    visible: b.visualFocus\n    color: Qt.rgba(0.3, 0.3, 0.9, 0.4)\n}'                5
  "Derived"  'property bool ringed: b.activeFocus\nRectangle {\n    visible: ringed\n    border.color: TavelinTheme.indigo\n}' 6
  "Group"    'Rectangle {\n    border { width: b.visualFocus ? 2 : 0; color: TavelinTheme.indigo }\n}'        4
  "State"    'Rectangle {\n    id: r\n    states: State {\n        when: b.activeFocus\n        PropertyChanges { target: r; border.color: TavelinTheme.indigo }\n    }\n}' 7
  "Binding"  'Binding {\n    target: r\n    property: "border.color"\n    value: TavelinTheme.indigo\n    when: b.visualFocus\n}' 3
  "Focus"    'Rectangle {\n    border.width: b.focus ? 2 : 0\n    border.color: "#5c5ce1"\n}'                     5
  "ShownOk"  'Rectangle {\n    visible: b.visualFocus\n    color: "transparent"\n    border.color: Appearance.focusRing\n}' -
  "BindOk"   'Binding {\n    target: r\n    property: "border.color"\n    value: Appearance.focusRing\n    when: b.visualFocus\n}' -
  "InText"   'Text {\n    text: "visible: activeFocus; border.color: red"\n}'                                    -
  "GroupOk"  'Rectangle {\n    border { width: b.visualFocus ? 2 : 0; color: Appearance.focusRing }\n}'        -
)
source "$(dirname "$0")/planted-qml.sh"
exit $failed
