# Sourced by the tests of the QML checks: tries `check` on the planted tree `tree`, one file at a
# time, from the rows of `cases` (name, body, line): the body is written inside an Item into
# ui/qml/screens/<name>.qml, from its line 3 (a body that begins with "file:" is the whole file,
# from its line 1); the check must name the file at `line`, or, for "-", pass it without a word. Prints each row that does not hold; `failed` is 1 when there is one.
qml=$tree/ui/qml
mkdir -p "$qml/screens"
failed=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  name=${cases[i]}; body=${cases[i + 1]}; line=${cases[i + 2]}
  rm -f "$qml/screens/"*.qml
  if [[ $body == file:* ]]; then
    printf '%b\n' "${body#file:}" >"$qml/screens/$name.qml"
  else
    printf 'import QtQuick\nItem {\n%b\n}\n' "$(printf '%b' "$body" | sed 's/^/    /')" >"$qml/screens/$name.qml"
  fi
  out=$(bash "$check" "$tree" 2>&1); status=$?
  if [ "$line" = - ]; then
    if [ $status -ne 0 ] || [ -n "$out" ]; then
      printf 'FAIL %s: refused, though it must pass:\n%s\n' "$name" "$out"; failed=1
    fi
  elif [ $status -eq 0 ] || ! grep -q "^ui/qml/screens/$name.qml:$line: " <<<"$out"; then
    printf 'FAIL %s: not named at line %s (status %d):\n%s\n' "$name" "$line" "$status" "$out"; failed=1
  fi
done
[ $failed -eq 0 ] && echo "all rows hold"
