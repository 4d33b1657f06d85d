#!/usr/bin/env bash
# Everything the execution layer writes or removes goes through a folder it holds open
# (platform/HeldFolder): nothing below a checked place is made, created, renamed or removed by its
# path, which a drive gone, a link put in a folder's place or a mount changed meanwhile would lead
# elsewhere. This names each line of src/execution that makes a folder, creates, renames or removes
# a file or folder by path, or syncs a folder by path. A line that writes into a place that is not
# below a result base (the session store's folder) carries "held-writes:" and why.
# Usage: check-held-writes.sh <src dir>
set -uo pipefail
src=${1:?usage: check-held-writes.sh <src dir>}
root="$src/execution"
[ -d "$root" ] || { echo "no folder $root" >&2; exit 2; }

# what                               extended regular expression
rules=(
  "a folder made by path"            '(^|[^A-Za-z0-9_.>])(::|std::)?mkdir[[:space:]]*\('
  "a folder made by path"            '(makeDirectories|mkpath|create_directories?)[[:space:]]*\('
  "a file created by path"           'O_CREAT'
  "a file created by path"           '(^|[^A-Za-z0-9_.>])(::|std::)?(creat|mkfifo|mknod)[[:space:]]*\('
  "a rename or link by path"         '(^|[^A-Za-z0-9_.>])(::|std::)?(rename|link|symlink)[[:space:]]*\('
  "a removal by path"                '(^|[^A-Za-z0-9_.>])(::|std::)?(unlink|remove|rmdir)[[:space:]]*\('
  "a removal by path"                '(\.|->)(rmdir|rmpath|removeRecursively)[[:space:]]*\(|QFile::remove|filesystem::remove'
  "a call relative to the working folder" 'AT_FDCWD'
  "a DurableIO write by path"        'DurableIO::(writeNewFile|atomicReplace|createExclusive|renameNoReplace|appendLine|syncDirectory)[[:space:]]*\('
  "a Qt write by path"               'QIODevice::(WriteOnly|ReadWrite|Append)|QSaveFile|QFile::(rename|copy|link)[[:space:]]*\('
)

found=0
while IFS= read -r -d '' file; do
  for ((i = 0; i < ${#rules[@]}; i += 2)); do
    what=${rules[i]}
    pattern=${rules[i+1]}
    while IFS=: read -r line text; do
      # Comments and waived lines are not calls.
      [[ $text =~ ^[[:space:]]*(//|\*) ]] && continue
      [[ $text == *"held-writes:"* ]] && continue
      echo "${file#"$src"/}:$line: $what outside the held folder: ${text#"${text%%[![:space:]]*}"}"
      found=1
    done < <(grep -nE -- "$pattern" "$file")
  done
done < <(find "$root" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
exit $found
