// A folder held open is written into only through its descriptor: what its path, or a name in it,
// leads to is never followed.
#include "platform/HeldFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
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
            folder.makeFolders(QStringLiteral("Datum/Tag"));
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
        EXPECT_FALSE(folder.removeEmptyFolder(QStringLiteral("Datum"))) << "removed as a folder";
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

    const HeldFolder dated = folder.makeFolders(QStringLiteral("2024/05"));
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
    folder.makeFolders(QStringLiteral("2024/06"));
    dated.unlink(QStringLiteral("IMG_1.JPG"));
    EXPECT_TRUE(folder.openFolder(QStringLiteral("2024")).removeEmptyFolder(QStringLiteral("06")));
    EXPECT_TRUE(folder.openFolder(QStringLiteral("2024")).removeEmptyFolder(QStringLiteral("07"))) << "none there";
    EXPECT_FALSE(folder.removeEmptyFolder(QStringLiteral("2024"))) << "a folder holding anything stays";
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("Verschoben/2024/05/IMG_1.JPG"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("Verschoben/2024/06"))));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("Ergebnis/2024/05/IMG_1.JPG"))));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("Ergebnis/2024/06"))));
}
