#!/usr/bin/env bash
# The press-rule check on planted QML: each row is one file and whether the check must name it (at
# the line given). Every tree also holds the planted components below: Pressed (a button whose root
# carries the rule), Plain (a button whose root does not), Card (built on Pressed) and Panel (no
# button at all). Usage: check-key-rule-test.sh <path of check-key-rule.sh>
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
qml=$tree/ui/qml
mkdir -p "$qml/components" "$qml/screens"
printf 'import QtQuick.Templates as T\nT.AbstractButton {\n    readonly property bool oncePerPress: true\n}\n' >"$qml/components/Pressed.qml"
printf 'import QtQuick.Controls\nButton {\n    text: "x"\n}\n' >"$qml/components/Plain.qml"
printf 'Pressed {\n    width: 3\n}\n' >"$qml/components/Card.qml"
printf 'import QtQuick\nItem {\n    signal clicked()\n}\n' >"$qml/components/Panel.qml"

# name      body (inside an Item, from line 3)                                              line
cases=(
  "A"       'Button {\n    onClicked: go()\n}'                                               3
  "B"       'Button {\n    readonly property bool oncePerPress: true\n    onClicked: go()\n}' -
  "C"       'CheckBox {\n    onToggled: go(checked)\n}'                                        3
  "D"       'T.AbstractButton {\n    property bool oncePerPress: true\n    onClicked: { go() }\n}' -
  "E"       'Pressed {\n    onClicked: go()\n}'                                              -
  "F"       'Plain {\n    onClicked: go()\n}'                                                3
  "G"       'Card {\n    onClicked: go()\n}'                                                -
  "H"       'Panel {\n    onClicked: go()\n}'                                                -
  "I"       'MenuItem {\n    onTriggered: go()\n}'                                             3
  "J"       'Button {\n    oncePerPress: false\n    onClicked: go()\n}'                        3
  "K"       'Button {\n    // oncePerPress: true\n    onClicked: go()\n}'                      3
  "L"       'Button {\n    text: "onClicked: go()"\n}'                                         -
  "M"       'Button {\n    background: Rectangle {\n        onClicked: go()\n    }\n}'         -
  "N"       'Item {\n    Keys.onReturnPressed: go()\n}'                                        4
  "O"       'Shortcut {\n    sequences: ["Return"]\n    onActivated: go()\n}'                  4
  "P"       'Button {\n    readonly property bool oncePerPress: true\n    Button {\n        onClicked: go()\n    }\n}' 5
  "Q"       'Button { text: "x" }\n    Button {\n        onClicked: go()\n    }'               4
)
source "$(dirname "$0")/planted-qml.sh"
exit $failed
