// The desktop trash: where items go, the info file, clashing names, refusals and the probe.

#include "trash_ops_support.h"

#include "platform/DurableIO.h"
#include "platform/FreedesktopTrash.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <memory>

#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// Decodes the bytes as UTF-8, so info files and small text payloads compare directly with QString
// literals. Binary content would not survive the decoding.
QString readText(const QString& path)
{
    return QString::fromUtf8(DurableIO::readFile(path));
}

// Hidden and System are in the filter so that dot names such as a forgotten ".tavelin-probe-"
// folder show up too. The result is sorted by name and can be compared as a whole list. A folder
// that does not exist also yields an empty list, so an isEmpty() check on the result does not
// prove that the folder is there.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Checks the whole info file against one anchored pattern, so an extra line or a missing field
// fails as well. The ASSERT inside leaves this helper alone; the calling test goes on after it.
void expectInfo(const QString& infoPath, const QString& expectedPathValue)
{
    const QString text = readText(infoPath);
    // The dot does not match a line break, so the capture is exactly the one Path line. For the
    // date the pattern checks the shape of the digits and not whether the time is right.
    const QRegularExpression pattern(QStringLiteral(
        "^\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\n$"));
    const auto match = pattern.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // The path is compared apart from the pattern, so its characters need no regex escaping and a
    // mismatch prints both values.
    EXPECT_EQ(match.captured(1), expectedPathValue);
    EXPECT_EQ(modeOf(infoPath), 0600u);
}

// WriteOnly creates the file empty and would truncate one that exists. A failure is recorded
// without stopping the caller.
void touch(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot create " << path.toStdString();
}

// The hook is static state of FreedesktopTrash. Clearing it in a destructor also covers an early
// return from an ASSERT; a lambda left installed would run in a later test with references to
// locals that are gone.
struct TrashHookReset {
    ~TrashHookReset() { FreedesktopTrash::setBeforeRenameHookForTesting({}); }
};

}  // namespace

TEST(TrashOpsFreedesktop, HomeTrashTakesFilesOfItsMountWithDurableInfoAndDistinctNames)
{
    PrivateTrashEnvironment env;  // the data home does not exist yet: the trash creates it
    ScratchDir source;
    // The two IMG_1.JPG clash once they share one files/ folder. The folder name with an umlaut
    // and a space exercises the percent-encoding checked below.
    const QString first = source.write(QStringLiteral("Fotos/Ä b/IMG_1.JPG"), "one");
    const QString second = source.write(QStringLiteral("Fotos/other/IMG_1.JPG"), "two");
    // A name without an extension, to see where the clash number goes when there is no suffix to
    // put it before.
    const QString bare = source.write(QStringLiteral("Fotos/README"), "r1");
    const QString bare2 = source.write(QStringLiteral("Fotos/other/README"), "r2");
    // Must be read before the move, because the path is gone afterwards.
    const quint64 firstInode = inodeOf(first);

    const TrashedItem a = FreedesktopTrash::moveToTrash(first);
    const TrashedItem b = FreedesktopTrash::moveToTrash(second);
    const TrashedItem c = FreedesktopTrash::moveToTrash(bare);
    const TrashedItem d = FreedesktopTrash::moveToTrash(bare2);

    EXPECT_EQ(a.resultingPath, env.trash() + QStringLiteral("/files/IMG_1.JPG"));
    // The clash number starts at 2 and goes before the extension: IMG_1.JPG is taken, so the
    // second file becomes IMG_1.2.JPG. Without an extension it goes at the end, as in README.2.
    EXPECT_EQ(b.resultingPath, env.trash() + QStringLiteral("/files/IMG_1.2.JPG"));
    EXPECT_EQ(c.resultingPath, env.trash() + QStringLiteral("/files/README"));
    EXPECT_EQ(d.resultingPath, env.trash() + QStringLiteral("/files/README.2"));
    EXPECT_FALSE(pathExists(first));
    // An unchanged inode shows that the file was renamed into the trash and not copied there.
    EXPECT_EQ(inodeOf(a.resultingPath), firstInode);
    EXPECT_EQ(readText(b.resultingPath), QStringLiteral("two"));

    // The home trash stores the absolute original path, percent-encoded byte by byte.
    const QByteArray sourceRoot = QUrl::toPercentEncoding(QFile::encodeName(source.path()), "/");
    // In UTF-8 "Ä" is the two bytes C3 84 and the space is 20, hence "%C3%84%20b". The slashes
    // stay as they are.
    expectInfo(a.infoPath, QString::fromLatin1(sourceRoot) + QStringLiteral("/Fotos/%C3%84%20b/IMG_1.JPG"));
    expectInfo(b.infoPath, QString::fromLatin1(sourceRoot) + QStringLiteral("/Fotos/other/IMG_1.JPG"));
    // The info file's name is the final name in files/ plus ".trashinfo". The clash number is
    // therefore part of both names, and the pair can be matched by name.
    EXPECT_EQ(b.infoPath, env.trash() + QStringLiteral("/info/IMG_1.2.JPG.trashinfo"));
    for (const QString& folder : {env.trash(), env.trash() + QStringLiteral("/files"), env.trash() + QStringLiteral("/info")})
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
    EXPECT_TRUE(a.movedAt.isValid());
}

// On another mount the shared ".Trash" is taken when it is a real folder with the sticky bit, and
// the user's folder inside it is used. In the remaining cases the item goes to the user's own
// ".Trash-<uid>" at the top of the mount.
TEST(TrashOpsFreedesktop, OtherMountUsesItsTopDirectoryTrash)
{
    PrivateTrashEnvironment env;
    struct Case {
        const char* name;
        std::function<void(const QString& top)> setUp;
        QString expectedTrash;  // relative to the mount
    };
    const QString uid = QString::number(::geteuid());
    const Case cases[] = {
        {"no admin trash", [](const QString&) {}, QStringLiteral(".Trash-") + uid},
        {"sticky admin trash",
         [](const QString& top) {
             // The mode is set by a separate chmod because the umask would take bits away from a
             // mode given at creation. The leading 1 in 01777 is the sticky bit.
             QDir().mkdir(top + QStringLiteral("/.Trash"));
             ::chmod(QFile::encodeName(top + QStringLiteral("/.Trash")).constData(), 01777);
         },
         QStringLiteral(".Trash/") + uid},
        {"admin trash without sticky bit",
         [](const QString& top) {
             QDir().mkdir(top + QStringLiteral("/.Trash"));
             ::chmod(QFile::encodeName(top + QStringLiteral("/.Trash")).constData(), 0777);
         },
         QStringLiteral(".Trash-") + uid},
        {"admin trash is a symbolic link to a sticky folder",
         [](const QString& top) {
             // The link's target has the sticky bit, so being a link is the one thing that
             // disqualifies this ".Trash".
             QDir().mkdir(top + QStringLiteral("/real"));
             ::chmod(QFile::encodeName(top + QStringLiteral("/real")).constData(), 01777);
             QFile::link(top + QStringLiteral("/real"), top + QStringLiteral("/.Trash"));
         },
         QStringLiteral(".Trash-") + uid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAVELIN_REQUIRE_TMPFS(mount, QStringLiteral("size=4m"));
        // Runs on a fresh mount in each round, so a ".Trash" made for one case cannot influence
        // the next.
        c.setUp(mount->path());
        const QString photo = mount->write(QStringLiteral("DCIM/100/IMG 2.CR2"), "raw");
        const TrashedItem item = FreedesktopTrash::moveToTrash(photo);
        const QString trash = mount->path() + QLatin1Char('/') + c.expectedTrash;
        EXPECT_EQ(item.resultingPath, trash + QStringLiteral("/files/IMG 2.CR2"));
        EXPECT_EQ(modeOf(trash), 0700u);
        expectInfo(item.infoPath, QStringLiteral("DCIM/100/IMG%202.CR2"));  // relative to the mount
        // The info file holds a path relative to the mount, so reading it back has to put the
        // mount's path in front again to arrive at the original photo.
        EXPECT_EQ(FreedesktopTrash::recordedOrigin(item.resultingPath), photo) << "read back from the mount's root";
        EXPECT_TRUE(FreedesktopTrash::isInTrash(item.resultingPath));
        EXPECT_FALSE(pathExists(env.trash())) << "nothing may go to the home trash on another mount";
    }
}

// Each case blocks the one trash folder the mount could offer. The move must then report the
// matching error code, leave the photo alone and not fall back to the home trash.
TEST(TrashOpsFreedesktop, FileWhoseMountHasNoUsableTrashIsRefusedAndStays)
{
    PrivateTrashEnvironment env;
    const QString uid = QString::number(::geteuid());
    struct Case {
        const char* name;
        std::function<void(const QString& top)> setUp;
        int expectedError;
    };
    const Case cases[] = {
        {"a file where the trash folder belongs",
         [&](const QString& top) { touch(top + QStringLiteral("/.Trash-") + uid); },
         ENOTDIR},
        {"a symbolic link where the trash folder belongs",
         [&](const QString& top) {
             QDir().mkdir(top + QStringLiteral("/elsewhere"));
             // The link leads to a usable folder, so following it would succeed. The check for
             // "elsewhere/files" at the end shows that nothing was made behind the link.
             QFile::link(top + QStringLiteral("/elsewhere"), top + QStringLiteral("/.Trash-") + uid);
         },
         ELOOP},
        {"info folder is a file",
         [&](const QString& top) {
             // The trash folder itself is fine here; the obstacle sits one level deeper, where the
             // folder for info files belongs.
             QDir().mkpath(top + QStringLiteral("/.Trash-") + uid);
             touch(top + QStringLiteral("/.Trash-") + uid + QStringLiteral("/info"));
         },
         ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAVELIN_REQUIRE_TMPFS(mount, QStringLiteral("size=4m"));
        c.setUp(mount->path());
        const QString photo = mount->write(QStringLiteral("IMG_3.JPG"), "keep me");
        try {
            FreedesktopTrash::moveToTrash(photo);
            ADD_FAILURE() << "trashing must be refused";
        } catch (const PosixError& error) {
            // Catching the exception by hand gives access to its code, which EXPECT_THROW would
            // not show.
            EXPECT_EQ(error.code(), c.expectedError);
        }
        EXPECT_EQ(readText(photo), QStringLiteral("keep me"));
        EXPECT_FALSE(pathExists(env.trash()));
        EXPECT_FALSE(pathExists(mount->path() + QStringLiteral("/elsewhere/files")));
    }
}

TEST(TrashOpsFreedesktop, InfoFileThatCannotBeCreatedFailsAtOnceInsteadOfTryingNames)
{
    PrivateTrashEnvironment env;
    // Every inode of this mount is taken once the trash folders exist: creating the info file
    // fails with ENOSPC, which no other name can cure.
    TAVELIN_REQUIRE_TMPFS(mount, QStringLiteral("size=4m,nr_inodes=64"));
    // The photo and both trash folders are made before the filler files, while the mount still has
    // inodes for them.
    const QString photo = mount->write(QStringLiteral("IMG_4.JPG"), "x");
    const QString uid = QString::number(::geteuid());
    QDir().mkpath(mount->path() + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files"));
    QDir().mkpath(mount->path() + QStringLiteral("/.Trash-") + uid + QStringLiteral("/info"));
    // The mount has 64 inodes, so creating 100 files must fail somewhere on the way. The break is
    // the expected way out of this loop.
    for (int i = 0; i < 100; ++i) {
        QFile filler(mount->path() + QStringLiteral("/fill-") + QString::number(i));
        if (!filler.open(QIODevice::WriteOnly))
            break;
    }
    try {
        FreedesktopTrash::moveToTrash(photo);
        ADD_FAILURE() << "trashing must fail";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
    }
    EXPECT_TRUE(pathExists(photo));
    // The failed attempt must not leave an info file behind, since the photo it would describe is
    // still in its old place.
    EXPECT_TRUE(entries(mount->path() + QStringLiteral("/.Trash-") + uid + QStringLiteral("/info")).isEmpty());
}

TEST(TrashOpsFreedesktop, RenameFailureRemovesTheReservedInfoFileAndClashTakesTheNextName)
{
    PrivateTrashEnvironment env;
    TrashHookReset reset;
    ScratchDir source;

    // The original vanishes between reservation and rename: the error passes on and no info
    // file is left that would describe an item that never arrived.
    const QString gone = source.write(QStringLiteral("IMG_5.JPG"), "a");
    // The hook runs when the name is reserved and the info file exists, but the rename is still to
    // come. Removing the source at that moment makes the rename fail.
    FreedesktopTrash::setBeforeRenameHookForTesting([](const QString& from, const QString&) { QFile::remove(from); });
    try {
        FreedesktopTrash::moveToTrash(gone);
        ADD_FAILURE() << "the move must fail";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_TRUE(entries(env.trash() + QStringLiteral("/info")).isEmpty());
    EXPECT_TRUE(entries(env.trash() + QStringLiteral("/files")).isEmpty());

    // Someone else takes the name in files/ after we reserved it: never replaced, next name used.
    const QString photo = source.write(QStringLiteral("IMG_6.JPG"), "mine");
    // The hook runs again for the next name. Without this flag it would occupy that one too, and
    // so on for each name tried.
    bool raced = false;
    FreedesktopTrash::setBeforeRenameHookForTesting([&](const QString&, const QString& target) {
        if (!raced) {
            raced = true;
            QFile f(target);
            f.open(QIODevice::WriteOnly);
            f.write("foreign");
        }
    });
    const TrashedItem item = FreedesktopTrash::moveToTrash(photo);
    EXPECT_EQ(item.resultingPath, env.trash() + QStringLiteral("/files/IMG_6.2.JPG"));
    EXPECT_EQ(readText(env.trash() + QStringLiteral("/files/IMG_6.JPG")), QStringLiteral("foreign"));
    EXPECT_EQ(readText(item.resultingPath), QStringLiteral("mine"));
    // The info file reserved for IMG_6.JPG was withdrawn when the rename found the name taken;
    // otherwise it would now describe the foreign file.
    EXPECT_EQ(entries(env.trash() + QStringLiteral("/info")), QStringList{QStringLiteral("IMG_6.2.JPG.trashinfo")});
}

TEST(TrashOpsFreedesktop, OnlyTopLevelItemsOfAnApplicableTrashCount)
{
    PrivateTrashEnvironment env;
    ScratchDir source;
    const TrashedItem item = FreedesktopTrash::moveToTrash(source.write(QStringLiteral("IMG_7.JPG"), "7"));
    // Shows first that a genuine item is recognised, so the refusals below cannot pass merely
    // because the answer is always no.
    ASSERT_TRUE(FreedesktopTrash::isInTrash(item.resultingPath));

    const QString lookalike = source.write(QStringLiteral("Trash/files/IMG_7.JPG"), "7");
    const QString nested = env.trash() + QStringLiteral("/files/sub/IMG_7.JPG");
    QDir().mkpath(env.trash() + QStringLiteral("/files/sub"));
    // A real file has to exist at the nested path. Otherwise the case would be refused for being
    // absent and would say nothing about the depth.
    QFile::copy(item.resultingPath, nested);
    const QString putBack = source.file(QStringLiteral("IMG_7.JPG"));

    struct Case {
        const char* name;
        QString path;
    } cases[] = {
        {"a folder merely named Trash", lookalike},
        {"below a subfolder of files", nested},
        {"the files folder itself", env.trash() + QStringLiteral("/files")},
        {"a dot name", env.trash() + QStringLiteral("/files/.")},
        {"an item that is gone", env.trash() + QStringLiteral("/files/IMG_8.JPG")},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(FreedesktopTrash::isInTrash(c.path)) << c.name;

    // This moves the item alone and leaves its info file in the trash. The answer must therefore
    // depend on the item being there, not on its info file.
    ASSERT_TRUE(QFile::rename(item.resultingPath, putBack));
    EXPECT_FALSE(FreedesktopTrash::isInTrash(item.resultingPath)) << "put back out of the trash";
    EXPECT_FALSE(FreedesktopTrash::isInTrash(putBack));
}

TEST(TrashOpsFreedesktop, RemovingTrashedItemDeletesFileAndInfoButNeverAFolder)
{
    PrivateTrashEnvironment env;
    ScratchDir source;
    const TrashedItem item = FreedesktopTrash::moveToTrash(source.write(QStringLiteral("IMG_9.JPG"), "9"));
    FreedesktopTrash::removeTrashedFile(item.resultingPath);
    EXPECT_FALSE(pathExists(item.resultingPath));
    EXPECT_FALSE(pathExists(item.infoPath));

    // The folder is put straight into files/, where a top-level item would lie, so its kind is
    // what makes the removal refuse.
    const QString folder = env.trash() + QStringLiteral("/files/Album");
    QDir().mkpath(folder);
    touch(folder + QStringLiteral("/inside.JPG"));
    EXPECT_THROW(FreedesktopTrash::removeTrashedFile(folder), PosixError);
    EXPECT_TRUE(pathExists(folder + QStringLiteral("/inside.JPG")));
}

// The probe's temporary folder and file are made, emptied and removed only through the folder held
// beside the photo: with that folder moved aside while the probe is trashed (an empty one put at
// its path), nothing of the probe is left in it and nothing is made or removed at the path.
TEST(TrashOpsFreedesktop, ProbeLeavesNothingBehind)
{
    struct HeldHookReset {
        ~HeldHookReset() { FreedesktopTrash::setOriginalHeldHookForTesting({}); }
    };
    for (const bool movedAside : {false, true}) {
        SCOPED_TRACE(movedAside ? "the photo's folder moved aside during the probe" : "nothing moved");
        PrivateTrashEnvironment env;
        ScratchDir source;
        const QString photo = source.write(QStringLiteral("Shoot/IMG_10.JPG"), "10");
        const QString shoot = source.file(QStringLiteral("Shoot"));
        const QString aside = source.file(QStringLiteral("Beiseite"));
        const HeldHookReset reset;
        bool moved = false;
        if (movedAside) {
            FreedesktopTrash::setOriginalHeldHookForTesting([&](const QString& original) {
                // Leaves other originals alone and acts once, on the probe's own file. A second
                // rename would fail because the folder has already moved.
                if (moved || !original.contains(QStringLiteral("/.tavelin-probe-")))
                    return;
                moved = true;
                ASSERT_TRUE(QDir().rename(shoot, aside));
                ASSERT_TRUE(QDir().mkpath(shoot));
            });
        }
        // Moved aside, the probe may be refused (the trash is looked for where the folder was);
        // what it made goes all the same.
        const bool probed = FreedesktopTrash::probe(photo);
        EXPECT_TRUE(probed || movedAside);
        // Proves that the hook really ran in the second round. Otherwise that round would repeat
        // the first one without anyone noticing.
        EXPECT_EQ(moved, movedAside);
        // The held folder is the one with the photo in it, wherever it is now, so this is where
        // leftovers of the probe would be found.
        EXPECT_EQ(entries(movedAside ? aside : shoot), QStringList{QStringLiteral("IMG_10.JPG")});
        if (movedAside) {
            EXPECT_EQ(entries(shoot), QStringList()) << "nothing made at the path";
        }
        EXPECT_TRUE(entries(env.trash() + QStringLiteral("/files")).isEmpty());
        EXPECT_TRUE(entries(env.trash() + QStringLiteral("/info")).isEmpty());
    }
}

TEST(TrashOpsFreedesktop, ProbeOnAMountWithoutUsableTrashFailsAndCleansUp)
{
    PrivateTrashEnvironment env;
    TAVELIN_REQUIRE_TMPFS(mount, QStringLiteral("size=4m"));
    const QString photo = mount->write(QStringLiteral("IMG_11.JPG"), "11");
    // A plain file in the place of the trash folder makes trashing impossible, while the mount
    // stays writable for the probe's own folder.
    touch(mount->path() + QStringLiteral("/.Trash-") + QString::number(::geteuid()));
    // An unusable trash is an answer, so it comes back as false. Not being able to make the probe
    // at all is an error and is thrown, as the read-only part below shows.
    EXPECT_FALSE(FreedesktopTrash::probe(photo));
    QStringList left = entries(mount->path());
    left.removeAll(QStringLiteral("IMG_11.JPG"));
    left.removeAll(QStringLiteral(".Trash-") + QString::number(::geteuid()));
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(',')).toStdString();

    // A read-only mount cannot even hold the temporary folder: that error passes on.
    ASSERT_TRUE(mount->remountReadOnly());
    try {
        FreedesktopTrash::probe(photo);
        ADD_FAILURE() << "the probe folder cannot be made";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), EROFS);
    }
}

// The original's drive gone (a lazy unmount) once its folder is held, with a tree of that folder
// beneath the bare mount folder: the move is refused and nothing of a trash (no ".Trash-<uid>",
// no files/ or info/, no info file) is made on the disk beneath, nor in the home trash; with the
// drive back the original is still in place on it.
TEST(TrashOpsFreedesktop, ADriveGoneDuringTheMoveGetsNoTrashMadeOnTheDiskBeneath)
{
    PrivateTrashEnvironment env;
    TAVELIN_REQUIRE_TMPFS(disk, QStringLiteral("size=4m"));
    LoopDrive drive;
    TAVELIN_REQUIRE_DRIVE(drive);
    const QString stick = disk->file(QStringLiteral("Stick"));
    ASSERT_TRUE(QDir().mkpath(stick));
    ASSERT_TRUE(drive.plugIn(stick));
    const QString photo = stick + QStringLiteral("/DCIM/IMG_5.JPG");
    ASSERT_TRUE(QDir().mkpath(DurableIO::parentDirectory(photo)));
    {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("photo");
    }
    // Lists the whole tree below a folder, hidden names included. QDirIterator promises no order,
    // so the list is sorted to make two snapshots comparable.
    const auto below = [](const QString& root) {
        QStringList found;
        for (QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            found.append(it.next());
        found.sort();
        return found;
    };
    QStringList beneath;
    // A scope guard: shared_ptr calls its deleter even for a null pointer. It is declared after
    // the list the hook writes to, so the hook is cleared before that list is destroyed.
    const std::shared_ptr<void> reset(nullptr,
                                      [](void*) { FreedesktopTrash::setOriginalHeldHookForTesting({}); });
    // Unmounting lazily uncovers the mount folder on the disk beneath. The same DCIM path is then
    // made there, so that a move working by path would find a plausible folder. The snapshot comes
    // last and so includes what the hook itself made.
    FreedesktopTrash::setOriginalHeldHookForTesting([&](const QString&) {
        ASSERT_TRUE(drive.pullLazily());
        ASSERT_TRUE(QDir().mkpath(DurableIO::parentDirectory(photo)));
        beneath = below(disk->path());
    });
    const QStringList homeTrashBefore = below(env.trash());
    try {
        FreedesktopTrash::moveToTrash(photo);
        ADD_FAILURE() << "moved with its drive gone";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    FreedesktopTrash::setOriginalHeldHookForTesting({});
    // An empty list would mean that the hook never got to its snapshot, and the comparison after
    // it would then prove nothing.
    EXPECT_FALSE(beneath.isEmpty()) << "the drive went";
    EXPECT_EQ(below(disk->path()), beneath) << "nothing made on the disk beneath";
    EXPECT_EQ(below(env.trash()), homeTrashBefore) << "nothing made in the home trash";
    // Mounting the drive again covers the folders made beneath, so the path leads to the drive's
    // own photo once more.
    ASSERT_TRUE(drive.plugIn(stick));
    EXPECT_EQ(DurableIO::readFile(photo), QByteArray("photo"));
    ASSERT_TRUE(drive.pull());
}
