#include "platform/FolderWatch.h"

#include "platform/DurableIO.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// <scratch>/above/watched with a file "journal" of four bytes in it.
struct WatchedFolder {
    ScratchDir scratch;
    QString above = scratch.mkdir("above");
    QString folder = scratch.mkdir("above/watched");
    QString journal = scratch.write("above/watched/journal", "abc\n");
    FolderWatch watch;
    QStringList seen;
    mutable UniqueFd holder;  // another process's hold on a folder, for as long as the row runs

    WatchedFolder()
    {
        QObject::connect(&watch, &FolderWatch::changed, [this](const QString& entry) { seen.append(entry); });
        QObject::connect(&watch, &FolderWatch::placeChanged, [this] { seen.append(QString()); });
    }
};

}  // namespace

// Every change that can take a file's content or the folder's place away is told at once, with the
// entry it concerns, or as a change of the folder's place (an empty name here). The writes a program
// makes to the file itself (in place, without any entry of the folder changing) are told too.
TEST(FolderWatch, TellsEachChangeOfTheFolderAndItsPlace)
{
    struct Row {
        const char* name;
        std::function<void(const WatchedFolder&)> change;
        QString told;  // empty: the folder's place
    };
    const Row rows[] = {
        {"a line appended",
         [](const WatchedFolder& w) {
             QFile file(w.journal);
             ASSERT_TRUE(file.open(QIODevice::Append));
             ASSERT_EQ(file.write("d\n"), 2);
         },
         "journal"},
        {"emptied in place by opening it to write",
         [](const WatchedFolder& w) {
             const int fd = ::open(QFile::encodeName(w.journal).constData(), O_WRONLY | O_TRUNC);
             ASSERT_GE(fd, 0);
             ::close(fd);
         },
         "journal"},
        {"cut in place", [](const WatchedFolder& w) { ASSERT_TRUE(QFile::resize(w.journal, 2)); }, "journal"},
        {"made unreadable",
         [](const WatchedFolder& w) { ASSERT_EQ(::chmod(QFile::encodeName(w.journal).constData(), 0), 0); },
         "journal"},
        {"removed", [](const WatchedFolder& w) { ASSERT_TRUE(QFile::remove(w.journal)); }, "journal"},
        {"renamed away",
         [](const WatchedFolder& w) { ASSERT_TRUE(QFile::rename(w.journal, w.above + "/elsewhere")); }, "journal"},
        {"a FIFO made beside it",
         [](const WatchedFolder& w) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(w.folder + "/fifo").constData(), 0600), 0);
         },
         "fifo"},
        {"the folder renamed away",
         [](const WatchedFolder& w) { ASSERT_TRUE(QDir().rename(w.folder, w.above + "/moved")); }, ""},
        {"the folder above renamed away",
         [](const WatchedFolder& w) { ASSERT_TRUE(QDir().rename(w.above, w.scratch.file("moved"))); }, ""},
        {"the folder removed", [](const WatchedFolder& w) { ASSERT_TRUE(QDir(w.folder).removeRecursively()); }, ""},
        // The system tells a held folder's own end only once nobody holds it: the folder above
        // tells it at once.
        {"the folder removed while another holds it open",
         [](const WatchedFolder& w) {
             w.holder.reset(::open(QFile::encodeName(w.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             ASSERT_TRUE(w.holder.valid());
             ASSERT_TRUE(QDir(w.folder).removeRecursively());
         },
         ""},
        {"the folder renamed away while another holds it open",
         [](const WatchedFolder& w) {
             w.holder.reset(::open(QFile::encodeName(w.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             ASSERT_TRUE(w.holder.valid());
             ASSERT_TRUE(QDir().rename(w.folder, w.above + "/moved"));
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WatchedFolder w;
        ASSERT_TRUE(w.watch.watch(w.folder));
        row.change(w);
        ASSERT_EVENTUALLY(w.seen.contains(row.told));
    }
}

// A link on the way to the folder, renamed or removed, takes the folder from its path, although the
// folder it led to never moved: told by the folder that holds the link.
TEST(FolderWatch, TellsALinkOnTheWayChanged)
{
    struct Row {
        const char* name;
        void (*change)(const QString& link);
    };
    const Row rows[] = {
        {"renamed away", [](const QString& link) { ASSERT_TRUE(QFile::rename(link, link + "-old")); }},
        {"removed", [](const QString& link) { ASSERT_TRUE(QFile::remove(link)); }},
        {"pointed elsewhere",
         [](const QString& link) {
             ASSERT_TRUE(QFile::remove(link));
             ASSERT_TRUE(QFile::link(QDir::tempPath(), link));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WatchedFolder w;
        const QString link = w.scratch.file("link");
        ASSERT_TRUE(QFile::link(w.above, link));
        ASSERT_TRUE(w.watch.watch(link + "/watched"));
        row.change(link);
        ASSERT_EVENTUALLY(w.seen.contains(QString()));
    }
}

// Watched again, the watch follows the path: the folder made anew there is watched, and nothing
// of the folder that was moved away is told any more.
TEST(FolderWatch, FollowsThePathToAFolderMadeAnew)
{
    WatchedFolder w;
    ASSERT_TRUE(w.watch.watch(w.folder));
    const QString moved = w.above + "/moved";
    ASSERT_TRUE(QDir().rename(w.folder, moved));
    ASSERT_EVENTUALLY(w.seen.contains(QString()));
    EXPECT_FALSE(w.watch.watch(w.folder)) << "nothing at the path to watch";

    ASSERT_TRUE(QDir().mkdir(w.folder));
    ASSERT_TRUE(w.watch.watch(w.folder));
    w.seen.clear();
    ASSERT_TRUE(QFile::resize(moved + "/journal", 0));
    w.scratch.write("above/watched/marker", "x");
    ASSERT_EVENTUALLY(w.seen.contains("marker"));
    w.seen.removeDuplicates();  // made, then written: told once or twice
    EXPECT_EQ(w.seen, QStringList{"marker"});
}
