// A folder held open is written into only through its descriptor: what its path, or a name in it,
// leads to is never followed.
#include "platform/HeldFolder.h"
#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

// Something other than a folder at a name on the way: a link to a folder elsewhere, a link that
// dangles, a file. Making the folders, or a file at the name, fails and nothing appears where a
// link leads.
TEST(HeldFolder, NeverMakesOrWritesThroughWhatStandsAtAName)
{
    enum class AtName { linkToAFolder, danglingLink, file };
    struct Case {
        const char* name;
        AtName at;
        int folderError;  // of makeFolders("Datum/Tag")
    };
    const Case cases[] = {
        {"a link to a folder elsewhere", AtName::linkToAFolder, ENOTDIR},
        {"a link that dangles", AtName::danglingLink, ENOTDIR},
        {"a file", AtName::file, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const QString held = dir.mkdir(QStringLiteral("Ergebnis"));
        const QString elsewhere = dir.mkdir(QStringLiteral("Anderswo"));
        const QByteArray name = QFile::encodeName(held + QStringLiteral("/Datum"));
        switch (c.at) {
        case AtName::linkToAFolder:
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), name.constData()), 0);
            break;
        case AtName::danglingLink:
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere + QStringLiteral("/neu")).constData(), name.constData()),
                      0);
            break;
        case AtName::file: dir.write(QStringLiteral("Ergebnis/Datum"), "x"); break;
        }
        const HeldFolder folder = HeldFolder::open(held);
        try {
            folder.makeFolders({QStringLiteral("Datum"), QStringLiteral("Tag")});
            ADD_FAILURE() << "made folders through what stands at the name";
        } catch (const PosixError& error) {
            EXPECT_EQ(error.code(), c.folderError);
            EXPECT_EQ(error.path(), held + QStringLiteral("/Datum"));
        }
        try {
            folder.createFile(QStringLiteral("Datum"), O_WRONLY, 0600);
            ADD_FAILURE() << "created a file through what stands at the name";
        } catch (const PosixError& error) {
            EXPECT_EQ(error.code(), EEXIST);
        }
        EXPECT_EQ(folder.removeEmptyFolder(QStringLiteral("Datum")), HeldFolder::Removal::kept) << "removed as a folder";
        EXPECT_TRUE(folder.status(QStringLiteral("Datum"))) << "what stands at the name stays";
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    }
}

// The folder is written into where it was opened, also once another folder stands at its path.
TEST(HeldFolder, WritesGoIntoTheFolderOpenedWhateverItsPathLeadsToNow)
{
    ScratchDir dir;
    const QString path = dir.mkdir(QStringLiteral("Ergebnis"));
    const HeldFolder folder = HeldFolder::open(path);
    ASSERT_TRUE(folder.isAtPath());
    ASSERT_TRUE(QDir().rename(path, dir.file(QStringLiteral("Verschoben"))));
    dir.mkdir(QStringLiteral("Ergebnis"));
    EXPECT_FALSE(folder.isAtPath());

    const HeldFolder dated = folder.makeFolders({QStringLiteral("2024"), QStringLiteral("05")});
    dated.writeNewFile(QStringLiteral(".tavelin-result"), "marker");
    UniqueFd copy = dated.createFile(QStringLiteral("a.partial"), O_WRONLY, 0600);
    copy.reset();
    dated.renameNoReplace(QStringLiteral("a.partial"), QStringLiteral("IMG_1.JPG"));
    dated.sync();
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("Verschoben/2024/05/IMG_1.JPG"))));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("Verschoben/2024/05/.tavelin-result"))));
    EXPECT_EQ(
        QDir(dir.file(QStringLiteral("Ergebnis"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{});
    try {
        dated.renameNoReplace(QStringLiteral("IMG_1.JPG"), QStringLiteral(".tavelin-result"));
        ADD_FAILURE() << "a rename replaced a file";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }

    // Removals, too, go where the folder was opened: the same names at its path now stay.
    dir.write(QStringLiteral("Ergebnis/2024/05/IMG_1.JPG"), "x");
    dir.mkdir(QStringLiteral("Ergebnis/2024/06"));
    folder.makeFolders({QStringLiteral("2024"), QStringLiteral("06")});
    EXPECT_EQ(dated.unlink(QStringLiteral("IMG_1.JPG")), HeldFolder::Removal::removed);
    EXPECT_EQ(folder.openFolder(QStringLiteral("2024")).removeEmptyFolder(QStringLiteral("06")),
              HeldFolder::Removal::removed);
    EXPECT_EQ(folder.removeEmptyFolder(QStringLiteral("2024")), HeldFolder::Removal::kept)
        << "a folder holding anything stays";
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("Verschoben/2024/05/IMG_1.JPG"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("Verschoben/2024/06"))));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("Ergebnis/2024/05/IMG_1.JPG"))));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("Ergebnis/2024/06"))));
}

// Nothing at a name is one answer for every question asked through the folder: no status, and a
// removal that finds nothing says so. Anything else at the name is removed only by the removal
// meant for it, and kept by the others. A folder that cannot be read (another user's, here) throws
// its error on every question: it says nothing about what stands at the name.
TEST(HeldFolder, NothingAtANameIsOneAnswerAndARealErrorIsNeverTakenForIt)
{
    using R = HeldFolder::Removal;
    enum class At { nothing, aFile, aLink, aFifo, anEmptyFolder, aFolderHoldingAFile, behindAFolderNotOurs };
    // What an operation answers: a removal's answer, or the error it throws (errno), or for
    // status whether it has a value (removed standing for "a value", absent for none).
    struct Answer {
        std::optional<R> removal;
        int error = 0;
        bool operator==(const Answer&) const = default;
    };
    const auto is = [](R r) { return Answer{r, 0}; };
    const auto throws = [](int error) { return Answer{std::nullopt, error}; };
    struct Case {
        const char* name;
        At at;
        Answer status, unlink, removeRegularFile, removeEmptyFolder;
    };
    const Case cases[] = {
        {"nothing", At::nothing, is(R::absent), is(R::absent), is(R::absent), is(R::absent)},
        {"a file", At::aFile, is(R::removed), is(R::removed), is(R::removed), is(R::kept)},
        {"a link to a file", At::aLink, is(R::removed), is(R::removed), is(R::kept), is(R::kept)},
        {"a FIFO", At::aFifo, is(R::removed), is(R::removed), is(R::kept), is(R::kept)},
        {"an empty folder", At::anEmptyFolder, is(R::removed), throws(EISDIR), is(R::kept), is(R::removed)},
        {"a folder holding a file", At::aFolderHoldingAFile, is(R::removed), throws(EISDIR), is(R::kept),
         is(R::kept)},
        {"a name in a folder another user may not search", At::behindAFolderNotOurs, throws(EACCES),
         throws(EACCES), throws(EACCES), throws(EACCES)},
    };
    const std::function<Answer(const HeldFolder&, const QString&)> operations[] = {
        [](const HeldFolder& f, const QString& n) { return Answer{f.status(n) ? R::removed : R::absent, 0}; },
        [](const HeldFolder& f, const QString& n) { return Answer{f.unlink(n), 0}; },
        [](const HeldFolder& f, const QString& n) { return Answer{f.removeRegularFile(n), 0}; },
        [](const HeldFolder& f, const QString& n) { return Answer{f.removeEmptyFolder(n), 0}; },
    };
    const char* operationNames[] = {"status", "unlink", "removeRegularFile", "removeEmptyFolder"};
    for (const Case& c : cases) {
        const Answer expected[] = {c.status, c.unlink, c.removeRegularFile, c.removeEmptyFolder};
        for (int op = 0; op < 4; ++op) {
            SCOPED_TRACE(std::string(c.name) + ", " + operationNames[op]);
            ScratchDir dir;
            const QString held = dir.mkdir(QStringLiteral("Ergebnis"));
            const QString at = held + QStringLiteral("/Eintrag");
            const QByteArray native = QFile::encodeName(at);
            switch (c.at) {
            case At::nothing: break;
            case At::aFile: dir.write(QStringLiteral("Ergebnis/Eintrag"), "x"); break;
            case At::aLink:
                ASSERT_EQ(::symlink(QFile::encodeName(dir.write(QStringLiteral("Datei"), "x")).constData(),
                                    native.constData()),
                          0);
                break;
            case At::aFifo: ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); break;
            case At::anEmptyFolder: dir.mkdir(QStringLiteral("Ergebnis/Eintrag")); break;
            case At::aFolderHoldingAFile: dir.write(QStringLiteral("Ergebnis/Eintrag/IMG_1.JPG"), "x"); break;
            case At::behindAFolderNotOurs:
                dir.write(QStringLiteral("Ergebnis/Eintrag"), "x");
                ASSERT_EQ(::chmod(QFile::encodeName(held).constData(), 0700), 0);
                break;
            }
            const HeldFolder folder = HeldFolder::open(held);
            // Root reads every folder whatever its mode: the question is asked as another user
            // for the file system (this thread only).
            const bool asAnotherUser = c.at == At::behindAFolderNotOurs;
            if (asAnotherUser) {
                ::setfsuid(65534);
                ASSERT_EQ(::setfsuid(uid_t(-1)), 65534) << "cannot ask as another user here";
            }
            Answer answer;
            try {
                answer = operations[op](folder, QStringLiteral("Eintrag"));
            } catch (const PosixError& error) {
                answer = throws(error.code());
                EXPECT_EQ(error.path(), at);
            }
            if (asAnotherUser)
                ::setfsuid(::geteuid());
            EXPECT_EQ(answer.removal, expected[op].removal);
            EXPECT_EQ(answer.error, expected[op].error);
            const bool gone = !QFileInfo(at).exists() && !QFileInfo(at).isSymLink();
            const bool asksOnly = op == 0;
            EXPECT_EQ(gone, c.at == At::nothing || (!asksOnly && expected[op].removal == R::removed))
                << "what stands there";
            if (c.at == At::aLink) {
                EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("Datei")))) << "what a link leads to stays";
            }
        }
    }
}

// The folders made or opened below a held one are given as names, one entry each: a name that would
// lead above or beside the held folder is refused before anything is made or opened. Opened from a
// relative path, the names are what lies between its slashes, so an empty one leads nowhere else.
TEST(HeldFolder, FoldersAreMadeAndOpenedOnlyFromNamesOfOneEntry)
{
    const struct {
        const char* name;
        QStringList names;
        bool made;
        bool opened;  // by openFolder(names joined by "/")
    } cases[] = {
        {"two names", {QStringLiteral("2024"), QStringLiteral("05")}, true, true},
        {"the parent", {QStringLiteral("2024"), QStringLiteral("..")}, false, false},
        {"the parent first", {QStringLiteral(".."), QStringLiteral("Ergebnis")}, false, false},
        {"the folder itself", {QStringLiteral("."), QStringLiteral("05")}, false, false},
        {"an empty name", {QStringLiteral("2024"), QString()}, false, true},
        {"a path as a name", {QStringLiteral("2024/../../Anderswo")}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const QString held = dir.mkdir(QStringLiteral("Ergebnis"));
        const HeldFolder folder = HeldFolder::open(held);
        try {
            const HeldFolder made = folder.makeFolders(c.names);
            EXPECT_TRUE(c.made);
            EXPECT_EQ(made.path(), held + QStringLiteral("/2024/05"));
        } catch (const PosixError& error) {
            EXPECT_FALSE(c.made) << error.description().toStdString();
            EXPECT_EQ(error.code(), EINVAL);
            EXPECT_EQ(QDir(held).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{})
                << "nothing made";
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                      QStringList{QStringLiteral("Ergebnis")});
        }

        // Every folder the names could lead to exists: only the names decide.
        ASSERT_TRUE(QDir().mkpath(held + QStringLiteral("/2024/05")));
        dir.mkdir(QStringLiteral("Anderswo"));
        try {
            const HeldFolder opened = folder.openFolder(c.names.join(QLatin1Char('/')));
            EXPECT_TRUE(c.opened) << "opened " << opened.path().toStdString();
            EXPECT_TRUE(opened.isAtPath());
            EXPECT_TRUE(opened.path().startsWith(held + QStringLiteral("/2024"))) << opened.path().toStdString();
        } catch (const PosixError& error) {
            EXPECT_FALSE(c.opened) << error.description().toStdString();
            EXPECT_EQ(error.code(), EINVAL);
        }
    }
}

// The folders made are on the drive once makeFolders returns, before anything is written into
// them: a drive with a journal pulled right then (its file system shut down losing what was not
// synced) comes back with them, as a file synced in them later could not be kept without them.
TEST(HeldFolder, FoldersMadeAreOnTheDriveBeforeAnythingGoesIntoThem)
{
    ScratchDir home;
    LoopDrive drive(true, true, /*withJournal=*/true);
    TAVELIN_REQUIRE_DRIVE(drive);
    const QString stick = home.mkdir(QStringLiteral("Stick"));
    ASSERT_TRUE(drive.plugIn(stick));
    {
        const HeldFolder held = HeldFolder::open(stick);
        const HeldFolder made = held.makeFolders({QStringLiteral("Sicherheitsablage"), QStringLiteral("2024")});
        EXPECT_EQ(made.path(), stick + QStringLiteral("/Sicherheitsablage/2024"));
    }
    ASSERT_TRUE(drive.pullLosingWhatWasNotSynced());
    ASSERT_TRUE(drive.plugIn(stick));
    EXPECT_TRUE(QFileInfo(stick + QStringLiteral("/Sicherheitsablage/2024")).isDir());
}

// A link at the last name of the path opened is followed or refused, as asked.
TEST(HeldFolder, ALinkAtThePathsLastNameIsFollowedOnlyWhereAsked)
{
    ScratchDir dir;
    const QString target = dir.mkdir(QStringLiteral("Ziel"));
    const QString link = dir.file(QStringLiteral("Verweis"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(HeldFolder::open(link, HeldFolder::LastLink::follow).valid());
    try {
        HeldFolder::open(link, HeldFolder::LastLink::refuse);
        ADD_FAILURE() << "opened through the link";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
    }
}
