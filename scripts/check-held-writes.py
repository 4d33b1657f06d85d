#!/usr/bin/env python3
"""Everything the execution layer makes, writes, renames or removes goes through a folder it holds
open (platform/HeldFolder): nothing below a checked place is written by its path, which a drive gone,
a link put in a folder's place or a mount changed meanwhile would lead elsewhere.

This reads what the build made of src/execution, not how its lines are spelled:
- the symbols each of its object files calls (its undefined symbols, `objdump -t`): a libc,
  std::filesystem, stream or Qt function that makes, opens, writes, renames, removes or sets the
  time of a file by path is refused, and so are the *at calls (which take AT_FDCWD, -100, as
  readily as a held descriptor): the held folder makes those; so is running another program
  (system, popen, posix_spawn, exec…, QProcess), which may write anywhere;
- every function of ours outside src/execution it calls (a platform or photo helper) is followed
  through the library's objects (their relocations, and where one section holds several functions
  the calls the assembler resolved in it, never the label of a target left to the linker): one that
  reaches such a call is refused as if the execution object made it;
- the headers its own files include, as the compiler met them (`-dI`): a header that is there to
  write by path (<fstream>, <filesystem>, <QSaveFile>, <fcntl.h>, …) is refused.
An object whose calls it cannot read (one without machine code, compiled with -flto only, or one
objdump does not know) fails the check: it would otherwise pass unseen.
What may be all the same is in the allow-list (scripts/held-writes-allow.txt), each with why: the
held folder's functions, the named platform functions that read by path or change a file only
below a folder held open, and, for a named file, a header it needs for its flags.

Allowed functions compose: a folder opened by path for reading can be handed to a change through a
descriptor. So the allow-list names which allowed functions open by path (`read`: their descriptor
or folder was found by its path) and which change a file through a descriptor or a folder held
(`change`; fchmod, fchown, futimens and the like change a file through any descriptor, a read-only
one too). An object of src/execution that reaches both, itself or through the helpers of ours
outside src/execution it calls, changes what a path found: it is refused unless the allow-list
names that file's composition with why (the place it opens checked before anything is changed
through it). Which descriptor reaches which change the symbols cannot tell: within a named file,
and between two files of src/execution (one opens, the other changes), that rests on review.

Usage: check-held-writes.py --source <src dir> --commands <compile_commands.json>
                            --allow <allow-list> <object files of the core library…>
(object files may also come as one argument separated by ';', as CMake's $<TARGET_OBJECTS> gives them)
"""
import argparse
import fnmatch
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

# The C library's calls that make, open, write, rename, link or remove by path, the *at forms with
# them (their descriptor may be AT_FDCWD, -100), and `syscall`, which can be any of them.
C_WRITES = set("""
open open64 __open_2 __open64_2 openat openat64 __openat_2 __openat64_2 creat creat64
fopen fopen64 freopen freopen64 mkdir mkdirat mknod mknodat mkfifo mkfifoat __xmknod __xmknodat
rename renameat renameat2 link linkat symlink symlinkat unlink unlinkat rmdir remove
truncate truncate64 mkstemp mkstemp64 mkostemp mkostemp64 mkstemps mkstemps64 mkostemps mkostemps64
mkdtemp tmpfile tmpfile64 chmod fchmodat lchmod chown lchown fchownat utime utimes lutimes futimesat
utimensat setxattr lsetxattr removexattr lremovexattr name_to_handle_at open_by_handle_at syscall
""".split())

# The C library's calls that change a file through any descriptor, one opened for reading only too:
# not writes by path by themselves, but one when the descriptor came from a path (see `read`).
C_CHANGES = set("""
fchmod fchown futimens futimes fsetxattr fremovexattr
""".split())

# Calls that run another program: whatever it writes, and where, no check of ours can see.
C_RUNS = set("""
system popen posix_spawn posix_spawnp execv execve execvp execvpe execl execle execlp fexecve execveat
""".split())

# The same in C++ and Qt (demangled names; * matches any rest). A QFile, QSaveFile or QTemporaryFile
# is refused whatever it is asked: whether an open writes cannot be told from its symbol.
CXX_WRITES = [
    "std::filesystem::create_director*", "std::filesystem::create_hard_link*",
    "std::filesystem::create_symlink*", "std::filesystem::copy*", "std::filesystem::rename*",
    "std::filesystem::remove*", "std::filesystem::resize_file*", "std::filesystem::permissions*",
    # The setter of a file's time (the getter takes no time).
    "std::filesystem::last_write_time(*, std::chrono::time_point<*",
    "std::filesystem::__cxx11::create_director*", "std::filesystem::__cxx11::copy*",
    "std::filesystem::__cxx11::rename*", "std::filesystem::__cxx11::remove*",
    "std::basic_ofstream<*", "std::basic_fstream<*", "std::basic_filebuf<*>::open*",
    "std::__basic_file<*>::open*",
    "QFile::*", "QFileDevice::*", "QSaveFile::*", "QTemporaryFile::*", "QTemporaryDir::*", "QLockFile::*",
    "QIODevice::open(*",
    "QDir::mkdir(*", "QDir::mkpath(*", "QDir::rename(*", "QDir::remove(*", "QDir::removeRecursively(*",
    "QDir::rmdir(*", "QDir::rmpath(*",
    # A settings file is written by its path whenever the object syncs (at the latest when it goes).
    "QSettings::*",
    "QImage::save(*", "QPixmap::save(*", "QImageWriter::*",
]

# The same in Qt for running another program.
CXX_RUNS = ["QProcess::*"]

# QFile's conversions between a name and its bytes touch no file.
NAME_CONVERSIONS = ["QFile::encodeName(*", "QFile::decodeName(*"]

# Headers that are included only to write by path.
# <fcntl.h> and <sys/stat.h> bring AT_FDCWD and the calls by path along with the flags a held
# folder's open needs, so a file that includes them is named in the allow-list.
HEADER_WRITES = {
    "fstream", "filesystem", "QSaveFile", "qsavefile.h", "QTemporaryFile", "qtemporaryfile.h",
    "QTemporaryDir", "qtemporarydir.h", "QLockFile", "qlockfile.h", "fcntl.h", "sys/stat.h",
}


def fail(message):
    print("check-held-writes: " + message, file=sys.stderr)
    sys.exit(2)


def run(argv, doing, **kwargs):
    """The tool's output; its failure ends the check, saying what could not be done."""
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            errors="replace", **kwargs)
    if result.returncode != 0:
        fail("cannot %s: %s" % (doing, result.stderr.strip()[-2000:]))
    return result


class AllowList:
    """Lines "call <pattern> | why" (a function anything in src/execution may call), "read <pattern>
    | why" and "change <pattern> | why" (the same, and it opens by path, or changes through a
    descriptor or a folder held), and "<file below src> call|include|compose <pattern> | why" (only
    that file; compose: the file may reach a change through what this `read` function opened). A
    file's call is a function of ours, never a system call: what a raw call by path or through a
    descriptor may do would rest on a comment, where a named function (a read-only open, a change
    below a held folder) carries it."""

    def __init__(self, path):
        self.calls = []      # patterns
        self.reads = []      # patterns of allowed functions that open by path
        self.changes = []    # patterns of allowed functions that change through a descriptor
        self.in_file = []    # [file, kind, pattern, line number, used]
        with open(path, encoding="utf-8") as source:
            for number, line in enumerate(source, 1):
                line = line.rstrip("\n")
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                left, bar, why = line.partition("|")
                words = left.split()
                if not bar or not why.strip() or len(words) < 2:
                    fail("%s:%d: a line is \"[file] call|include <what> | why\"" % (path, number))
                if words[0] in ("call", "read", "change"):
                    self.calls.append(" ".join(words[1:]))
                    if words[0] == "read":
                        self.reads.append(" ".join(words[1:]))
                    elif words[0] == "change":
                        self.changes.append(" ".join(words[1:]))
                elif len(words) >= 3 and words[1] in ("call", "include", "compose"):
                    pattern = " ".join(words[2:])
                    if words[1] == "call" and any(fnmatch.fnmatchcase(c, pattern) for c in C_WRITES | C_RUNS):
                        fail("%s:%d: %s may not call %s by itself: route it through a named function" % (
                            path, number, words[0], pattern))
                    self.in_file.append([words[0], words[1], pattern, number, False])
                else:
                    fail("%s:%d: a line is \"[file] call|include <what> | why\"" % (path, number))
        self.path = path

    def callable(self, name):
        return any(fnmatch.fnmatchcase(name, pattern) for pattern in self.calls)

    def kinds(self, name):
        """"read" and "change" as the list names this function (a C call that changes through a
        descriptor is a change without a line)."""
        found = set()
        if any(fnmatch.fnmatchcase(name, pattern) for pattern in self.reads):
            found.add("read")
        if name in C_CHANGES or any(fnmatch.fnmatchcase(name, pattern) for pattern in self.changes):
            found.add("change")
        return found

    def allowed_in(self, file, kind, name):
        for entry in self.in_file:
            if entry[0] == file and entry[1] == kind and fnmatch.fnmatchcase(name, entry[2]):
                entry[4] = True
                return True
        return False


def demangle_all(names):
    names = sorted(names)
    if not names:
        return {}
    out = run(["c++filt"], "demangle", input="\n".join(names) + "\n").stdout.split("\n")
    return dict(zip(names, out))


def refused(demangled):
    """What is wrong with calling this function, or None."""
    if any(fnmatch.fnmatchcase(demangled, p) for p in NAME_CONVERSIONS):
        return None
    if demangled in C_RUNS or any(fnmatch.fnmatchcase(demangled, p) for p in CXX_RUNS):
        return "runs another program, which may write anywhere by path"
    if demangled in C_WRITES or any(fnmatch.fnmatchcase(demangled, p) for p in CXX_WRITES):
        return "a write by path, or one that cannot be told from it, outside the held folder"
    return None


class ObjectFile:
    """One object file's symbols and, for each function or table defined in it, what it refers to."""

    def __init__(self, path):
        self.path = path
        self.undefined = set()
        self.local = set()
        self.sections = {}  # section → [(start, size, name)] in address order
        self.unreadable = None  # why what this object calls cannot be read from it
        out = subprocess.run(["objdump", "-t", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             errors="replace")
        if out.returncode != 0:
            self.unreadable = "objdump cannot read it (%s)" % out.stderr.strip()[-300:]
            return
        entry = re.compile(r"^([0-9a-f]+) (.{7}) (\S+)\t([0-9a-f]+) (?:\.hidden )?(.+)$")
        for line in out.stdout.splitlines():
            m = entry.match(line)
            if not m:
                continue
            flags, section, name = m.group(2), m.group(3), m.group(5)
            if section == "*UND*":
                self.undefined.add(name)
            elif flags[5] != "d" and flags[6] != "f" and section != "*ABS*":
                if flags[0] == "l":
                    self.local.add(name)
                self.sections.setdefault(section, []).append((int(m.group(1), 16), int(m.group(4), 16), name))
        for symbols in self.sections.values():
            symbols.sort()
        # Compiled for link-time optimisation only (-flto without -ffat-lto-objects): the object holds
        # the compiler's intermediate code, no machine code, and names none of the calls it makes.
        if re.search(r"\s__gnu_lto_slim$", out.stdout, re.M):
            self.unreadable = "it holds no machine code (compiled for link-time optimisation only, -flto)"

    def key(self, name):
        """A local symbol is known only inside its object: two objects may each have their own."""
        return (self.path, name) if name in self.local else name

    def owner(self, section, offset):
        found = None
        for start, size, name in self.sections.get(section, ()):
            if start > offset:
                break
            if offset < start + max(size, 1) or found is None:
                found = name
        return found

    def calls(self):
        """Every function or table defined here → the symbols it refers to. The relocations name what
        another section or object holds; a call within one section (a local function of the same
        source) needs none and is read from the disassembly of the sections holding several."""
        refs = {}
        out = run(["objdump", "-r", self.path], "read the relocations of %s" % self.path)
        section = None
        header = re.compile(r"^RELOCATION RECORDS FOR \[(.+)\]:$")
        record = re.compile(r"^([0-9a-f]+) (\S+)\s+(.+?)([-+]0x[0-9a-f]+)?$")
        for line in out.stdout.splitlines():
            m = header.match(line)
            if m:
                section = m.group(1)
                if section.startswith((".debug", ".eh_frame", ".gcc_except_table", ".note", ".init_array",
                                       ".fini_array", ".comment")):
                    section = None
                continue
            m = record.match(line) if section else None
            if not m or m.group(2) == "TYPE":
                continue
            function = self.owner(section, int(m.group(1), 16))
            if function is None:
                continue
            target = m.group(3)
            if target.startswith("."):
                # A local symbol reached through its section's own; a call's displacement counts from
                # the end of its 4 bytes.
                offset = int(m.group(4) or "0", 16) + (4 if m.group(2).endswith(("PC32", "PLT32")) else 0)
                target = self.owner(target, offset)
                if target is None:
                    continue
            if target != function:
                refs.setdefault(self.key(function), set()).add(self.key(target))
        shared = [name for name, symbols in self.sections.items()
                  if name.startswith(".text") and len(symbols) > 1]
        if shared:
            # With the relocations beside the code (-r): an instruction followed by one has a target
            # the assembler left to the linker (another section, such as a function's .cold part at
            # -O2, or another object), and the label objdump prints for it is only whatever lies at
            # the placeholder's address, often the next function. Such a target was read from the
            # relocations above; only a label the assembler resolved is read here.
            out = run(["objdump", "-dr", "--no-show-raw-insn"] + [a for s in shared for a in ("-j", s)] + [self.path],
                      "disassemble %s" % self.path)
            current = None
            pending = None
            label = re.compile(r"^[0-9a-f]+ <(.+)>:$")
            instruction = re.compile(r"^\s*[0-9a-f]+:\t")
            relocation = re.compile(r"^\s*[0-9a-f]+: R_")
            target = re.compile(r"\s<([^>+]+)(\+0x[0-9a-f]+)?>$")

            def take():
                if pending:
                    refs.setdefault(self.key(pending[0]), set()).add(self.key(pending[1]))

            for line in out.stdout.splitlines():
                if relocation.match(line):
                    pending = None
                    continue
                m = label.match(line)
                if m:
                    take()
                    pending = None
                    current = m.group(1)
                    continue
                if not instruction.match(line):
                    continue
                take()
                pending = None
                m = target.search(line) if current else None
                if m and m.group(1) != current and not m.group(1).startswith("."):
                    pending = (current, m.group(1))
            take()
        return refs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--commands", required=True)
    parser.add_argument("--allow", required=True)
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()

    source = os.path.realpath(args.source)
    execution_root = os.path.join(source, "execution") + os.sep
    objects = [os.path.realpath(o) for arg in args.objects for o in arg.split(";") if o]
    missing = [o for o in objects if not os.path.isfile(o)]
    if missing:
        fail("object files missing (build first): " + ", ".join(missing[:5]))
    allow = AllowList(args.allow)

    # Which object comes from which source, and how it was compiled.
    with open(args.commands, encoding="utf-8") as f:
        commands = json.load(f)
    compiled = {}
    for entry in commands:
        argv = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
        if "-o" not in argv:
            continue
        output = os.path.realpath(os.path.join(entry["directory"], argv[argv.index("-o") + 1]))
        compiled[output] = (os.path.realpath(os.path.join(entry["directory"], entry["file"])), argv,
                            entry["directory"])
    execution = {o: compiled[o] for o in objects if o in compiled and compiled[o][0].startswith(execution_root)}
    if not execution:
        fail("no object file of %s among those given" % execution_root)

    def file_of(path):
        return os.path.relpath(path, source)

    # Every object's symbols; what a function calls is read only for the objects src/execution
    # reaches outside itself (through their relocations and disassembly).
    with ProcessPoolExecutor(max_workers=4) as pool:
        library = list(pool.map(ObjectFile, objects))
        execution_objects = [obj for obj in library if obj.path in execution]
        # A function of another execution object is that object's own finding.
        execution_symbols = {name for obj in execution_objects
                             for symbols in obj.sections.values() for _, _, name in symbols}
        where = {}
        for obj in library:
            if obj.path not in execution:
                for symbols in obj.sections.values():
                    for _, _, name in symbols:
                        where.setdefault(obj.key(name), obj)
        names = set()
        for obj in library:
            names |= obj.undefined | {name for symbols in obj.sections.values() for _, _, name in symbols}
        pretty = demangle_all(names)

        def show(key):
            return pretty.get(key[1] if isinstance(key, tuple) else key, str(key))

        graph = {}
        loaded = set()
        wanted = {symbol for obj in execution_objects for symbol in obj.undefined} - execution_symbols
        seen = set(wanted)
        while wanted:
            owners = {where[key].path: where[key] for key in wanted
                      if key in where and where[key].path not in loaded and not allow.callable(show(key))}
            wanted = set()
            for path, refs in zip(owners, pool.map(ObjectFile.calls, owners.values())):
                loaded.add(path)
                for function, targets in refs.items():
                    graph.setdefault(function, set()).update(targets)
                    wanted |= targets - seen
            seen |= wanted

    # Backwards from the writes by path: which functions reach one, and through what. An allowed
    # function (the held folder, a named read) is where a way stops.
    callers = {}
    for function, targets in graph.items():
        for target in targets:
            callers.setdefault(target, set()).add(function)
    next_step = {}
    called = {symbol for obj in execution_objects for symbol in obj.undefined}
    frontier = [n for n in set(callers) | set(graph) | called if refused(show(n))]
    for n in frontier:
        next_step[n] = None
    while frontier:
        later = []
        for n in frontier:
            for caller in sorted(callers.get(n, ()), key=str):
                if caller not in next_step and not allow.callable(show(caller)):
                    next_step[caller] = n
                    later.append(caller)
        frontier = later

    def chain(key):
        way = []
        while key is not None:
            way.append(show(key))
            key = next_step[key]
        return way

    # An object whose calls cannot be read would pass unseen: it fails the check, named by its
    # source where the build knows it.
    found = ["%s: the check cannot read what this object calls: %s" % (
                 file_of(compiled[obj.path][0]) if obj.path in compiled else obj.path, obj.unreadable)
             for obj in sorted(library, key=lambda o: o.path) if obj.unreadable]
    for path in sorted(execution, key=lambda o: file_of(execution[o][0])):
        obj = next(o for o in library if o.path == path)
        file = file_of(execution[path][0])
        for symbol in sorted(obj.undefined):
            if symbol in next_step and symbol not in execution_symbols:
                way = chain(symbol)
                if not allow.allowed_in(file, "call", way[0]):
                    found.append("%s calls %s: %s" % (file, " → ".join(way), refused(way[-1])))

    # Compositions: what each object reaches of the named opens by path and of the changes through
    # a descriptor, itself or through the helpers of ours outside src/execution it calls, never past
    # another allowed function. A function of another execution object is that object's own: what
    # one file opens and hands to another to change through is not seen (see the map).
    for path in sorted(execution, key=lambda o: file_of(execution[o][0])):
        obj = next(o for o in library if o.path == path)
        file = file_of(execution[path][0])
        reached = {"read": [], "change": []}
        wanted = sorted(obj.undefined, key=str)
        visited = set(wanted)
        while wanted:
            later = []
            for key in wanted:
                name = show(key)
                for kind in allow.kinds(name):
                    reached[kind].append(name)
                if allow.callable(name) or name in C_CHANGES or key in execution_symbols:
                    continue
                for target in sorted(graph.get(key, ()), key=str):
                    if target not in visited:
                        visited.add(target)
                        later.append(target)
            wanted = later
        if reached["change"]:
            for read in sorted(set(reached["read"])):
                if not allow.allowed_in(file, "compose", read):
                    found.append("%s composes %s with %s: a change through what was opened by path, a write by path"
                                 % (file, read, sorted(reached["change"])[0]))

    # The headers src/execution's own files include, as the compiler saw them: every #include it
    # met (-dI), also one of a header that an earlier include had brought already, each in the
    # file that says it.
    def includes(path):
        src, argv, directory = execution[path]
        cmd, skip = [], False
        for word in argv:
            if skip:
                skip = False
            elif word in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
            elif word not in ("-c", "-MD", "-MMD"):
                cmd.append(word)
        out = run(cmd + ["-E", "-dI", "-o", "-"], "preprocess %s" % src, cwd=directory)
        marker = re.compile(r'^# \d+ "(.*)"')
        directive = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
        current = src
        result = []
        for line in out.stdout.splitlines():
            if not line.startswith(("#", " ", "\t")):
                continue
            m = marker.match(line)
            if m:
                current = os.path.normpath(os.path.join(directory, m.group(1)))
                continue
            m = directive.match(line)
            if m and current.startswith(execution_root):
                result.append((current, m.group(1)))
        return result

    with ThreadPoolExecutor(max_workers=4) as pool:
        listed = list(pool.map(includes, sorted(execution)))
    reported = set()
    for includer, header in (pair for pairs in listed for pair in pairs):
        name = next((h for h in sorted(HEADER_WRITES) if header == h or header.endswith("/" + h)), None)
        who = file_of(includer)
        if not name or (who, name) in reported:
            continue
        reported.add((who, name))
        if not allow.allowed_in(who, "include", name):
            found.append("%s includes <%s>: a header for writing by path" % (who, name))

    for file, kind, pattern, number, used in allow.in_file:
        if not used:
            found.append("%s:%d: \"%s %s %s\" allows nothing any more: remove it" % (allow.path, number, file,
                                                                                   kind, pattern))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
