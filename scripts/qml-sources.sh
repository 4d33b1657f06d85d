# Sourced by the checks that read the UI's QML (check-key-rule.sh, check-focus-ring.sh). From the
# source root in `src`: `qml_files`, every QML file below ui/qml in order (the caller exits with
# success when there is none); `qml_bare`, an awk function `bare(line)` that gives a line without
# its texts and its comment, so neither a text nor a comment counts as code; and `qml_masked`, an
# awk rule that gathers each file (the caller empties `code`, `raw`, `lines` and `inBlock` on its
# first line) as one text: `code` with its comments blanked and its texts masked, of the same
# length so positions match (braces and semicolons in a text count for nothing), `raw` with its
# comments blanked only, and `starts[n]`, where line n starts.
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
qml_masked='
  {
    line = $0; cline = ""; rline = ""; quote = ""
    for (p = 1; p <= length(line); ++p) {
      c = substr(line, p, 1); d = substr(line, p, 2)
      if (inBlock) {
        if (d == "*/") { inBlock = 0; cline = cline "  "; rline = rline "  "; ++p } else { cline = cline " "; rline = rline " " }
      } else if (quote != "") {
        if (c == "\\") { cline = cline "xx"; rline = rline d; ++p; continue }
        if (c == quote) { quote = ""; cline = cline c; rline = rline c; continue }
        cline = cline ((c == "{" || c == "}" || c == ";") ? "x" : (c ~ /[A-Za-z0-9_]/ ? "x" : c)); rline = rline c
      } else if (d == "//") {
        for (; p <= length(line); ++p) { cline = cline " "; rline = rline " " }
      } else if (d == "/*") {
        inBlock = 1; cline = cline "  "; rline = rline "  "; ++p
      } else {
        if (c == "\"" || c == "\047" || c == "`") quote = c
        cline = cline c; rline = rline c
      }
    }
    starts[++lines] = length(code) + 1
    code = code cline "\n"; raw = raw rline "\n"
  }
'
