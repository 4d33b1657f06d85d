// The three trash services the transaction is given: the move with its receipt, the receipt
// validator and the capability check.

#include "trash_ops_support.h"

#include "execution/trash/TrashServices.h"
#include "platform/DurableIO.h"
#include "platform/FreedesktopTrash.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <optional>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

using Kind = TrashTransactionError::Kind;

// Hidden and system entries are included so that a leftover dot folder or a dangling link shows up
// too. The result is sorted by name, so it can be compared with a literal list. A folder that does
// not exist also gives an empty list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Runs one table of disturbances: each row trashes a fresh photo, checks the receipt against the
// disk, changes one thing and then asks the validator. The part after the loop covers a source
// path that goes through a linked folder.
TEST(TrashOpsServices, ReceiptNamesTheTrashedItemAndValidatesOnlyWhileItIsThereUnchanged)
{
    struct Case {
        const char* name;
        // Receipt and hash are passed by reference because some rows change what the validator is
        // told, others what lies on disk. putBackPath is the photo's original path, which the move
        // has left free.
        std::function<void(TrashReceipt& receipt, QString& expectedHash, const QString& putBackPath)> disturb;
        bool valid;
    };
    // The first row is the control: without it, a validator that refused everything would pass the
    // other rows.
    const Case cases[] = {
        {"as made", [](TrashReceipt&, QString&, const QString&) {}, true},
        {"put back out of the trash",
         [](TrashReceipt& r, QString&, const QString& back) { QFile::rename(r.resultingURL, back); }, false},
        {"emptied from the trash", [](TrashReceipt& r, QString&, const QString&) { QFile::remove(r.resultingURL); }, false},
        {"touched in the trash",
         [](TrashReceipt& r, QString&, const QString&) {
             // Sets access and modification time to 1000 seconds after the epoch. The bytes and
             // their hash stay the same, so a check of the content alone would miss this.
             const struct timeval t[2] = {{1000, 0}, {1000, 0}};
             ::utimes(QFile::encodeName(r.resultingURL).constData(), t);
         },
         false},
        {"another hash expected", [](TrashReceipt&, QString& hash, const QString&) { hash = QString(64, QLatin1Char('0')); }, false},
        {"its info file removed",
         [](TrashReceipt& r, QString&, const QString&) { QFile::remove(FreedesktopTrash::infoPathOf(r.resultingURL)); },
         false},
        {"its info file naming another original",
         [](TrashReceipt& r, QString&, const QString&) { rewriteTrashInfo(r.resultingURL, "/elsewhere/IMG_1.JPG"); },
         false},
        {"its info file recording no path",
         [](TrashReceipt& r, QString&, const QString&) { rewriteTrashInfo(r.resultingURL, std::nullopt); },
         false},
        {"a link in place of its info file",
         [](TrashReceipt& r, QString&, const QString&) {
             // The real info file stays readable through the link with its text unchanged, so the
             // refusal has to come from the link itself and not from what it says.
             const QString info = FreedesktopTrash::infoPathOf(r.resultingURL);
             QFile::rename(info, info + QStringLiteral(".real"));
             QFile::link(info + QStringLiteral(".real"), info);
         },
         false},
        {"a same file in a folder merely named Trash",
         [](TrashReceipt& r, QString&, const QString& back) {
             // With the photo at /s/IMG_1.JPG this gives /s/Trash/files/IMG_1.JPG. The folder
             // names look like a trash, but the row writes no info file for it.
             const QString lookalike = DurableIO::parentDirectory(back) + QStringLiteral("/Trash/files/IMG_1.JPG");
             QDir().mkpath(DurableIO::parentDirectory(lookalike));
             QFile::rename(r.resultingURL, lookalike);
             r.resultingURL = lookalike;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Environment and source folder are new for each row, so the name IMG_1.JPG is free in the
        // trash again and the exact path expected below holds. The environment has to exist before
        // the service is called.
        PrivateTrashEnvironment env;
        ScratchDir source;
        const QString photo = source.write(QStringLiteral("IMG_1.JPG"), "photo bytes");
        // Read before the move, because afterwards nothing is left at this path. Finding the same
        // inode in the receipt shows that the file was moved, not copied.
        const quint64 inode = inodeOf(photo);
        TrashReceipt receipt = FreedesktopTrashService().trash(photo);
        EXPECT_EQ(receipt.sourceURL, photo);
        EXPECT_EQ(receipt.resultingURL, env.trash() + QStringLiteral("/files/IMG_1.JPG"));
        EXPECT_EQ(receipt.identity.inode, inode);
        EXPECT_EQ(receipt.identity.path, receipt.resultingURL);
        EXPECT_GT(receipt.movedAt, 1.6e12);
        // Taken before the disturbance, so a row can change the receipt and the expected hash
        // independently of each other.
        QString expected = receipt.identity.sha256;
        c.disturb(receipt, expected, photo);
        if (c.valid) {
            EXPECT_NO_THROW(FreedesktopTrashReceiptValidator().validate(receipt, expected));
            continue;
        }
        // EXPECT_THROW would not give access to the message, hence the try block. The wording is
        // the same for each refused row and quotes just the file name, not the reason.
        try {
            FreedesktopTrashReceiptValidator().validate(receipt, expected);
            ADD_FAILURE() << "the receipt must not validate";
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.description(), QStringLiteral("Der Papierkorb-Nachweis für „IMG_1.JPG“ konnte nicht verifiziert werden."));
        }
    }

    // An original reached through a linked folder: its info file records the folder resolved, which
    // names the same original.
    PrivateTrashEnvironment env;
    ScratchDir source;
    const QString photo = source.write(QStringLiteral("IMG_1.JPG"), "photo bytes");
    const QString linked = source.file(QStringLiteral("link"));
    // The link sits in the photo's own folder and points back to it: with the photo at
    // /s/IMG_1.JPG, /s/link/IMG_1.JPG is the same file under a different path string.
    ASSERT_TRUE(QFile::link(DurableIO::parentDirectory(photo), linked));
    const TrashReceipt receipt = FreedesktopTrashService().trash(linked + QStringLiteral("/IMG_1.JPG"));
    EXPECT_NO_THROW(FreedesktopTrashReceiptValidator().validate(receipt, receipt.identity.sha256));
}

TEST(TrashOpsServices, TrashServiceRefusalLeavesTheFileAndPassesTheSystemError)
{
    PrivateTrashEnvironment env;
    // The photo lies on a file system of its own, so it cannot simply be renamed into the home
    // trash. That makes the volume's own trash the place to use.
    TAVELIN_REQUIRE_TMPFS(mount, QStringLiteral("size=4m"));
    const QString photo = mount->write(QStringLiteral("IMG_2.JPG"), "2");
    // A plain file takes the name of the user's trash folder on this volume, for example
    // .Trash-1000 for user 1000, so no folder can be made there.
    QFile blocker(mount->path() + QStringLiteral("/.Trash-") + QString::number(::geteuid()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(FreedesktopTrashService().trash(photo), PosixError);
    EXPECT_TRUE(pathExists(photo));
    // The trash folder itself must be absent, not just empty: the environment does not create it,
    // and a refused move must not either.
    EXPECT_FALSE(pathExists(env.trash())) << "never copied to the home trash";
}

// The blocks share one environment and run in order. The linked-trash block replaces the home
// trash, so it comes after the block that looks into the real one.
TEST(TrashOpsServices, CapabilityCheckProbesForRealAndNamesWhatFailed)
{
    PrivateTrashEnvironment env;
    // Passes on the machine's disk and leaves nothing behind.
    {
        ScratchDir source;
        // The photo gets a subfolder to itself, so anything the probe left beside it would appear
        // in the listing below.
        const QString photo = source.write(QStringLiteral("Shoot/IMG_3.JPG"), "3");
        EXPECT_NO_THROW(FreedesktopTrashCapabilityChecker().check(photo));
        EXPECT_EQ(entries(source.file(QStringLiteral("Shoot"))), QStringList{QStringLiteral("IMG_3.JPG")});
        EXPECT_TRUE(entries(env.trash() + QStringLiteral("/files")).isEmpty());
        EXPECT_TRUE(entries(env.trash() + QStringLiteral("/info")).isEmpty());
    }
    // A mount whose trash cannot be made: refused naming that trash (never the photo standing for
    // the volume), probe folder removed.
    {
        TAVELIN_REQUIRE_TMPFS(card, QStringLiteral("size=4m"));
        const QString photo = card->write(QStringLiteral("DCIM/IMG_4.JPG"), "4");
        const QString trash = card->path() + QStringLiteral("/.Trash-") + QString::number(::geteuid());
        QFile blocker(trash);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        try {
            FreedesktopTrashCapabilityChecker().check(photo);
            ADD_FAILURE() << "the volume cannot trash";
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.kind(), Kind::unsupportedVolume);
            EXPECT_EQ(error.description(), QStringLiteral("Der Papierkorb „") + trash +
                                               QStringLiteral("“ kann nicht zuverlässig benutzt werden: An seiner Stelle "
                                                              "liegt kein Ordner. Es wurde nichts in den Papierkorb gelegt."));
        }
        EXPECT_EQ(entries(card->path() + QStringLiteral("/DCIM")), QStringList{QStringLiteral("IMG_4.JPG")});
    }
    // A drive whose top folder the user cannot write, so its trash cannot be made: refused naming the
    // drive and the cause, never the photo standing for the drive. The check runs as another user
    // for the file system (this thread only).
    {
        TAVELIN_REQUIRE_TMPFS(card, QStringLiteral("size=4m,mode=0755"));
        const QString photo = card->write(QStringLiteral("DCIM/IMG_6.JPG"), "6");
        // The folder is opened to everyone with chmod, which the umask does not reduce. The other
        // user can then write beside the photo, and the drive's top folder remains the obstacle.
        ASSERT_EQ(::chmod(QFile::encodeName(card->file(QStringLiteral("DCIM"))).constData(), 0777), 0);
        const QString drive = card->path().mid(card->path().lastIndexOf(QLatin1Char('/')) + 1);
        // setfsuid leaves the effective user id alone, so the expected trash name still carries
        // the number of the user running the test.
        const QString trash = card->path() + QStringLiteral("/.Trash-") + QString::number(::geteuid());
        ::setfsuid(65534);
        // setfsuid returns the previous id whether or not it succeeded, so its result says nothing
        // about the switch. A second call with the invalid id -1 changes nothing and reports the
        // id now in force.
        const bool asAnotherUser = ::setfsuid(uid_t(-1)) == 65534;
        // The refusal is kept and examined later, because a failing ASSERT returns from the test
        // and would leave the thread with the other user's id.
        std::optional<TrashTransactionError> refusal;
        try {
            FreedesktopTrashCapabilityChecker().check(photo);
        } catch (const TrashTransactionError& error) {
            refusal = error;
        }
        ::setfsuid(::geteuid());
        // If the switch was not permitted, the check ran as the original user and its outcome
        // proves nothing about this case.
        ASSERT_TRUE(asAnotherUser);
        ASSERT_TRUE(refusal) << "a drive whose trash cannot be made cannot trash";
        EXPECT_EQ(refusal->kind(), Kind::unsupportedVolume);
        EXPECT_EQ(refusal->description(), QStringLiteral("Der Papierkorb auf dem Datenträger „") + drive
                                              + QStringLiteral("“ kann nicht zuverlässig benutzt werden: Ordner „")
                                              + trash
                                              + QStringLiteral("“: Keine Berechtigung für diesen Zugriff. Es wurde "
                                                               "nichts in den Papierkorb gelegt."));
        EXPECT_EQ(entries(card->path() + QStringLiteral("/DCIM")), QStringList{QStringLiteral("IMG_6.JPG")});
    }
    // A home trash that is a symbolic link (to a folder that would do) is refused naming the trash.
    {
        ScratchDir source;
        const QString photo = source.write(QStringLiteral("Shoot/IMG_5.JPG"), "5");
        ASSERT_TRUE(QDir().mkpath(source.file(QStringLiteral("elsewhere"))));
        // The link can be made only once its name is free. Removing a trash that is already gone
        // counts as success, and the next line makes sure the parent folder exists.
        ASSERT_TRUE(QDir(env.trash()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(env.dataHome()));
        ASSERT_TRUE(QFile::link(source.file(QStringLiteral("elsewhere")), env.trash()));
        try {
            FreedesktopTrashCapabilityChecker().check(photo);
            ADD_FAILURE() << "a linked trash is not used";
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.kind(), Kind::unsupportedVolume);
            EXPECT_EQ(error.description(), QStringLiteral("Der Papierkorb „") + env.trash() +
                                               QStringLiteral("“ kann nicht zuverlässig benutzt werden: Er ist eine "
                                                              "symbolische Verknüpfung, kein eigener Ordner. Es wurde "
                                                              "nichts in den Papierkorb gelegt."));
        }
        EXPECT_EQ(entries(source.file(QStringLiteral("Shoot"))), QStringList{QStringLiteral("IMG_5.JPG")});
        // An empty target shows that the check left nothing behind through the link.
        EXPECT_TRUE(entries(source.file(QStringLiteral("elsewhere"))).isEmpty());
        // Removes the link, not the folder it points to. That folder belongs to this block's
        // scratch directory, while the environment outlives the block.
        QFile::remove(env.trash());
    }
    // A read-only volume is refused by its name before anything is tried on it.
    {
        TAVELIN_REQUIRE_TMPFS(card, QStringLiteral("size=4m"));
        // The photo has to be written before the remount, since nothing can be created on the
        // volume afterwards.
        const QString photo = card->write(QStringLiteral("IMG_5.JPG"), "5");
        ASSERT_TRUE(card->remountReadOnly());
        try {
            FreedesktopTrashCapabilityChecker().check(photo);
            ADD_FAILURE() << "a read-only volume cannot trash";
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.kind(), Kind::unsupportedVolume);
            // The payload is the last part of the mount path: for /tmp/x/card it is card, without
            // any slash.
            EXPECT_EQ(error.payload(), card->path().mid(card->path().lastIndexOf(QLatin1Char('/')) + 1));
        }
    }
}
