/*
 * Runs the file primitives of DurableIO against real files in a scratch directory, and checks the
 * German error sentences and the UUID text form beside them. Each DurableIO test builds its own
 * ScratchDir, so no files pass from one test to the next. A refused call is expected to throw
 * PosixError, which errorOf turns into a plain number; the test then reads the directory back to
 * show that the refusal changed nothing. The two calls that open by name without throwing, and the
 * held-folder calls that return -1, are checked through errno instead.
 */
#include "platform/DurableIO.h"
#include "platform/SystemErrorText.h"
#include "platform/UuidText.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using tavelin::test::ScratchDir;

namespace {

// Gives 0 when the action runs to its end, so 0 in a table means success. Only PosixError is
// caught; an exception of another type leaves the helper and fails the test. A failed EXPECT
// inside the action does not throw, so it is reported on its own even when 0 comes back.
int errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const PosixError& error) {
        return error.code();
    }
    return 0;
}

}  // namespace

TEST(DurableIO, RenameNeverReplacesAnExistingName)
{
    ScratchDir dir;
    const QString from = dir.write("a.jpg", "new");
    const QString to = dir.write("b.jpg", "old");
    EXPECT_EQ(errorOf([&] { DurableIO::renameNoReplace(from, to); }), EEXIST);
    EXPECT_EQ(DurableIO::readFile(to), "old");
    EXPECT_EQ(DurableIO::readFile(from), "new");

    // The refused rename left the source in place, so the same file can now move to an unused
    // name. That shows the EEXIST above came from the taken target and not from the source.
    const QString free = dir.file("c.jpg");
    DurableIO::renameNoReplace(from, free);
    EXPECT_FALSE(QFile::exists(from));
    EXPECT_EQ(DurableIO::readFile(free), "new");
}

TEST(DurableIO, ExclusiveCreateRefusesExistingNamesAndLinks)
{
    ScratchDir dir;
    const QString existing = dir.write("x", "keep");
    EXPECT_EQ(errorOf([&] { DurableIO::writeNewFile(existing, "other"); }), EEXIST);
    EXPECT_EQ(DurableIO::readFile(existing), "keep");

    // A symlink planted at the name must not redirect the write.
    const QString link = dir.file("link");
    // The link dangles on purpose: an open that followed it would create "target", and the exists
    // check below would find it.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("target")).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(errorOf([&] { DurableIO::writeNewFile(link, "x"); }), EEXIST);
    EXPECT_FALSE(QFile::exists(dir.file("target")));

    const QString fresh = dir.file("fresh");
    DurableIO::writeNewFile(fresh, "data");
    EXPECT_EQ(DurableIO::readFile(fresh), "data");
    // Looks at the two read bits only: a mode of 0600 passes, while 0640 or 0644 fails.
    EXPECT_EQ(QFile::permissions(fresh) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST(DurableIO, AtomicReplaceLeavesOnlyTheNewContent)
{
    ScratchDir dir;
    const QString path = dir.write("session.json", "old");
    DurableIO::atomicReplace(path, "new content");
    EXPECT_EQ(DurableIO::readFile(path), "new content");
    // Hidden files are listed too, so a leftover temporary file whose name starts with a dot would
    // show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"session.json"});

    // A folder where the file should be: the replace fails and no temporary file stays behind.
    const QString blocked = dir.mkdir("blocked");
    // Any error will do, since the point is what is left on disk. The folder itself is missing
    // from the list below because QDir::Files leaves folders out.
    EXPECT_NE(errorOf([&] { DurableIO::atomicReplace(blocked, "x"); }), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"session.json"});
}

TEST(DurableIO, AppendAddsWholeLinesAndCutsATornTail)
{
    ScratchDir dir;
    const QString path = dir.file("events.jsonl");
    DurableIO::appendLine(path, "{\"a\":1}");
    // This line brings its own newline and the one before does not; both must end in exactly one,
    // or the file would gain a blank line or run two records together.
    DurableIO::appendLine(path, "{\"b\":2}\n");
    EXPECT_EQ(DurableIO::readFile(path), "{\"a\":1}\n{\"b\":2}\n");

    // A line torn by a power cut was never acknowledged: it goes before the next one is written.
    QFile torn(path);
    ASSERT_TRUE(torn.open(QIODevice::Append));
    // There is no newline at the end, and that is what marks the tail as torn. The next append has
    // to cut back to just after the newline of the "b" line before it writes.
    torn.write("{\"c\":");
    torn.close();
    DurableIO::appendLine(path, "{\"d\":4}");
    EXPECT_EQ(DurableIO::readFile(path), "{\"a\":1}\n{\"b\":2}\n{\"d\":4}\n");

    // Only regular files: a device (here one that answers every write with ENOSPC) or a link is refused.
    EXPECT_EQ(errorOf([] { DurableIO::appendLine("/dev/full", "x"); }), EINVAL);
    const QString link = dir.file("link.jsonl");
    ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    // The link points at a good regular file, so only the link itself can be the reason for ELOOP.
    // The read after it shows that no line reached the file behind the link.
    EXPECT_EQ(errorOf([&] { DurableIO::appendLine(link, "x"); }), ELOOP);
    EXPECT_EQ(DurableIO::readFile(path), "{\"a\":1}\n{\"b\":2}\n{\"d\":4}\n");
}

TEST(DurableIO, ReadsReportMissingFilesInGerman)
{
    ScratchDir dir;
    try {
        DurableIO::readFile(dir.file("missing"));
        FAIL() << "no error";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.description(), "Die Datei oder der Ordner existiert nicht.");
    }
}

TEST(DurableIO, TooLongSaysWhetherTheNameOrThePathIsTooLong)
{
    // The system answers ENAMETOOLONG both for one name above 255 bytes and for a whole path above
    // PATH_MAX; the text must not blame the file name for a path of short names.
    ScratchDir dir;
    // Each round adds 201 bytes, with every added name well under 255. With a PATH_MAX of 4096 and
    // a scratch path of 20 bytes, 20 rounds give 4040 and the 21st gives 4241, which ends the
    // loop. The folders are never created, because a path this long is refused before it is looked
    // up.
    QString deep = dir.path();
    while (QFile::encodeName(deep).size() <= PATH_MAX)
        deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    struct Case {
        const char* name;
        QString path;
        QString text;
    };
    // The last case breaks both limits at once and fixes which one wins: the name is blamed, since
    // shortening the path alone would not help.
    const Case cases[] = {
        {"a path of short names longer than PATH_MAX", deep + QStringLiteral("/IMG_1.JPG"),
         QStringLiteral("Der Pfad ist zu lang.")},
        {"one name above 255 bytes", dir.file(QString(300, QLatin1Char('x')) + QStringLiteral(".JPG")),
         QStringLiteral("Der Dateiname ist zu lang.")},
        {"one name above 255 bytes in a path longer than PATH_MAX", deep + QLatin1Char('/') + QString(300, QLatin1Char('x')),
         QStringLiteral("Der Dateiname ist zu lang.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DurableIO::readFile(c.path);
            // ADD_FAILURE does not return from the test as FAIL would, so the remaining cases
            // still run.
            ADD_FAILURE() << "read";
        } catch (const PosixError& error) {
            EXPECT_EQ(error.code(), ENAMETOOLONG);
            EXPECT_EQ(error.description(), c.text);
        }
    }
}

TEST(SystemErrorText, EveryCommonErrorHasItsOwnGermanSentence)
{
    // With what a drive through FUSE answers once its driver is gone (a card pulled) or its file
    // system is damaged.
    const int codes[] = {ENOENT, EACCES, ENOSPC,    EDQUOT,    EEXIST,  EROFS,     EIO,
                         EXDEV,  ENOTDIR, EISDIR,   ENAMETOOLONG, ELOOP, EBUSY,   EFBIG,
                         EMFILE, ENOTCONN, ESHUTDOWN, EUCLEAN, EOVERFLOW, EINVAL, ESTALE};
    // Holds the sentences met so far, so two codes that share one fail at the second. Codes that
    // share a sentence on purpose are therefore kept out of the list and compared after the loop.
    QStringList seen;
    for (int code : codes) {
        const QString text = systemErrorText(code);
        // "Systemfehler" starts the fallback text for an unknown code, as the 99999 check below
        // shows. A listed code that gets it has no sentence of its own.
        EXPECT_FALSE(text.startsWith("Systemfehler")) << code;
        EXPECT_NE(text, QString::fromLocal8Bit(std::strerror(code))) << code;
        EXPECT_FALSE(seen.contains(text)) << code;
        seen.append(text);
    }
    EXPECT_EQ(systemErrorText(EPERM), systemErrorText(EACCES));
    EXPECT_EQ(systemErrorText(ECONNABORTED), systemErrorText(ENOTCONN));
    EXPECT_EQ(systemErrorText(EOPNOTSUPP), systemErrorText(EINVAL));
    EXPECT_EQ(systemErrorText(ENOSYS), systemErrorText(EINVAL));
    EXPECT_EQ(systemErrorText(99999), "Systemfehler 99999.");
}

TEST(UuidText, WrittenUpperCaseAndReadInEitherCase)
{
    const QString text = newUuidText();
    EXPECT_EQ(text, text.toUpper());
    // 32 hex digits and 4 hyphens, without braces.
    EXPECT_EQ(text.size(), 36);
    const auto lower = parseUuid(text.toLower());
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(uuidText(*lower), text);
    // The last text has seven digits in its first group and so 35 characters; the braced one is a
    // complete UUID that is refused for its braces alone.
    for (const char* bad : {"", "{" "00000000-0000-0000-0000-000000000000}", "not-a-uuid", "0000000-0000-0000-0000-000000000000"})
        EXPECT_FALSE(parseUuid(QString::fromUtf8(bad)).has_value()) << bad;
}

// A reader handed something other than a regular file must fail at once instead of blocking in
// open(2) (a FIFO) or reading garbage (a folder, a socket).
TEST(DurableIO, OpensOnlyRegularFilesForReadingAndNeverBlocks)
{
    ScratchDir dir;
    const QString regular = dir.write("photo.jpg", "bytes");
    const QString fifo = dir.file("fifo.jpg");
    // Nobody opens the other end, so a plain blocking open for reading would hang the test here
    // instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.file("folder.jpg");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString link = dir.file("link.jpg");
    ASSERT_EQ(::symlink(QFile::encodeName(regular).constData(), QFile::encodeName(link).constData()), 0);

    struct Case {
        QString path;
        bool followLinks;
        // 0 means that the open succeeded and the checks inside the lambda ran. With any other
        // value the open threw before them.
        int expected;
    } cases[] = {
        {regular, false, 0},
        {fifo, true, kNotRegularFileError},
        {folder, true, EISDIR},
        {link, true, 0},
        {link, false, ELOOP},
        {dir.file("missing.jpg"), true, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(errorOf([&] {
                      UniqueFd fd = DurableIO::openRegularForReading(c.path, c.followLinks);
                      // Larger than the five bytes of content, so readFully has to stop at the end
                      // of the file and return the short count.
                      char buffer[8];
                      // The descriptor is back in blocking mode and reads the content.
                      EXPECT_EQ(DurableIO::readFully(fd.get(), buffer, sizeof buffer, c.path), 5u);
                      EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
                  }),
                  c.expected);
    }
    EXPECT_EQ(errorOf([&] { DurableIO::readFile(fifo); }), kNotRegularFileError);
    EXPECT_EQ(PosixError(kNotRegularFileError, fifo).description(), QStringLiteral("Der Pfad ist keine gewöhnliche Datei."));
}

// The named reads and the changes below a held folder are allowed by the build's held-writes check
// by their names alone: what makes that sound is that no flag makes a read write, and no descriptor
// (AT_FDCWD least of all) makes a held change reach a path.
TEST(DurableIO, NamedReadsNeverWriteAndHeldChangesNeverReachAPath)
{
    ScratchDir dir;
    const QString kept = dir.write("kept.jpg", "bytes");
    const QString absent = dir.file("absent.jpg");
    const UniqueFd folder = DurableIO::open(dir.path(), O_RDONLY | O_DIRECTORY);
    const QByteArray keptName = "kept.jpg";
    const QByteArray absentName = "absent.jpg";

    // `opens` says whether the flags are accepted at all. With accepted flags the kept name opens
    // and the absent one gives ENOENT; with refused flags both names must give EINVAL.
    struct Case {
        const char* what;
        int flags;
        bool opens;
    } cases[] = {
        {"read-only", O_RDONLY, true},
        {"without following a link, never blocking", O_RDONLY | O_NOFOLLOW | O_NONBLOCK, true},
        {"a path only", O_PATH | O_NOFOLLOW, true},
        {"write-only", O_WRONLY, false},
        {"read and write", O_RDWR, false},
        {"created", O_RDONLY | O_CREAT, false},
        {"created exclusively", O_RDONLY | O_CREAT | O_EXCL, false},
        {"truncated", O_RDONLY | O_TRUNC, false},
        {"appended", O_RDONLY | O_APPEND, false},
        {"synced writes", O_RDONLY | O_SYNC, false},
        {"a nameless new file", O_TMPFILE | O_WRONLY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both names are needed: the kept file would show a truncation, and the absent one would
        // show a creation.
        for (const QByteArray& name : {keptName, absentName}) {
            const QByteArray path = QFile::encodeName(dir.file(QString::fromUtf8(name)));
            const bool exists = name == keptName;
            for (int way = 0; way < 3; ++way) {
                // The first two ways report through errno, so it is cleared first, or a value left
                // by an earlier round could pass for the answer. The third way throws, and its
                // code comes from errorOf.
                errno = 0;
                UniqueFd fd;
                int error = 0;
                if (way == 0) {
                    fd.reset(DurableIO::tryOpenForReading(path.constData(), c.flags));
                    error = errno;
                } else if (way == 1) {
                    fd.reset(DurableIO::tryOpenForReadingAt(folder.get(), name.constData(), c.flags));
                    error = errno;
                } else {
                    error = errorOf([&] { fd = DurableIO::openForReading(QFile::decodeName(path), c.flags); });
                }
                if (!c.opens) {
                    EXPECT_FALSE(fd.valid()) << "way " << way;
                    // A plain write-only open of the absent name would answer ENOENT. EINVAL for
                    // it as well shows that the flags are judged before the file is looked up.
                    EXPECT_EQ(error, EINVAL) << "way " << way;
                } else if (exists) {
                    ASSERT_TRUE(fd.valid()) << "way " << way;
                    // No row passes O_CLOEXEC, so the functions have to add it themselves.
                    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0) << "way " << way;
                } else {
                    EXPECT_EQ(error, ENOENT) << "way " << way;
                }
            }
        }
        EXPECT_EQ(DurableIO::readFile(kept), "bytes");
        EXPECT_FALSE(QFile::exists(absent));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("kept.jpg")});
    }

    // A held change handed a path's descriptor changes nothing.
    const QByteArray keptPath = QFile::encodeName(kept);
    struct stat before {};
    ASSERT_EQ(::stat(keptPath.constData(), &before), 0);
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second sets the
    // modification time to 1000 seconds after the epoch, a value that a file just written does not
    // have.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
    // The names passed with these descriptors are absolute paths. The system's own *at calls
    // ignore the descriptor for such paths and would carry out the change, so EBADF has to come
    // from a check of the descriptor first.
    for (const int notHeld : {int(AT_FDCWD), -1}) {
        SCOPED_TRACE(notHeld);
        errno = 0;
        EXPECT_EQ(DurableIO::unlinkInFolder(notHeld, keptPath.constData(), 0), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(DurableIO::setTimesInFolder(notHeld, keptPath.constData(), times, 0), -1);
        EXPECT_EQ(errno, EBADF);
        // The descriptor that is not held stands once on the source side and once on the target
        // side, since checking only one of them would leave the other open to a path.
        EXPECT_EQ(errorOf([&] {
                      DurableIO::renameNoReplaceBetweenFolders(notHeld, keptPath, folder.get(), absentName, kept,
                                                               absent);
                  }),
                  EBADF);
        EXPECT_EQ(errorOf([&] {
                      DurableIO::renameNoReplaceBetweenFolders(folder.get(), keptName, notHeld,
                                                               QFile::encodeName(absent), kept, absent);
                  }),
                  EBADF);
    }
    struct stat after {};
    // That this stat succeeds already shows that the file was neither removed nor renamed; the
    // time compared next shows that 1000 was not set.
    ASSERT_EQ(::stat(keptPath.constData(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_FALSE(QFile::exists(absent));

    // Through the folder held, each does what it says.
    EXPECT_EQ(DurableIO::setTimesInFolder(folder.get(), keptName.constData(), times, 0), 0);
    ASSERT_EQ(::stat(keptPath.constData(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000);
    DurableIO::renameNoReplaceBetweenFolders(folder.get(), keptName, folder.get(), absentName, kept, absent);
    EXPECT_EQ(DurableIO::readFile(absent), "bytes");
    EXPECT_EQ(DurableIO::unlinkInFolder(folder.get(), absentName.constData(), 0), 0);
    EXPECT_FALSE(QFile::exists(absent));
}
