#!/usr/bin/env python3
"""The held-writes check on planted code: each row is one small source below a planted
src/execution (or a helper below src/platform), compiled as the build compiles src/execution, and
whether the check must name it. The check runs once over all of them together with the real
library's objects, so a planted call into platform code meets the real DurableIO and HeldFolder.

Usage: check-held-writes-test.py <check-held-writes.py> <src dir> <compile_commands.json>
                                 <allow-list> <object files of the core library…>
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

# What the rows include first: the C and std:: rows a light header, the rows that need Qt or our
# platform code one compiled once (a precompiled header), so that the table compiles in little time.
# Neither lies below src/execution: what they include is no row's own include.
LIGHT = """#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
"""
QT = """#pragma once
#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/Volumes.h"
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <fcntl.h>
using namespace tavelin;
"""


def c(code):
    """A function of its own around one row's C or std:: code."""
    return "void planted(const char* p, const char* q)\n{\n    %s\n}\n" % code


def qt(code):
    """The same for a row that uses Qt or our platform code."""
    return ("void planted(const QString& path, const QString& other, const char* p, const char* q, "
            "const HeldFolder& held, QString& text)\n{\n    %s\n}\n" % code)


# file below src               common header  its source                                        named
# (a fifth field: flags the row is compiled with besides the build's own)
ROWS = [
    # Folders made by path, by libc, std::filesystem and Qt.
    ("execution/Mkdir.cpp", LIGHT, c("::mkdir(p, 0755);"), True),
    ("execution/Waived.cpp", LIGHT, c("::mkdir(p, 0755);  // held-writes: the session store's folder"), True),
    ("execution/MkdirAtCwd.cpp", LIGHT, c("::mkdirat(-100, p, 0777);"), True),
    ("execution/CreateDirectory.cpp", LIGHT, c("std::filesystem::create_directory(p);"), True),
    ("execution/CreateDirectories.cpp", LIGHT, c("std::filesystem::create_directories(p);"), True),
    ("execution/QDirMkdir.cpp", QT, qt("QDir(path).mkdir(other);"), True),
    ("execution/QDirMkpath.cpp", QT, qt("QDir().mkpath(path);"), True),
    ("execution/Syscall.cpp", LIGHT, c("::syscall(SYS_mkdir, p, 0777);"), True),
    # Files created, opened for writing, truncated.
    ("execution/OpenTrunc.cpp", LIGHT, "#include <fcntl.h>\n" + c("::close(::open(p, O_WRONLY | O_TRUNC));"), True),
    ("execution/Creat.cpp", LIGHT, "extern \"C\" int creat(const char*, unsigned);\n" + c("::close(::creat(p, 0600));"),
     True),
    ("execution/Truncate.cpp", LIGHT, c("(void)::truncate(p, 0);"), True),
    ("execution/Fopen.cpp", LIGHT, c("std::fclose(std::fopen(p, \"w\"));"), True),
    ("execution/Ofstream.cpp", LIGHT, "#include <fstream>\n" + c("std::ofstream out(p); out << 1;"), True),
    ("execution/QFileWriteOnly.cpp", QT, qt("QFile f(path); f.open(QFile::WriteOnly);"), True),
    ("execution/QIODeviceBaseWriteOnly.cpp", QT, qt("QFile f(path); f.open(QIODeviceBase::WriteOnly);"), True),
    ("execution/QSaveFile.cpp", QT, "#include <QSaveFile>\n" + qt("QSaveFile f(path); f.open(QIODevice::WriteOnly);"),
     True),
    ("execution/QTemporaryFile.cpp", QT, "#include <QTemporaryFile>\n" + qt("QTemporaryFile f(path); f.open();"), True),
    ("execution/QLockFile.cpp", QT, "#include <QLockFile>\n" + qt("QLockFile f(path); f.tryLock();"), True),
    ("execution/DurableWriteNewFile.cpp", QT, qt("DurableIO::writeNewFile(path, QByteArray(\"x\"));"), True),
    ("execution/DurableCreateExclusive.cpp", QT, qt("DurableIO::createExclusive(path);"), True),
    ("execution/DurableAtomicReplace.cpp", QT, qt("DurableIO::atomicReplace(path, QByteArray(\"x\"));"), True),
    ("execution/DurableSyncDirectory.cpp", QT, qt("DurableIO::syncDirectory(path);"), True),
    # Copies, renames and links by path.
    ("execution/CopyFile.cpp", LIGHT, c("std::filesystem::copy_file(p, q);"), True),
    ("execution/QFileCopy.cpp", QT, qt("QFile file(path); file.copy(other);"), True),
    ("execution/QDirRename.cpp", QT, qt("QDir dir(path); dir.rename(other, text);"), True),
    ("execution/Rename.cpp", LIGHT, c("std::rename(p, q);"), True),
    ("execution/RenameAtCwd.cpp", LIGHT, "#include <fcntl.h>\n" + c("::renameat2(AT_FDCWD, p, AT_FDCWD, q, 1);"), True),
    ("execution/DurableRenameAtCwd.cpp", QT,
     qt("DurableIO::renameNoReplaceAt(-100, QByteArray(p), held.fd(), QByteArray(q), path, other);"), True),
    ("execution/Link.cpp", LIGHT, c("(void)::link(p, q);"), True),
    ("execution/Symlink.cpp", LIGHT, c("(void)::symlink(p, q);"), True),
    # Removals by path.
    ("execution/Unlink.cpp", LIGHT, c("::unlink(p);"), True),
    ("execution/Rmdir.cpp", LIGHT, c("::rmdir(p);"), True),
    ("execution/Remove.cpp", LIGHT, c("std::remove(p);"), True),
    ("execution/RemoveAll.cpp", LIGHT, c("std::filesystem::remove_all(p);"), True),
    ("execution/QFileRemove.cpp", QT, qt("QFile::remove(path);"), True),
    ("execution/QDirRemoveRecursively.cpp", QT, qt("QDir(path).removeRecursively();"), True),
    # A file's time set by path.
    ("execution/LastWriteTimeSet.cpp", LIGHT,
     c("std::filesystem::last_write_time(p, std::filesystem::last_write_time(q));"), True),
    # Another program run, which may write anywhere.
    ("execution/System.cpp", LIGHT, c("(void)std::system(p);"), True),
    ("execution/Popen.cpp", LIGHT, c("::pclose(::popen(p, \"r\"));"), True),
    ("execution/PosixSpawn.cpp", LIGHT,
     c("pid_t pid; char* argv[] = {nullptr}; ::posix_spawn(&pid, p, nullptr, nullptr, argv, nullptr);"), True),
    ("execution/Execv.cpp", LIGHT, c("char* argv[] = {nullptr}; ::execv(p, argv);"), True),
    ("execution/QProcessStart.cpp", QT, qt("QProcess process; process.start(path, {other}); process.waitForFinished();"),
     True),
    ("execution/QProcessExecute.cpp", QT, qt("QProcess::execute(path, {other});"), True),
    # Settings and images saved by path.
    ("execution/QSettings.cpp", QT, qt("QSettings settings(path, QSettings::IniFormat); settings.setValue(other, 1);"),
     True),
    ("execution/QImageSave.cpp", QT, qt("QImage(1, 1, QImage::Format_RGB32).save(path);"), True),
    # An object without machine code (intermediate code for link-time optimisation only): what it
    # calls cannot be read, so it is named whatever it does.
    ("execution/LinkTimeOnly.cpp", LIGHT, c("::mkdir(p, 0755);"), True, ["-flto", "-fno-fat-lto-objects"]),
    ("execution/LinkTimeOnlyReads.cpp", LIGHT, c("struct stat st {}; (void)::stat(p, &st);"), True,
     ["-flto", "-fno-fat-lto-objects"]),
    # Beside a source file: a header's inline function, and a header that is there to write.
    ("execution/Inline.hpp", None, "#pragma once\n#include <unistd.h>\ninline void plantedUnlink(const char* p) "
     "{ ::unlink(p); }\n", None),
    ("execution/InlineUser.cpp", LIGHT, "#include \"execution/Inline.hpp\"\n" + c("plantedUnlink(p);"), True),
    ("execution/Streams.hpp", None, "#pragma once\n#include <fstream>\n", True),
    ("execution/StreamsUser.cpp", LIGHT, "#include \"execution/Streams.hpp\"\n" + c("(void)p;"), False),
    ("platform/PlantedStreams.h", None, "#pragma once\n#include <fstream>\n", None),
    ("execution/StreamsAgain.cpp", LIGHT, "#include \"platform/PlantedStreams.h\"\n#include <fstream>\n" + c("(void)p;"),
     True),
    ("execution/SaveFileHeader.cpp", QT, "#include <QSaveFile>\n" + qt("(void)path;"), True),
    # A helper elsewhere that writes by path, two calls down.
    ("platform/PlantedWriter.cpp", LIGHT, "namespace {\nvoid deeper(const char* p) { ::unlink(p); }\n}\n"
     "void plantedWriteElsewhere(const char* p) { deeper(p); }\n", None),
    ("execution/HelperCaller.cpp", LIGHT, "void plantedWriteElsewhere(const char* p);\n" + c("plantedWriteElsewhere(p);"),
     True),
    # Allowed: the held folder, a source read through the named platform read, what only reads.
    ("execution/HeldWrites.cpp", QT, qt("held.writeNewFile(path, QByteArray(\"x\")); held.renameNoReplace(path, other); "
                                        "UniqueFd fd = held.createFile(other, 1, 0600); held.unlink(other); held.sync();"),
     False),
    ("execution/HeldOpen.cpp", QT, qt("const HeldFolder folder = HeldFolder::open(path); (void)folder.fileSize(other);"),
     False),
    ("execution/NamedRead.cpp", QT, qt("char buffer[16]; UniqueFd fd = DurableIO::openRegularForReading(path); "
                                       "(void)DurableIO::readSome(fd.get(), buffer, sizeof buffer, path);"), False),
    ("execution/Reads.cpp", QT, qt("struct stat st {}; (void)::stat(p, &st); (void)Volumes::info(path); "
                                   "(void)held.status(other); text.remove(0, 1); (void)QFile::encodeName(text);"),
     False),
    ("execution/StatOnly.cpp", LIGHT, c("struct stat st {}; (void)::lstat(p, &st); (void)std::filesystem::exists(q); "
                                        "(void)std::filesystem::last_write_time(q);"),
     False),
    # Reads by path and changes below a held folder through the named functions.
    ("execution/NamedOpens.cpp", QT,
     qt("::close(DurableIO::tryOpenForReading(p, O_RDONLY | O_DIRECTORY)); "
        "::close(DurableIO::tryOpenForReadingAt(held.fd(), q, O_PATH | O_NOFOLLOW)); "
        "(void)DurableIO::openForReading(path, O_RDONLY);"), False),
    ("execution/HeldChanges.cpp", QT,
     qt("const struct timespec times[2] = {}; (void)DurableIO::unlinkInFolder(held.fd(), p, 0); "
        "(void)DurableIO::setTimesInFolder(held.fd(), q, times, 0); "
        "DurableIO::renameNoReplaceBetweenFolders(held.fd(), QByteArray(p), held.fd(), QByteArray(q), path, other);"),
     False),
    # Allowed functions composed: what a read by path opened, changed through a descriptor or a
    # folder, is a change by path (a file of ours is named for it in the allow-list, with why).
    ("execution/ReadThenUnlink.cpp", QT,
     qt("UniqueFd folder = DurableIO::openForReading(path, O_RDONLY | O_DIRECTORY); "
        "(void)DurableIO::unlinkInFolder(folder.get(), p, 0);"), True),
    ("execution/ReadThenSetTimes.cpp", QT,
     qt("const struct timespec times[2] = {}; const int folder = DurableIO::tryOpenForReading(p, O_RDONLY); "
        "(void)DurableIO::setTimesInFolder(folder, q, times, 0);"), True),
    ("execution/ReadThenRename.cpp", QT,
     qt("UniqueFd folder = DurableIO::openForReading(path, O_RDONLY | O_DIRECTORY); "
        "DurableIO::renameNoReplaceBetweenFolders(folder.get(), QByteArray(p), held.fd(), QByteArray(q), path, "
        "other);"), True),
    ("execution/RootMakeFolders.cpp", QT, qt("(void)HeldFolder::open(QStringLiteral(\"/\")).makeFolders({path});"),
     True),
    ("execution/ReadThenFutimens.cpp", QT,
     qt("UniqueFd fd = DurableIO::openRegularForReading(path); ::futimens(fd.get(), nullptr);"), True),
    ("execution/ReadThenFchmod.cpp", QT, qt("::fchmod(DurableIO::tryOpenForReading(p, O_RDONLY), 0600);"), True),
    # The same with the open in a helper of ours elsewhere.
    ("platform/PlantedOpener.cpp", QT, "int plantedOpenFolder(const QString& path)\n{\n"
     "    return DurableIO::openForReading(path, O_RDONLY | O_DIRECTORY).release();\n}\n", None),
    ("execution/HelperReadThenUnlink.cpp", QT, "int plantedOpenFolder(const QString& path);\n"
     + qt("(void)DurableIO::unlinkInFolder(plantedOpenFolder(path), p, 0);"), True),
    # A change through a descriptor of the held folder's own making, with nothing opened by path.
    ("execution/HeldFchmod.cpp", QT,
     qt("UniqueFd fd = held.createFile(other, O_WRONLY, 0600); ::fchmod(fd.get(), 0600); ::futimens(fd.get(), nullptr);"),
     False),
    # Only what a drive's mounts tell is allowed of Volumes by name; a call the named reads do not
    # cover is followed like any helper's.
    ("execution/VolumesReads.cpp", QT,
     qt("(void)Volumes::mountOf(path); (void)Volumes::placeOf(path); (void)Volumes::whereLeads(path); "
        "(void)Volumes::driveFolderWithoutDrive(path); (void)Volumes::isRemovable(path);"), False),
    # A function of Volumes that is none of its named reads is followed like any helper's.
    ("platform/PlantedVolumes.cpp", LIGHT,
     "namespace tavelin::Volumes {\nvoid plantedForget(const char* p) { ::unlink(p); }\n}\n", None),
    ("execution/VolumesWriter.cpp", LIGHT, "namespace tavelin::Volumes {\nvoid plantedForget(const char* p);\n}\n"
     + c("tavelin::Volumes::plantedForget(p);"), True),
    # Optimised, a function's rare part lies in a section of its own (.cold); the call into it is left
    # to the linker, and the disassembly labels it with whatever lies at the placeholder's address,
    # here the next function, which removes by path. Only the relocations tell what is called.
    ("platform/PlantedCold.cpp", LIGHT, """#include <stdexcept>
long plantedSizeOf(const char* p)
{
    struct stat st {};
    if (::stat(p, &st) != 0)
        throw std::runtime_error(p);
    return st.st_size;
}
long plantedLinksOf(const char* p)
{
    struct stat st {};
    if (::lstat(p, &st) != 0)
        throw std::runtime_error(p);
    return long(st.st_nlink);
}
void plantedRemoveNext(const char* p)
{
    ::unlink(p);
}
""", None, ["-O2"]),
    ("execution/ColdCaller.cpp", LIGHT, "long plantedSizeOf(const char*);\nlong plantedLinksOf(const char*);\n"
     + c("(void)plantedSizeOf(p); (void)plantedLinksOf(q);"), False),
    ("execution/ColdNextCaller.cpp", LIGHT, "void plantedRemoveNext(const char*);\n" + c("plantedRemoveNext(p);"), True),
]


def main():
    check, source, commands_path, allow = sys.argv[1:5]
    objects = [o for arg in sys.argv[5:] for o in arg.split(";") if o]
    source = os.path.realpath(source)
    with open(commands_path, encoding="utf-8") as f:
        commands = json.load(f)
    # The command that compiled a source of src/execution, for the planted ones.
    template = next(e for e in commands if os.path.realpath(os.path.join(e["directory"], e["file"])).startswith(
        os.path.join(source, "execution") + os.sep))
    argv = shlex.split(template["command"])
    status = 0
    with tempfile.TemporaryDirectory(prefix="held-writes-test.") as tree:
        planted = os.path.join(tree, "src")
        entries = []
        jobs = []
        headers = {}
        for name, text in (("light.h", LIGHT), ("qt.h", QT)):
            headers[text] = os.path.join(tree, "prologue", name)
            os.makedirs(os.path.dirname(headers[text]), exist_ok=True)
            with open(headers[text], "w", encoding="utf-8") as out:
                out.write(text)
        flags = ["-I" + planted]
        skip = False
        for word in argv[1:]:
            if skip:
                skip = False
            elif word in ("-o", "-c", "-MF", "-MT", "-MQ"):
                skip = True
            elif word not in ("-MD", "-MMD", "-Werror") and not word.startswith(("-g", "-fsanitize", "-fno-sanitize")):
                flags.append(word)
        # Debug information and the sanitizers' instrumentation change no call the code makes; without
        # them the table compiles in a fraction of the time.
        flags.append("-w")
        made = subprocess.run([argv[0]] + flags + ["-x", "c++-header", "-o", headers[QT] + ".gch", headers[QT]],
                              cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if made.returncode != 0:
            print("the planted rows' common header does not compile:\n" + made.stdout)
            return 1
        for file, header, text, _, *extra in ROWS:
            path = os.path.join(planted, file)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
            if not file.endswith(".cpp"):
                continue
            output = os.path.join(tree, "objects", file + ".o")
            os.makedirs(os.path.dirname(output), exist_ok=True)
            command = [argv[0]] + flags + (extra[0] if extra else []) + ["-include", headers[header], "-o", output,
                                                                       "-c", path]
            entries.append({"directory": tree, "file": path, "command": shlex.join(command)})
            jobs.append((file, command, output))

        def compile_row(job):
            file, command, output = job
            result = subprocess.run(command, cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            return file, result.returncode, result.stdout

        with ThreadPoolExecutor(max_workers=4) as pool:
            for file, code, text in pool.map(compile_row, jobs):
                if code != 0:
                    print("a planted row does not compile: %s\n%s" % (file, text))
                    status = 1
        if status:
            return status
        planted_commands = os.path.join(tree, "compile_commands.json")
        with open(planted_commands, "w", encoding="utf-8") as out:
            json.dump(entries, out)
        # The real library without its own execution objects, whose place the planted ones take.
        library = [o for o in objects if os.sep + "execution" + os.sep not in o]
        result = subprocess.run([sys.executable, check, "--source", planted, "--commands", planted_commands,
                                 "--allow", allow] + [o for _, _, o in jobs] + library,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        named = {line.split(" ", 1)[0].split(":", 1)[0] for line in result.stdout.splitlines()}
        if result.returncode not in (0, 1):
            print("the check did not run:\n" + result.stdout)
            return 1
        for file, _, _, expected, *_ in ROWS:
            if expected is None:
                continue
            if expected and file not in named:
                print("not named: " + file)
                status = 1
            elif not expected and file in named:
                print("named wrongly: " + file)
                status = 1
        if status:
            print(result.stdout)
        # A file's own line may not allow a system call: that is for a named function to carry.
        waived = os.path.join(tree, "waived-allow.txt")
        with open(allow, encoding="utf-8") as original, open(waived, "w", encoding="utf-8") as out:
            out.write(original.read() + "\nexecution/Mkdir.cpp call mkdir  | only makes the session store's folder\n")
        result = subprocess.run([sys.executable, check, "--source", planted, "--commands", planted_commands,
                                 "--allow", waived] + [o for _, _, o in jobs] + library,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 2 or "execution/Mkdir.cpp may not call mkdir" not in result.stdout:
            print("a file's allowance of a system call was taken:\n" + result.stdout)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
