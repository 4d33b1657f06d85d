# Sourced by the checks that read the UI's QML as text (check-key-rule.sh, check-focus-ring.sh).
# From the source root in `src`: `qml_files`, every QML file below ui/qml in order (the caller exits
# with success when there is none), and `qml_bare`, an awk function `bare(line)` that gives a line
# without its texts and its comment, so neither a text nor a comment counts as code.
qml_files=()
if [ -d "$src/ui/qml" ]; then
  mapfile -t qml_files < <(find "$src/ui/qml" -name '*.qml' | sort)
fi
[ ${#qml_files[@]} -gt 0 ] || exit 0
qml_bare='
  function bare(line) {
    gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
    gsub(/\047([^\047\\]|\\.)*\047/, "\"\"", line)
    sub(/\/\/.*/, "", line)
    return line
  }'
