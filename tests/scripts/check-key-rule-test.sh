#!/usr/bin/env bash
# The press-rule check on planted QML: each row is one file and whether the check must name it (at
# the line given). Every tree also holds the planted components below: Pressed (our control type:
# a button whose root carries the rule), Card (built on Pressed) and Panel (no button at all).
# Usage: check-key-rule-test.sh <path of check-key-rule.sh>
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
qml=$tree/ui/qml
mkdir -p "$qml/components" "$qml/screens"
printf 'import QtQuick.Templates as T\nimport Tavelin\nT.AbstractButton {\n    PressRule.defaultAction: false\n}\n' >"$qml/components/Pressed.qml"
printf 'Pressed {\n    width: 3\n}\n' >"$qml/components/Card.qml"
printf 'import QtQuick\nItem {\n    signal clicked()\n}\n' >"$qml/components/Panel.qml"

# name           body (inside an Item, from line 3; a whole file after "file:")                  line
cases=(
  "Plain"        'Button {\n    onClicked: go()\n}'                                                  3
  "Ours"         'Pressed {\n    onClicked: go()\n}'                                                 -
  "CheckBox"     'CheckBox {\n    onToggled: go(checked)\n}'                                           3
  "Built"        'Card {\n    onClicked: go()\n}'                                                    -
  "NoButton"     'Panel {\n    onClicked: go()\n}'                                                   -
  "MenuItem"     'MenuItem {\n    onTriggered: go()\n}'                                                3
  "NoHandler"    'Button {\n    text: "x"\n}'                                                        3
  "Qualified"    'Controls.Button {\n    onClicked: go()\n}'                                         3
  "Template"     'T.AbstractButton {\n    PressRule.defaultAction: false\n    onClicked: go()\n}'    3
  "OneLine"      'Button { text: "x"; onClicked: go() }'                                              3
  "BraceBelow"   'Button\n{\n    onClicked: go()\n}'                                                  4
  "Inline"       'component Foo: Button {\n    onClicked: go()\n}\nFoo {}'                             3
  "Connections"  'Button { id: b }\nConnections {\n    target: b\n    function onClicked() { go() }\n}' 3
  "Action"       'Button {\n    action: Action { onTriggered: go() }\n}'                              3
  "Connect"      'Button {\n    Component.onCompleted: clicked.connect(go)\n}'                        3
  "TextField"    'TextField {\n    onAccepted: go()\n}'                                                3
  "Standard"     'Dialog {\n    standardButtons: Dialog.Ok\n    onAccepted: go()\n}'                    4
  "BoxStandard"  'DialogButtonBox {\n    standardButtons: DialogButtonBox.Ok\n}'                      4
  "ComboBox"     'ComboBox {\n    onActivated: go()\n}'                                                3
  "Delegate"     'ListView {\n    delegate: ItemDelegate { onClicked: go() }\n}'                       4
  "MenuActions"  'Menu {\n    Action { onTriggered: go() }\n}'                                         3
  "OurMenu"      'Menu {\n    delegate: Pressed {}\n    Action { onTriggered: go() }\n}'               -
  "KeysSpace"    'Keys.onPressed: event => {\n    if (event.key === Qt.Key_Space) go()\n}'             3
  "KeysNumber"   'Keys.onPressed: (event) => { if (32 == event.key) go() }'                            3
  "KeysText"     'Keys.onReleased: event => go(event.text)'                                           3
  "KeysSwitch"   'Keys.onPressed: function(event) {\n    switch (event.key) { default: go() }\n}'     3
  "KeysToC"      'Keys.onPressed: event => paging.move(event.key)'                                    -
  "KeysReturn"   'Keys.onReturnPressed: go()'                                                         3
  "KeysSpaceOn"  'Keys.onSpacePressed: go()'                                                          3
  "KeysConnect"  'Component.onCompleted: Keys.pressed.connect(go)'                                    3
  "KeyName"      'function isPress(k) { return k === Qt.Key_Return }'                                 3
  "Arrows"       'Keys.onUpPressed: go()\nKeys.onEscapePressed: stop()'                               -
  "ShortcutStd"  'Shortcut {\n    sequence: StandardKey.InsertParagraphSeparator\n    onActivated: go()\n}' 4
  "ShortcutLines" 'Shortcut {\n    sequences: [\n        "Return"\n    ]\n    onActivated: go()\n}'   4
  "ShortcutSpace" 'Shortcut {\n    sequence: "Space"; onActivated: go()\n}'                            4
  "ShortcutBare" 'Shortcut {\n    sequences: [StandardKey.Save, "Return"]\n    onActivated: go()\n}'  4
  "ShortcutName" 'Shortcut {\n    sequence: keys.submit\n    onActivated: go()\n}'                     4
  "ShortcutOk"   'Shortcut {\n    sequences: [StandardKey.Save]\n    onActivated: go()\n}'             -
  "ShortcutCtrl" 'Shortcut {\n    sequences: ["Ctrl+Q"]\n    onActivated: go()\n}'                     -
  "ActionKey"    'Action {\n    shortcut: "Return"\n    onTriggered: go()\n}'                          4
  "MenuKey"      'Menu {\n    delegate: Pressed {}\n    Action {\n        shortcut: "Ctrl+O"\n    }\n}'   6
  "ActionCtrl"   'Pressed {\n    action: Action {\n        shortcut: "Ctrl+O"\n    }\n}'                -
  "Texts"        'Pressed {\n    // Button { onClicked: go() }\n    text: "Button { Keys.onSpacePressed }"\n}' -
  "Block"        '/* Button {\n    onClicked: go()\n} */\nPressed {}'                                  -
  "Definition"   'file:import QtQuick.Controls\nimport Tavelin\nButton {\n    PressRule.defaultAction: false\n}' -
  "Unruled"      'file:import QtQuick.Controls\nButton {\n    text: "x"\n}'                            2
  "RuleInChild"  'file:import QtQuick.Controls\nButton {\n    Item { PressRule.defaultAction: false }\n}' 2
  "Nested"       'file:import QtQuick.Controls\nButton {\n    PressRule.defaultAction: false\n    CheckBox {\n        onToggled: go()\n    }\n}' 4
)
source "$(dirname "$0")/planted-qml.sh"
exit $failed
