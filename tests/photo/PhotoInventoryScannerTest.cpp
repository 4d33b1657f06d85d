#include "photo/PhotoInventoryScanner.h"

#include "platform/FinderOrder.h"
#include "platform/Json.h"
#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <string>

#include <QDirIterator>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavelin;

namespace {

QStringList relativePaths(const QList<PhotoItem>& items)
{
    QStringList paths;
    for (const PhotoItem& item : items)
        paths.append(item.relativePath);
    return paths;
}

// The user a test becomes to meet file permissions that root passes over.
struct UnprivilegedUser {
    uid_t uid;
    gid_t gid;
};

UnprivilegedUser unprivilegedUser()
{
    const passwd* entry = ::getpwnam("nobody");
    return entry ? UnprivilegedUser{entry->pw_uid, entry->pw_gid} : UnprivilegedUser{65534, 65534};
}

void chownTree(const QString& root, UnprivilegedUser user)
{
    QStringList paths{root};
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    for (const QString& path : paths)
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), user.uid, user.gid), 0) << path.toStdString();
}

struct UnprivilegedScan {
    bool ran = false;
    std::string failure;
    QStringList paths;
};

// Scans `folder` in a forked child that has dropped every privilege to `user`; the relative paths
// come back through a pipe, one a line.
UnprivilegedScan scanAsUser(const QString& folder, UnprivilegedUser user)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {false, "no pipe", {}};
    const QByteArray path = QFile::encodeName(folder);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return {false, "fork failed", {}};
    }
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0 || ::geteuid() == 0)
            ::_exit(3);
        if (::access(path.constData(), R_OK | X_OK) != 0)
            ::_exit(4);
        QByteArray lines;
        try {
            for (const QString& relative : relativePaths(PhotoInventoryScanner::scan(folder)))
                lines += relative.toUtf8() + '\n';
        } catch (...) {
            ::_exit(5);
        }
        for (qsizetype written = 0; written < lines.size();) {
            const ssize_t n = ::write(channel[1], lines.constData() + written, size_t(lines.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(6);
            written += n;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, n);
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        static const char* const reasons[] = {"", "", "", "could not become the unprivileged user",
                                              "the unprivileged user cannot reach the scratch folder (is a "
                                              "folder above it closed to other users?)",
                                              "the scan threw", "could not report the paths"};
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        return {false, code >= 3 && code <= 6 ? reasons[code] : "the child ended abnormally", {}};
    }
    QStringList paths;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.isEmpty())
            paths.append(QString::fromUtf8(line));
    }
    return {true, {}, paths};
}

void setModificationTime(const QString& path, qint64 secondsSinceEpoch)
{
    const struct timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

QDateTime utc(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
}

}  // namespace

// One tree with every kind of entry the walk must return, pass over or not enter.
TEST(PhotoInventoryScanner, ReturnsPhotosInFinderOrderAndPassesOverEverythingElse)
{
    test::ScratchDir dir;
    for (const char* name : {"IMG_1.JPG", "IMG_1.CR2", "IMG_1.HEIC", ".DS_Store", "IMG_10.JPG", "IMG_2.JPG", "img_3.jpg",
                             "notes.txt", "noextension", ".hidden.jpg", "line\nbreak.jpg", "Trip/Day 1/IMG_2.JPG",
                             "tavelin-ergebnis/a.jpg", "Tavelin-Ergebnis 2/a.jpg", "Tavelin-Ergebnis/b.nef",
                             ".tavelin-x/a.jpg", ".hidden/b.jpg", "dir.jpg/inside.jpg", "folder.with.dots/d.dng",
                             "Photos Library.photoslibrary/originals/c.jpg", "Export.APP/x.jpg",
                             "Mein Ergebnis/.tavelin-result", "Mein Ergebnis/JPEG/Behalten/IMG_5.JPG",
                             "Kein Ergebnis/.tavelin-result/x", "Kein Ergebnis/IMG_6.JPG"})
        dir.write(name, "x");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe.jpg")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.file("IMG_1.JPG"), dir.file("link-to-file.jpg")));
    ASSERT_TRUE(QFile::link(dir.file("Trip"), dir.file("LinkedTrip")));
    ASSERT_TRUE(QFile::link(dir.path(), dir.file("Trip/loop")));
    // A name that is not valid UTF-8 cannot be represented; it is passed over.
    const QByteArray badName = QFile::encodeName(dir.path()) + "/bad\xff.jpg";
    const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    QStringList opened;
    const QList<PhotoItem> items =
        PhotoInventoryScanner::scan(dir.path(), [&](const QString& directory) { opened.append(directory); });
    ::unlink(badName.constData());

    EXPECT_EQ(relativePaths(items), (QStringList{"dir.jpg/inside.jpg", "folder.with.dots/d.dng", "IMG_1.CR2",
                                                 "IMG_1.JPG", "IMG_2.JPG", "img_3.jpg", "IMG_10.JPG",
                                                 "Kein Ergebnis/IMG_6.JPG", "line\nbreak.jpg", "tavelin-ergebnis/a.jpg",
                                                 "Trip/Day 1/IMG_2.JPG"}));
    for (const PhotoItem& item : items) {
        EXPECT_EQ(item.formatGroup, PhotoFormat::classify(item.relativePath)) << item.relativePath.toStdString();
        EXPECT_EQ(item.sourceURL, dir.path() + "/" + item.relativePath);
    }

    // Skipped sub-trees are not even listed.
    const QString root = dir.path();
    EXPECT_EQ(opened.first(), root);
    for (const char* never : {"Tavelin-Ergebnis 2", "Tavelin-Ergebnis", ".tavelin-x", ".hidden",
                              "Photos Library.photoslibrary", "Export.APP", "LinkedTrip", "Trip/loop",
                              "Mein Ergebnis", "Mein Ergebnis/JPEG"})
        EXPECT_FALSE(opened.contains(root + "/" + never)) << never;
    EXPECT_TRUE(opened.contains(root + "/Trip/Day 1"));
}

TEST(PhotoInventoryScanner, FillsItemsFromFileMetadata)
{
    test::ScratchDir dir;
    const QString jpeg = dir.write("Shoot/IMG_7.jpeg", QByteArray(1234, 'j'));
    const QString raw = dir.write("Shoot/IMG_7.ARW", QByteArray());
    setModificationTime(jpeg, 1718442300);
    setModificationTime(raw, -86400);  // before 1970: still a date, not the fallback

    const QList<PhotoItem> items = PhotoInventoryScanner::scan(dir.path());
    ASSERT_EQ(items.size(), 2);
    const PhotoItem& r = items[0];
    const PhotoItem& j = items[1];
    EXPECT_EQ(r.relativePath, "Shoot/IMG_7.ARW");
    EXPECT_EQ(r.formatGroup, PhotoFormatGroup::raw);
    EXPECT_EQ(r.fileSize, 0);
    EXPECT_EQ(r.modificationDate, utc(-86400));

    EXPECT_EQ(j.sourceURL, jpeg);
    EXPECT_EQ(j.relativePath, "Shoot/IMG_7.jpeg");
    EXPECT_EQ(j.formatGroup, PhotoFormatGroup::jpeg);
    EXPECT_EQ(j.fileSize, 1234);
    EXPECT_EQ(j.modificationDate, utc(1718442300));
    EXPECT_EQ(j.captureDate, j.modificationDate);
    EXPECT_FALSE(j.decision.has_value());
    EXPECT_TRUE(j.category.isEmpty());
}

TEST(PhotoInventoryScanner, SpellingOfTheRootDoesNotChangeThePaths)
{
    test::ScratchDir dir;
    dir.write("Trip/Day 1/IMG_2.JPG");
    dir.write("a.nef");
    const QList<PhotoItem> reference = PhotoInventoryScanner::scan(dir.path());
    ASSERT_EQ(relativePaths(reference), (QStringList{"a.nef", "Trip/Day 1/IMG_2.JPG"}));

    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.file("Trip")));
    for (const QString& spelling : {dir.path() + "/", dir.path() + "//", dir.path() + "/Trip/..", QStringLiteral("..")}) {
        EXPECT_EQ(PhotoInventoryScanner::scan(spelling), reference) << spelling.toStdString();
    }
    QDir::setCurrent(previous);
}

// What was picked and is no folder (a file, a FIFO, which is never opened for it) is named; a
// folder that cannot be listed is said as such.
TEST(PhotoInventoryScanner, OnlyAnUnlistableRootIsAnError)
{
    test::ScratchDir dir;
    const QString file = dir.write("file.jpg");
    const QString fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString unavailable = QStringLiteral("Der ausgewählte Ordner konnte nicht gelesen werden.");
    const QString notAFolder = QStringLiteral("„%1“ ist kein Ordner. Wähle den Ordner, in dem die Fotos liegen.");
    const struct {
        QString root;
        QString text;
    } cases[] = {
        {dir.file("missing"), unavailable},
        {QString(), unavailable},
        {file, notAFolder.arg(file)},
        {fifo, notAFolder.arg(fifo)},
    };
    for (const auto& c : cases) {
        try {
            PhotoInventoryScanner::scan(c.root);
            ADD_FAILURE() << "no error for " << c.root.toStdString();
        } catch (const PhotoScannerError& error) {
            EXPECT_EQ(error.description(), c.text);
            EXPECT_EQ(QString::fromUtf8(error.what()), c.text);
        }
    }
    EXPECT_TRUE(PhotoInventoryScanner::scan(dir.mkdir("empty")).isEmpty());
}

TEST(PhotoInventoryScanner, UnreadableSubfolderIsPassedOver)
{
    test::ScratchDir dir;
    dir.write("open/a.jpg");
    dir.write("closed/b.jpg");
    // Root reads every folder whatever its mode: as root the scan runs as `nobody`, who owns the
    // scratch folder and so can read everything in it but the folder closed to its owner.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
        chownTree(dir.path(), unprivilegedUser());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("closed")).constData(), 0), 0);
    const UnprivilegedScan scanned = asRoot ? scanAsUser(dir.path(), unprivilegedUser())
                                            : UnprivilegedScan{true, {}, relativePaths(PhotoInventoryScanner::scan(dir.path()))};
    ::chmod(QFile::encodeName(dir.file("closed")).constData(), 0700);
    ASSERT_TRUE(scanned.ran) << scanned.failure;
    EXPECT_EQ(scanned.paths, QStringList{"open/a.jpg"});
}

TEST(PhotoInventoryScanner, FileDateFallsBackFromModificationToCreationToDistantPast)
{
    const QDateTime m = utc(1700000000), b = utc(1600000000);
    const struct {
        std::optional<QDateTime> modification, creation;
        QDateTime expected;
    } cases[] = {
        {m, b, m},
        {m, std::nullopt, m},
        {std::nullopt, b, b},
        {QDateTime(), b, b},
        {std::nullopt, std::nullopt, PhotoInventoryScanner::distantPast()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhotoInventoryScanner::fileDate(c.modification, c.creation), c.expected);
    EXPECT_EQ(PhotoInventoryScanner::distantPast().toUTC().toString(Qt::ISODate), "0001-01-01T00:00:00Z");
}

TEST(PhotoInventoryScanner, PackageFoldersAreKnownByExtensionInAnyCase)
{
    for (const char* name : {"Photos Library.photoslibrary", "Aperture.aplibrary", "Foo.APP", "x.fcpbundle",
                             "Old.migratedphotolibrary", "iPhoto.photolibrary", "Movie.imovielibrary", "A.bundle",
                             "B.framework", "C.plugin", "TV.tvlibrary"})
        EXPECT_TRUE(PhotoInventoryScanner::isPackageName(name)) << name;
    for (const char* name : {"app", "Photos Library", "trip.2024", "x.applibrary", "library.jpg", "a.app.backup"})
        EXPECT_FALSE(PhotoInventoryScanner::isPackageName(name)) << name;
}

// Long lists are sorted in parts on several threads; the result must be the one order.
TEST(PhotoInventoryScanner, LargeFolderIsInFinderOrderToo)
{
    // Thousands of files: in memory where the machine offers it, disk file creation is slow.
    QTemporaryDir memoryDir(QStringLiteral("/dev/shm/tavelin-test-XXXXXX"));
    test::ScratchDir diskDir;
    const QString root = memoryDir.isValid() ? memoryDir.path() : diskDir.path();
    auto file = [&](const QString& relative) { return root + "/" + relative; };
    const char* const extensions[] = {"JPG", "cr2", "jpeg", "NEF", "dng"};
    QStringList expected;
    QSet<QString> made;
    for (const char* folder : {"Day 10", "Day 2", "day 2"})
        QDir().mkpath(file(folder));
    for (int i = 0; i < 9000; ++i) {
        // Mixed case, numbers of differing length, names that differ only in case, nested folders.
        const QString name = QStringLiteral("%1/%2_%3.%4")
                                 .arg(i % 7 == 0 ? "Day 10" : i % 3 ? "Day 2" : "day 2")
                                 .arg(i % 2 ? "IMG" : "img")
                                 .arg((i * 7919) % 9001)
                                 .arg(extensions[i % 5]);
        if (made.contains(name))
            continue;
        made.insert(name);
        const int fd = ::open(QFile::encodeName(file(name)).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        expected.append(name);
    }
    FinderOrder::sort(expected);
    ASSERT_GT(expected.size(), 8192) << "enough photos to be sorted in parts";
    EXPECT_EQ(relativePaths(PhotoInventoryScanner::scan(root)), expected);
}

TEST(PhotoInventoryScanner, PickedResultFolderIsScannedItself)
{
    // The marker keeps a result out of the scan of the folder around it; a user who picks the
    // result folder itself wants to look at what is in it.
    test::ScratchDir dir;
    dir.write(".tavelin-result", "x");
    dir.write("JPEG/Behalten/IMG_1.JPG", "x");
    EXPECT_EQ(relativePaths(PhotoInventoryScanner::scan(dir.path())), QStringList{"JPEG/Behalten/IMG_1.JPG"});
}

namespace {

// Copies a folder with everything in it, hidden files included.
void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else {
            ASSERT_TRUE(QFile::copy(source, target)) << target.toStdString();
        }
    }
}

}  // namespace

// A result folder keeps its copies out of the scan of the folder it was made in. Moved or copied
// elsewhere (a finished result put into the photo archive, which is culled again later) it is a
// folder of photos like any other.
TEST(PhotoInventoryScanner, ResultFolderIsLeftOutOnlyWhereItWasMade)
{
    enum class After { nothing, movedIntoTheArchive, copiedIntoTheArchive };
    struct Case {
        const char* name;
        const char* madeAt;  // where the run made the result folder, below the scratch folder
        After after;
        const char* scanned;  // the folder picked, below the scratch folder
        QStringList expected;
        bool pathOnly = false;  // a marker of an older version: the folder's absolute path alone
    };
    const QString copies = QStringLiteral("Tavelin – Hochzeit/JPEG/Behalten/IMG_1.JPG");
    const Case cases[] = {
        {"marker in place", "Archiv/Tavelin – Hochzeit", After::nothing, "Archiv", {"IMG_0.JPG"}},
        {"folder moved after the run", "Tavelin – Hochzeit", After::movedIntoTheArchive, "Archiv",
         {"IMG_0.JPG", copies}},
        {"folder copied elsewhere", "Archiv/Tavelin – Hochzeit", After::copiedIntoTheArchive, "Archiv",
         {"IMG_0.JPG", "2024/" + copies}},
        {"the marked folder itself chosen", "Archiv/Tavelin – Hochzeit", After::nothing, "Archiv/Tavelin – Hochzeit",
         {"JPEG/Behalten/IMG_1.JPG"}},
        {"the folder around it picked through a link", "Archiv/Tavelin – Hochzeit", After::nothing, "Verknüpfung",
         {"IMG_0.JPG"}},
        {"older marker in place", "Archiv/Tavelin – Hochzeit", After::nothing, "Archiv", {"IMG_0.JPG"}, true},
        {"older marker, folder moved after the run", "Tavelin – Hochzeit", After::movedIntoTheArchive, "Archiv",
         {"IMG_0.JPG", copies}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        dir.write(QStringLiteral("Archiv/IMG_0.JPG"), "x");
        ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("Archiv")), dir.file(QStringLiteral("Verknüpfung"))));
        const QString made = dir.file(QString::fromUtf8(c.madeAt));
        dir.write(QString::fromUtf8(c.madeAt) + QStringLiteral("/JPEG/Behalten/IMG_1.JPG"), "x");
        dir.write(QString::fromUtf8(c.madeAt) + QLatin1Char('/') + QLatin1String(PhotoInventoryScanner::resultFolderMarkerName),
                  c.pathOnly ? "Tavelin-Ergebnisordner: Tavelin liest diesen Ordner nicht als Fotoordner ein.\n" +
                                   Json::fileUrlText(QFileInfo(made).canonicalFilePath()).toLatin1() + '\n'
                             : PhotoInventoryScanner::resultFolderMarker(QFileInfo(made).canonicalFilePath()));
        if (c.after == After::movedIntoTheArchive) {
            ASSERT_TRUE(QDir().rename(made, dir.file(QStringLiteral("Archiv/Tavelin – Hochzeit"))));
        }
        if (c.after == After::copiedIntoTheArchive)
            copyTree(made, dir.file(QStringLiteral("Archiv/2024/Tavelin – Hochzeit")));

        QStringList expected = c.expected;
        FinderOrder::sort(expected);
        EXPECT_EQ(relativePaths(PhotoInventoryScanner::scan(dir.file(QString::fromUtf8(c.scanned)))), expected);
    }
}

// A result folder on a drive stays out of the scan of the folder it was made in wherever the drive
// is mounted today (as …/DISK1 instead of …/DISK, or one of its folders bound elsewhere); a copy on
// another drive at the same place is a folder of photos like any other.
TEST(PhotoInventoryScanner, ResultFolderIsLeftOutWhereverItsDriveIsMounted)
{
    enum class Reach { sameDriveMountedElsewhere, folderOfTheDriveBoundElsewhere, copyOnAnotherDrive };
    struct Case {
        const char* name;
        Reach reach;
        QStringList expected;
    };
    const QString copies = QStringLiteral("Tavelin – Hochzeit/JPEG/Behalten/IMG_1.JPG");
    const Case cases[] = {
        {"the same drive mounted elsewhere", Reach::sameDriveMountedElsewhere, {"IMG_0.JPG"}},
        {"a folder of the drive bound elsewhere", Reach::folderOfTheDriveBoundElsewhere, {"IMG_0.JPG"}},
        {"copied onto another drive at the same place", Reach::copyOnAnotherDrive, {"IMG_0.JPG", copies}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchTmpfs disk;
        TAVELIN_REQUIRE_MOUNT(disk);
        test::ScratchTmpfs otherDisk;
        TAVELIN_REQUIRE_MOUNT(otherDisk);
        disk.write(QStringLiteral("Archiv/IMG_0.JPG"), "x");
        const QString made = disk.file(QStringLiteral("Archiv/Tavelin – Hochzeit"));
        disk.write(QStringLiteral("Archiv/Tavelin – Hochzeit/JPEG/Behalten/IMG_1.JPG"), "x");
        disk.write(QStringLiteral("Archiv/Tavelin – Hochzeit/") +
                       QLatin1String(PhotoInventoryScanner::resultFolderMarkerName),
                   PhotoInventoryScanner::resultFolderMarker(QFileInfo(made).canonicalFilePath()));

        test::ScratchDir home;
        const QString elsewhere = home.mkdir(QStringLiteral("DISK1"));
        std::optional<test::DriveOnFolder> bound;
        QString scanned;
        switch (c.reach) {
        case Reach::sameDriveMountedElsewhere:
            bound.emplace(disk, elsewhere);
            scanned = elsewhere + QStringLiteral("/Archiv");
            break;
        case Reach::folderOfTheDriveBoundElsewhere:
            bound.emplace(disk, elsewhere, QStringLiteral("Archiv"));
            scanned = elsewhere;
            break;
        case Reach::copyOnAnotherDrive:
            copyTree(disk.file(QStringLiteral("Archiv")), otherDisk.file(QStringLiteral("Archiv")));
            scanned = otherDisk.file(QStringLiteral("Archiv"));
            break;
        }
        if (bound) {
            ASSERT_TRUE(bound->pluggedIn());
        }
        QStringList expected = c.expected;
        FinderOrder::sort(expected);
        EXPECT_EQ(relativePaths(PhotoInventoryScanner::scan(scanned)), expected);
    }
}

namespace {

// A chain of `levels` folders named "d" below `root`. Every `every` levels the folder holds a photo
// IMG_<level>.JPG and two folders beside the chain, "c" (made before the next "d", holding
// IMG_<level>.CR3) and "e" (made after it, holding IMG_<level>.NEF): whatever order the file system
// lists them in, one of them is entered only after the whole chain below, when its folder's
// descriptor was long given up. Built and removed through descriptors: the deep paths are far
// beyond PATH_MAX.
void addPhoto(int folderFd, const char* subfolder, const QByteArray& name)
{
    if (subfolder) {
        ASSERT_EQ(::mkdirat(folderFd, subfolder, 0755), 0);
    }
    const QByteArray path = subfolder ? QByteArray(subfolder) + '/' + name : name;
    const int photo = ::openat(folderFd, path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(photo, 0);
    ASSERT_EQ(::write(photo, "x", 1), 1);
    ::close(photo);
}

void buildChain(const QString& root, int levels, int every)
{
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= levels; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
        if (level > 1 && (level - 1) % every == 0)
            addPhoto(fd, "e", "IMG_" + QByteArray::number(level - 1) + ".NEF");
        const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(child, 0) << level;
        fd = child;
        if (level % every == 0) {
            addPhoto(fd, nullptr, "IMG_" + QByteArray::number(level) + ".JPG");
            addPhoto(fd, "c", "IMG_" + QByteArray::number(level) + ".CR3");
        }
    }
    if (levels % every == 0)
        addPhoto(fd, "e", "IMG_" + QByteArray::number(levels) + ".NEF");
    ::close(fd);
}

void removeChain(const QString& root)
{
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    for (int child; fd >= 0 && (child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0; ++depth) {
        ::close(fd);
        fd = child;
    }
    // Back up through "..", emptying each folder on the way.
    for (; fd >= 0 && depth > 0; --depth) {
        DIR* listing = ::fdopendir(::dup(fd));
        QList<QByteArray> files;
        while (const dirent* entry = listing ? ::readdir(listing) : nullptr) {
            if (qstrcmp(entry->d_name, ".") && qstrcmp(entry->d_name, ".."))
                files.append(entry->d_name);
        }
        if (listing)
            ::closedir(listing);
        for (const QByteArray& file : files) {
            if (file == "c" || file == "e") {
                const QByteArray photo = file + "/IMG_" + QByteArray::number(depth) + (file == "c" ? ".CR3" : ".NEF");
                ::unlinkat(fd, photo.constData(), 0);
                ::unlinkat(fd, file.constData(), AT_REMOVEDIR);
            } else {
                ::unlinkat(fd, file.constData(), 0);
            }
        }
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        if (fd >= 0)
            ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

TEST(PhotoInventoryScanner, VeryDeepChainIsWalkedWholeWithFewOpenFolders)
{
    // A walk that keeps a folder open per level runs out of descriptors below a few hundred levels
    // (and a recursive one out of stack further down): everything deeper would be missed without
    // a word. Paths down there are far longer than PATH_MAX, so they can only be reached relative
    // to an open folder.
    constexpr int levels = 25000;
    constexpr int every = 1000;
    // On a memory file system where one can be mounted: tens of thousands of folders are quick to
    // make and go at once with it.
    test::ScratchTmpfs volume(QStringLiteral("size=64M,nr_inodes=200k"));
    test::ScratchDir dir;
    const QString root = (volume.mounted() ? volume.path() : dir.path()) + QStringLiteral("/tief");
    ASSERT_TRUE(QDir().mkpath(root));
    buildChain(root, levels, every);
    struct Cleanup {
        QString root;
        bool needed;
        ~Cleanup()
        {
            if (needed)
                removeChain(root);
        }
    } cleanup{root, !volume.mounted()};

    QStringList expected;
    QString relative;
    for (int level = 1; level <= levels; ++level) {
        relative += QStringLiteral("d/");
        if (level % every == 0) {
            expected.append(relative + QStringLiteral("IMG_%1.JPG").arg(level));
            expected.append(relative + QStringLiteral("c/IMG_%1.CR3").arg(level));
            expected.append(relative + QStringLiteral("e/IMG_%1.NEF").arg(level));
        }
    }
    ASSERT_GT(QFile::encodeName(root + "/" + expected.last()).size(), 4096);
    std::stable_sort(expected.begin(), expected.end(), FinderOrder::less);

    for (const rlim_t limit : {rlim_t(0), rlim_t(256)}) {
        SCOPED_TRACE(limit ? "open files limited to 256" : "usual open-file limit");
        struct rlimit before {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        struct rlimit lowered = before;
        if (limit)
            lowered.rlim_cur = std::min(before.rlim_cur, limit);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        QList<PhotoItem> items;
        try {
            items = PhotoInventoryScanner::scan(root);
        } catch (...) {
            ::setrlimit(RLIMIT_NOFILE, &before);
            throw;
        }
        ::setrlimit(RLIMIT_NOFILE, &before);

        EXPECT_EQ(relativePaths(items), expected);
        for (const PhotoItem& item : items)
            EXPECT_EQ(item.sourceURL, root + "/" + item.relativePath);
    }
}
