#!/usr/bin/env bash
# The held-writes check on a planted tree: each row is one file below src/execution with one line,
# and whether the check must name it. Usage: check-held-writes-test.sh <path of check-held-writes.sh>
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# file (below src/execution)   line                                                          named
cases=(
  "A.cpp"        '    ::mkdir(path.constData(), 0777);'                                  yes
  "B.cpp"        '    if (mkdir(p, 0755) < 0)'                                           yes
  "C.cpp"        '    FileSystem::makeDirectories(folder);'                               yes
  "D.cpp"        '    QDir().mkpath(base);'                                                yes
  "E.cpp"        '    fd = ::open(native, O_WRONLY | O_CREAT | O_EXCL, 0600);'            yes
  "F.cpp"        '    const int flags = O_RDWR | O_CREAT;'                                 yes
  "G.cpp"        '    ::rename(from, to);'                                                 yes
  "H.cpp"        '    ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE);'            yes
  "I.cpp"        '    DurableIO::renameNoReplaceAt(AT_FDCWD, a, folder.fd(), b, x, y);'    yes
  "J.cpp"        '    DurableIO::writeNewFile(marker, content, 0644);'                    yes
  "K.cpp"        '    DurableIO::atomicReplace(marker, content);'                          yes
  "L.cpp"        '    UniqueFd fd = DurableIO::createExclusive(to, 0600);'                yes
  "M.cpp"        '    DurableIO::renameNoReplace(partial, entry.stagingURL);'             yes
  "N.cpp"        '    DurableIO::syncDirectory(folder);'                                   yes
  "O.cpp"        '    ::link(a, b);'                                                       yes
  "P.cpp"        '    QFile f(path); f.open(QIODevice::WriteOnly);'                        yes
  "trash/Q.cpp"  '    ::symlink(target, path);'                                            yes
  "R.h"          '    std::filesystem::create_directories(path);'                          yes
  "S.cpp"        '    const HeldFolder dated = held.makeFolders(relative);'               no
  "T.cpp"        '    UniqueFd fd = folder.createFile(name, O_RDWR, 0600);'               no
  "U.cpp"        '    folder.renameNoReplace(temporary, name);'                           no
  "V.cpp"        '    DurableIO::renameNoReplaceAt(source.folder.get(), n, folder.fd(), m, x, y);' no
  "W.cpp"        '    ::mkdirat(folder, name, 0777);'                                     no
  "X.cpp"        '    // ::mkdir by path would land on the disk beneath'                   no
  "Y.cpp"        '    ::mkdir(p, 0755);  // held-writes: the session store'"'"'s folder'   no
  "Z.cpp"        '    folder.link(a, b); folder.sync();'                                  no
  "trash/a.cpp"  '    fd = ::open(native, O_RDONLY | O_NOFOLLOW);'                         no
  "Rm1.cpp"      '    ::unlink(path.constData());'                                         yes
  "trash/Rm2.cpp" '    if (::rmdir(QFile::encodeName(folder).constData()) != 0)'          yes
  "Rm3.cpp"      '    QFile::remove(marker);'                                              yes
  "Rm4.cpp"      '    QDir(folder).removeRecursively();'                                   yes
  "Rm5.cpp"      '    std::filesystem::remove_all(root);'                                  yes
  "Rm6.cpp"      '    remove(path);'                                                       yes
  "Rm7.cpp"      '    folder.unlink(name); entry.second.removeEmptyFolder(group);'         no
  "Rm8.cpp"      '    ::unlinkat(held.fd(), name.constData(), AT_REMOVEDIR);'              no
  "Rm9.cpp"      '    text.remove(0, 1); removeNew(); removeOpened(source);'               no
)

status=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  file=${cases[i]}
  text=${cases[i+1]}
  named=${cases[i+2]}
  rm -rf "$tree/src"
  mkdir -p "$tree/src/execution/$(dirname "$file")"
  printf '%s\n' "// planted" "$text" > "$tree/src/execution/$file"
  output=$(bash "$check" "$tree/src" 2>&1)
  code=$?
  if [[ $named == yes ]]; then
    if [[ $code -eq 0 || $output != *"execution/$file:2:"* ]]; then
      echo "not named: $file: $text"
      echo "$output"
      status=1
    fi
  elif [[ $code -ne 0 ]]; then
    echo "named wrongly: $file: $text"
    echo "$output"
    status=1
  fi
done
exit $status
