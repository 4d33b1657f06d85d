#!/usr/bin/env bash
# The layer check on a planted tree: each row is one file with one include (or, for QML, one line
# that may name a part's singleton), and whether the check must name it. Every tree also holds the
# planted singletons below. Usage: check-layers-test.sh <path of check-layers.sh>
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# file (below src/)              include line                          named
cases=(
  "platform/A.h"                 '#include "photo/PhotoFile.h"'          yes
  "photo/B.h"                    '#include "platform/Json.h"'            no
  "session/C.cpp"                '#include "controller/RunValues.h"'     yes
  "controller/D.cpp"             '#include <ui/design/Motion.h>'         yes
  "controller/E.cpp"             '#include "controller/RunValues.h"'     no
  "ui/F.cpp"                     '#include "session/SortSession.h"'      no
  "ui/review/J.cpp"              '#include "controller/RunValues.h"'     no
  "ui/review/K.cpp"              '#include "ui/design/Motion.h"'         no
  "ui/design/L.h"                '#include "ui/shell/UiSetup.h"'         yes
  "ui/design/M.cpp"              '#include <ui/review/DockTexts.h>'      yes
  "ui/design/N.cpp"              '#include "ui/design/Motion.h"'         no
  "ui/shell/O.cpp"               '#include "ui/design/Motion.h"'         no
  "ui/shell/P.cpp"               '#include "ui/flow/FlowScreenRules.h"'  no
  "ui/flow/Q.cpp"                '#include "ui/shell/Controller.h"'      yes
  "ui/review/R.cpp"              '#include <ui/audit/AuditRules.h>'      yes
  "ui/run/S.cpp"                 '#include "ui/design/Vocabulary.h"'     no
  "ui/brand/T.cpp"               '#include "ui/design/Motion.h"'         yes
  "ui/gallery/U.cpp"             '#include "ui/design/Motion.h"'         yes
  "ui/audit/V.cpp"               '#include "ui/gallery/Strip.h"'         yes
  "execution/trash/G.cpp"        '#  include "session/SortSession.h"'   yes
  "photo/H.cpp"                  '#include <QtCore/QString>'             no
  "photo/I.cpp"                  '// #include "ui/design/Motion.h"'      no
  "ui/qml/components/A.qml"      'text: FlowRules.count(3)'              yes
  "ui/qml/components/B.qml"      'color: Theme.accent'                   no
  "ui/qml/design/C.qml"          'property var m: RunRules.mode(1)'      yes
  "ui/qml/components/D.qml"      '    x: 4 + DockWords.width'            yes
  "ui/qml/screens/E.qml"         'text: FlowRules.count(RunRules.n)'     no
  "ui/qml/review/F.qml"          'text: FlowRules.count(2)'              yes
  "ui/qml/review/G.qml"          'text: DockWords.title'                 no
  "ui/qml/Main.qml"              'title: RunRules.title'                 no
  "ui/qml/components/H.qml"      '// FlowRules.count(3) is the screen'"'"'s' no
  "ui/qml/components/J.qml"      'text: card.FlowRules.count + myRunRules.n' no
  "ui/qml/gallery/K.qml"         'color: Theme.accent'                   yes
  "ui/qml/components/L.qml"      'property var rules: RunRules'          yes
  "ui/qml/components/M.qml"      'text: Tavelin.RunRules.title'          yes
  "ui/qml/components/N.qml"      'text: T.FlowRules.count(1)'            no
  "ui/qml/components/O.qml"      'property StageView view'               yes
  "ui/qml/design/P.qml"          'ReviewChip { }'                        yes
  "ui/qml/components/Q.qml"      'text: "RunRules " + card.ReviewChip'  no
  "ui/qml/review/R.qml"          'AuditRow { }'                          yes
  "ui/qml/screens/S.qml"         'StageView { width: 3 }'                no
  "ui/qml/review/T.qml"          'required property Shell shell'        yes
  "ui/qml/components/U.qml"      'property var vm: ViewModel.Keep'       no
  "ui/qml/screens/V.qml"         'text: Tavelin.Theme.accent'            no
)
# A file that imports the module under a name names it through that name.
aliased_file="ui/qml/components/W.qml"
aliased_text=$'import Tavelin 1.0 as T\ntext: T.RunRules.title' 

# What a QML line may name, declared the ways the module does: a singleton per part, C++ elements
# (one of the shell's, one foreign registration that stands for a lower layer's type) and QML files.
singletons=(
  "ui/design/Theme.h"      'class Theme : public QObject { Q_OBJECT QML_ELEMENT QML_SINGLETON };'
  "ui/flow/FlowRules.h"    'class FlowRulesObject : public QObject { Q_OBJECT QML_NAMED_ELEMENT(FlowRules) QML_SINGLETON };'
  "ui/review/DockWords.h"  'class DockWords : public QObject { Q_OBJECT QML_ELEMENT QML_SINGLETON };'
  "ui/run/RunRules.h"      'class RunRulesObject : public QObject { Q_OBJECT QML_NAMED_ELEMENT(RunRules) QML_SINGLETON };'
  "ui/review/StageView.h"  $'class StageView : public QObject {\n    Q_OBJECT\n    QML_ELEMENT\n};'
  "ui/shell/Shell.h"       'class Shell : public QObject { Q_OBJECT QML_ELEMENT };'
  "ui/shell/Types.h"       'struct ViewModelForeign { Q_GADGET QML_FOREIGN(ViewModel) QML_NAMED_ELEMENT(ViewModel) };'
  "ui/qml/review/ReviewChip.qml" 'Item { }'
  "ui/qml/audit/AuditRow.qml"    'Item { }'
)

cases+=("$aliased_file" "$aliased_text" yes)

failed=0
while [ ${#cases[@]} -gt 0 ]; do
  file=${cases[0]} line=${cases[1]} named=${cases[2]}
  cases=("${cases[@]:3}")
  rm -rf "$tree/src" && mkdir -p "$tree/src/$(dirname "$file")"
  for ((i = 0; i < ${#singletons[@]}; i += 2)); do
    mkdir -p "$tree/src/$(dirname "${singletons[i]}")"
    printf '%s\n' "${singletons[i + 1]}" > "$tree/src/${singletons[i]}"
  done
  printf '%s\n' "$line" > "$tree/src/$file"
  output=$(bash "$check" "$tree/src")
  status=$?
  if [ "$named" = yes ]; then
    if [ $status -ne 1 ] || ! grep -q "^$file:" <<<"$output"; then
      echo "FAIL: $file with '$line' was not named (exit $status): $output"
      failed=1
    fi
  elif [ $status -ne 0 ] || [ -n "$output" ]; then
    echo "FAIL: $file with '$line' was named (exit $status): $output"
    failed=1
  fi
done
exit $failed
