#include "controller/SessionDocumentFiles.h"

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/UuidText.h"
#include "session/SessionStoreError.h"
#include "platform/Volumes.h"
#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <map>
#include <string_view>
#include <utility>
#include <memory>
#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

SortSession sessionOver(const QString& folder)
{
    SortSession s;
    s.id = QUuid::createUuid();
    s.createdAt = QDateTime::fromString(QStringLiteral("2024-06-15T10:00:00Z"), Qt::ISODate);
    s.updatedAt = s.createdAt;
    s.status = SortSessionStatus::paused;
    s.sourceFolder = folder;
    s.runFolderName = QStringLiteral("Tavelin – Hochzeit");
    PhotoItem photo;
    photo.sourceURL = folder + QStringLiteral("/IMG_1.JPG");
    photo.relativePath = QStringLiteral("IMG_1.JPG");
    photo.formatGroup = PhotoFormatGroup::jpeg;
    photo.decision = PhotoDecision::keep;
    photo.fileSize = 42;
    photo.captureDate = s.createdAt;
    photo.modificationDate = s.createdAt;
    s.photos = {photo};
    return s;
}

QString failureOf(const QString& path)
{
    try {
        SessionDocumentFiles::read(path);
    } catch (...) {
        return SessionDocumentFiles::describe(std::current_exception());
    }
    return QStringLiteral("(gelesen)");
}

// "<home>/karte": the mount folder the system's file system table names for the drive "karte" (a
// table of the test's own, read until the test sets none again).
QString karteInTheTable(ScratchDir& home)
{
    const QString stick = home.mkdir("karte");
    Volumes::setFileSystemTablePathForTesting(
        home.write("fstab", "LABEL=karte " + QFile::encodeName(stick) + " vfat noauto,user 0 0\n"));
    return stick;
}

// The file system table and the save's test seams set back to none once it goes.
std::shared_ptr<void> seamsResetAtTheEnd()
{
    return {nullptr, [](void*) {
                Volumes::setFileSystemTablePathForTesting({});
                SessionDocumentFiles::setBeforeReplaceForTesting({});
                SessionDocumentFiles::setAfterOpenForTesting({});
            }};
}

}  // namespace

TEST(SessionDocumentFiles, WrittenDocumentsReadBackAndReplaceOnlyWhole)
{
    ScratchDir dir;
    const QString photos = dir.mkdir("Hochzeit");
    const SortSession session = sessionOver(photos);
    const QString path = dir.file("Hochzeit 10-2024.tavelin");
    dir.write("Hochzeit 10-2024.tavelin", "an older document");

    SessionDocumentFiles::write(path, session.encode());
    EXPECT_EQ(DurableIO::readFile(path), session.encode());
    const SortSession read = SessionDocumentFiles::read(path);
    EXPECT_EQ(read.id, session.id);
    EXPECT_EQ(read.photos, session.photos);
    EXPECT_EQ(read.status, SortSessionStatus::paused);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Hochzeit 10-2024.tavelin"})
        << "no temporary file left";

    // The system's reason alone ("Der Datenträger ist schreibgeschützt.") would not say which file
    // was not saved.
    const QString belowAFile = dir.write("datei") + QStringLiteral("/bericht.txt");
    try {
        SessionDocumentFiles::write(belowAFile, "Tavelin 0.6.3 Bericht");
        ADD_FAILURE() << "written below a regular file";
    } catch (...) {
        const QString text = SessionDocumentFiles::describe(std::current_exception());
        EXPECT_EQ(text, "Das Dokument „bericht.txt“ konnte nicht im Ordner „" + dir.file("datei") +
                            "“ gesichert werden: " + PosixError(ENOTDIR, belowAFile).description());
    }
    EXPECT_EQ(SessionDocumentFiles::DocumentNotSavedError("/media/karte/Hochzeit.tavelin", EROFS).description(),
              "Das Dokument „Hochzeit.tavelin“ konnte nicht im Ordner „/media/karte“ gesichert werden: Der "
              "Datenträger ist schreibgeschützt.");
}

// The document's folder lies on a drive mounted on a folder of the user's (named in the system's
// file system table), and the drive was pulled before the save: the save is refused naming the
// drive, and nothing lands on the disk beneath the empty mount folder. Back, the same save is written.
TEST(SessionDocumentFiles, ASaveWhoseDriveIsNotAttachedNamesTheDrive)
{
    ScratchTmpfs drive;
    TAVELIN_REQUIRE_MOUNT(drive);
    ScratchDir home;
    const QString stick = karteInTheTable(home);
    const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
    DriveOnFolder plugged(drive, stick);
    ASSERT_TRUE(plugged.pluggedIn());
    ASSERT_TRUE(QDir().mkpath(stick + "/Sitzungen"));
    ASSERT_TRUE(plugged.pull());
    // What the pulled drive's folder looks like on the disk beneath: a folder of the same name.
    ASSERT_TRUE(QDir().mkpath(stick + "/Sitzungen"));

    const QString path = stick + "/Sitzungen/Hochzeit.tavelin";
    const QByteArray bytes = sessionOver(home.mkdir("Hochzeit")).encode();
    try {
        SessionDocumentFiles::write(path, bytes);
        ADD_FAILURE() << "saved onto the disk beneath the empty mount folder";
    } catch (...) {
        EXPECT_EQ(SessionDocumentFiles::describe(std::current_exception()),
                  "Das Dokument „Hochzeit.tavelin“ konnte nicht im Ordner „" + stick
                      + "/Sitzungen“ gesichert werden: Der Datenträger „karte“ ist nicht angeschlossen.");
    }
    EXPECT_EQ(QDir(stick + "/Sitzungen").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    ASSERT_TRUE(QDir(stick + "/Sitzungen").removeRecursively());

    ASSERT_TRUE(plugged.plugIn());
    SessionDocumentFiles::write(path, bytes);
    EXPECT_EQ(DurableIO::readFile(path), bytes);
}

// The drive plugged in just after the save opened its folder on the disk beneath the empty mount
// folder: what was opened is still the disk beneath, whatever the path leads to by now. The save is
// refused naming the drive, and nothing is written there or on the drive.
TEST(SessionDocumentFiles, ASaveWhoseFolderWasOpenedBeforeItsDriveCameIsRefusedNamingTheDrive)
{
    ScratchTmpfs drive;
    TAVELIN_REQUIRE_MOUNT(drive);
    ScratchDir home;
    const QString stick = karteInTheTable(home);
    const std::shared_ptr<void> restore = seamsResetAtTheEnd();
    ASSERT_TRUE(QDir().mkpath(drive.path() + "/Sitzungen"));
    ASSERT_TRUE(QDir().mkpath(stick + "/Sitzungen"));  // the same folder on the disk beneath
    std::optional<DriveOnFolder> plugged;
    SessionDocumentFiles::setAfterOpenForTesting([&] {
        plugged.emplace(drive, stick);
        ASSERT_TRUE(plugged->pluggedIn());
    });

    const QString path = stick + "/Sitzungen/Hochzeit.tavelin";
    QString said = QStringLiteral("(gesichert)");
    try {
        SessionDocumentFiles::write(path, sessionOver(home.mkdir("Hochzeit")).encode());
    } catch (...) {
        said = SessionDocumentFiles::describe(std::current_exception());
    }
    ASSERT_TRUE(plugged);
    EXPECT_EQ(said, "Das Dokument „Hochzeit.tavelin“ konnte nicht im Ordner „" + stick
                        + "/Sitzungen“ gesichert werden: Der Datenträger „karte“ ist nicht angeschlossen.");
    EXPECT_EQ(QDir(stick + "/Sitzungen").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    ASSERT_TRUE(plugged->pull());
    EXPECT_EQ(QDir(stick + "/Sitzungen").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

// The drive pulled at once (as a drive taken out is) at a moment of the save: before the folder is
// opened, the save is refused naming the drive and the document is nowhere; once it was opened and
// checked, the document is written whole through it onto the drive, the save is not said failed,
// and the document is there once the drive is back. The outcome and the text always agree.
TEST(SessionDocumentFiles, ASaveIsReportedAsItEndedWhenTheDriveGoesDuringIt)
{
    for (const bool afterTheOpen : {false, true}) {
        SCOPED_TRACE(afterTheOpen ? "pulled after the folder was opened" : "pulled before the save");
        ScratchTmpfs drive;
        TAVELIN_REQUIRE_MOUNT(drive);
        ScratchDir home;
        const QString stick = karteInTheTable(home);
        const std::shared_ptr<void> restore = seamsResetAtTheEnd();
        const QByteArray mountPoint = QFile::encodeName(stick);
        ASSERT_EQ(::mount(QFile::encodeName(drive.path()).constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr),
                  0);
        bool mounted = true;
        const std::shared_ptr<void> unplug(nullptr, [&](void*) {
            if (mounted)
                ::umount2(mountPoint.constData(), MNT_DETACH);
        });
        const auto pull = [&] {
            ASSERT_EQ(::umount2(mountPoint.constData(), MNT_DETACH), 0);
            mounted = false;
        };
        ASSERT_TRUE(QDir().mkpath(stick + "/Sitzungen"));
        if (afterTheOpen) {
            SessionDocumentFiles::setBeforeReplaceForTesting(pull);
        } else {
            pull();
        }

        const QString path = stick + "/Sitzungen/Hochzeit.tavelin";
        const QByteArray bytes = sessionOver(home.mkdir("Hochzeit")).encode();
        QString said = QStringLiteral("(gesichert)");
        try {
            SessionDocumentFiles::write(path, bytes);
        } catch (...) {
            said = SessionDocumentFiles::describe(std::current_exception());
        }
        EXPECT_EQ(said, afterTheOpen ? QStringLiteral("(gesichert)")
                                     : "Das Dokument „Hochzeit.tavelin“ konnte nicht im Ordner „" + stick
                                           + "/Sitzungen“ gesichert werden: Der Datenträger „karte“ ist nicht "
                                             "angeschlossen.");
        EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
            << "something was written on the disk beneath";

        ASSERT_EQ(::mount(QFile::encodeName(drive.path()).constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr),
                  0);
        mounted = true;
        EXPECT_EQ(QDir(stick + "/Sitzungen").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  afterTheOpen ? QStringList{"Hochzeit.tavelin"} : QStringList());
        if (afterTheOpen) {
            EXPECT_EQ(DurableIO::readFile(path), bytes);
        }
    }
}

// The drive pulled at each moment of a save over an earlier document: lazily (detached; read-only
// first so nothing more reaches it, or still taking what is written through what is held) or for
// real (its file system shut down losing what was not synced, then detached; it comes back under
// another device number). The outcome and the
// text agree: a save said done is whole on the drive once it is back; a save said failed names the
// drive and leaves the earlier document whole. Never a partial document at its name, nothing on
// the disk beneath, and the next save into the folder goes through and leaves no temporary file of
// the document behind.
TEST(SessionDocumentFiles, ASavePulledAtEachMomentIsSaidAsItEndedOnTheDriveThatComesBack)
{
    enum class Moment { beforeTheOpen, afterTheCheck, created, written, synced, renamed, folderSynced };
    enum class Pull { readOnlyThenDetached, detached, forReal };
    struct Row {
        const char* name;
        Moment moment;
        Pull pull;
        bool saved;  // what the save says, and what is at the name once the drive is back
        bool earlier = true;  // a document of the name saved before; else the first save of it
    };
    // A file open for writing keeps a drive from becoming read-only: at those moments a lazy pull
    // leaves the drive taking what is written through the open file.
    const Row rows[] = {
        {"before the open, lazily", Moment::beforeTheOpen, Pull::readOnlyThenDetached, false},
        {"after the open and its check, lazily", Moment::afterTheCheck, Pull::readOnlyThenDetached, false},
        {"after the temporary file was made, lazily", Moment::created, Pull::detached, true},
        {"after the temporary file's write, lazily", Moment::written, Pull::detached, true},
        {"after the temporary file's sync, lazily", Moment::synced, Pull::readOnlyThenDetached, false},
        {"after the rename, lazily", Moment::renamed, Pull::readOnlyThenDetached, true},
        {"after the folder's sync, lazily", Moment::folderSynced, Pull::readOnlyThenDetached, true},
        {"before the open, for real", Moment::beforeTheOpen, Pull::forReal, false},
        {"after the open and its check, for real", Moment::afterTheCheck, Pull::forReal, false},
        {"after the temporary file was made, for real", Moment::created, Pull::forReal, false},
        {"after the temporary file's write, for real", Moment::written, Pull::forReal, false},
        {"after the temporary file's sync, for real", Moment::synced, Pull::forReal, false},
        {"after the rename, for real", Moment::renamed, Pull::forReal, false},
        {"after the folder's sync, for real", Moment::folderSynced, Pull::forReal, true},
        {"the first save, after the temporary file's sync, for real", Moment::synced, Pull::forReal, false, false},
        {"the first save, after the rename, for real", Moment::renamed, Pull::forReal, false, false},
        {"the first save, after the folder's sync, for real", Moment::folderSynced, Pull::forReal, true, false},
    };
    const std::map<Moment, std::string_view> steps = {
        {Moment::created, "created"}, {Moment::written, "written"},           {Moment::synced, "synced"},
        {Moment::renamed, "renamed"}, {Moment::folderSynced, "folderSynced"},
    };
    const std::shared_ptr<void> restore(nullptr, [](void*) {
        Volumes::setFileSystemTablePathForTesting({});
        SessionDocumentFiles::setBeforeReplaceForTesting({});
        DurableIO::setReplaceStepForTesting({});
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir home;
        const QString stick = home.mkdir("karte");
        Volumes::setFileSystemTablePathForTesting(
            home.write("fstab", "LABEL=karte " + QFile::encodeName(stick) + " ext4 noauto,user 0 0\n"));
        PullableDrive pullable(stick, row.pull == Pull::forReal);
        LoopDrive loop(true, true, true);
        const auto plugIn = [&] { return row.pull == Pull::detached ? loop.plugIn(stick) : pullable.plugIn(); };
        if (row.pull == Pull::detached) {
            TAVELIN_REQUIRE_DRIVE(loop);
        } else {
            TAVELIN_REQUIRE_PULLABLE(pullable);
        }
        ASSERT_TRUE(plugIn());
        const QString folder = stick + "/Sitzungen";
        const QString path = folder + "/Hochzeit.tavelin";
        ASSERT_TRUE(QDir().mkpath(folder));
        SortSession session = sessionOver(home.mkdir("Hochzeit"));
        const QByteArray earlier = session.encode();
        if (row.earlier)
            SessionDocumentFiles::write(path, earlier);
        else
            ASSERT_EQ(::syncfs(HeldFolder::open(folder).fd()), 0);
        session.photos[0].decision = PhotoDecision::del;
        const QByteArray bytes = session.encode();

        bool pulled = false;
        const auto pull = [&] {
            if (!std::exchange(pulled, true)) {
                ASSERT_TRUE(row.pull == Pull::detached ? loop.pullLazily() : pullable.pull());
            }
        };
        if (row.moment == Moment::beforeTheOpen)
            pull();
        else if (row.moment == Moment::afterTheCheck)
            SessionDocumentFiles::setBeforeReplaceForTesting(pull);
        else
            DurableIO::setReplaceStepForTesting([&, step = steps.at(row.moment)](std::string_view reached) {
                if (reached == step)
                    pull();
            });
        QString said = QStringLiteral("(gesichert)");
        try {
            SessionDocumentFiles::write(path, bytes);
        } catch (...) {
            said = SessionDocumentFiles::describe(std::current_exception());
        }
        SessionDocumentFiles::setBeforeReplaceForTesting({});
        DurableIO::setReplaceStepForTesting({});
        ASSERT_TRUE(pulled);
        EXPECT_EQ(said, row.saved ? QStringLiteral("(gesichert)")
                                  : "Das Dokument „Hochzeit.tavelin“ konnte nicht im Ordner „" + folder
                                        + "“ gesichert werden: Der Datenträger „karte“ ist nicht angeschlossen.");
        EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
            << "something was written on the disk beneath";

        ASSERT_TRUE(plugIn());
        if (row.saved || row.earlier) {
            EXPECT_EQ(DurableIO::readFile(path), row.saved ? bytes : earlier);
        } else {
            EXPECT_FALSE(QFileInfo::exists(path));
        }
        for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            EXPECT_TRUE(entry == "Hochzeit.tavelin" || DurableIO::isTemporaryReplacementOf(entry, "Hochzeit.tavelin"))
                << entry.toStdString();
        }

        // The next save into the folder, with the drive back, beside what is not its own leftover:
        // another document's, a name of ours that no save gives, a folder.
        const QString otherDocuments = ".Andere.tavelin.tmp-" + uuidText(QUuid::createUuid());
        const QString notOurs = ".Hochzeit.tavelin.tmp-Entwurf";
        const QString aFolder = ".Hochzeit.tavelin.tmp-" + uuidText(QUuid::createUuid());
        for (const QString& name : {otherDocuments, notOurs})
            ASSERT_TRUE(QFile(folder + "/" + name).open(QIODevice::WriteOnly));
        ASSERT_TRUE(QDir(folder).mkdir(aFolder));
        session.photos[0].decision = PhotoDecision::maybe;
        const QByteArray next = session.encode();
        SessionDocumentFiles::write(path, next);
        EXPECT_EQ(DurableIO::readFile(path), next);
        QStringList kept{otherDocuments, notOurs, aFolder, "Hochzeit.tavelin"};
        kept.sort();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), kept);
    }
}

TEST(SessionDocumentFiles, ReadFailuresByTable)
{
    ScratchDir dir;
    const QString photos = dir.mkdir("Hochzeit");
    const QByteArray valid = sessionOver(photos).encode();
    QByteArray newer = valid;
    newer.replace("\"version\":3", "\"version\":4");
    const QString moved = dir.file("Umgezogen/Hochzeit");
    const QString fifo = dir.file("pipe.tavelin");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Case {
        const char* name;
        QString path;
        QString expectedStart;
    };
    const Case cases[] = {
        {"not JSON", dir.write("a.tavelin", "Hallo"), "Ungültiges JSON"},
        {"a newer version", dir.write("b.tavelin", newer), "Die Sitzungsversion 4 wird nicht unterstützt."},
        {"photo folder moved away", dir.write("c.tavelin", sessionOver(moved).encode()),
         "Der ursprüngliche Fotoordner „" + moved + "“ wurde nicht gefunden."},
        {"a FIFO is not waited on", fifo, ""},
        {"a folder", dir.mkdir("d.tavelin"), ""},
        {"missing file", dir.file("e.tavelin"), ""},
    };
    for (const Case& c : cases) {
        const QString text = failureOf(c.path);
        EXPECT_NE(text, "(gelesen)") << c.name;
        EXPECT_NE(text, "Ein unerwarteter Fehler ist aufgetreten.") << c.name;
        EXPECT_TRUE(text.startsWith(c.expectedStart)) << c.name << ": " << text.toStdString();
    }
    EXPECT_EQ(SessionDocumentFiles::describe(std::make_exception_ptr(std::runtime_error("x"))),
              "Ein unerwarteter Fehler ist aufgetreten.");
}

TEST(SessionDocumentFiles, DocumentsThatReachBeyondTheirPhotoFolderAreRefusedWithTheirReason)
{
    // A document comes from outside. A run acts on its paths (moving originals, filling the result
    // folder), so one that names files no scan of its photo folder could have listed (beyond the
    // folder, behind a link below it, not a photo, at another place than its relative path says),
    // a photo twice, or a result folder that is the photo folder or holds it, must not be opened at
    // all.
    ScratchDir dir;
    const QString photos = dir.mkdir("Hochzeit");
    dir.mkdir("Hochzeit 2");
    const auto withPhoto = [&](const QString& path) {
        SortSession s = sessionOver(photos);
        PhotoItem extra = s.photos[0];
        extra.sourceURL = path;
        extra.relativePath = path.startsWith(photos + "/") ? path.mid(photos.size() + 1) : path.section(QLatin1Char('/'), -1);
        s.photos.append(extra);
        return s;
    };
    const auto withPassThrough = [&](const QString& path) {
        SortSession s = sessionOver(photos);
        PhotoItem extra = s.photos[0];
        extra.sourceURL = path;
        s.passThroughPhotos.append(extra);
        return s;
    };
    const auto withResult = [&](const QString& folder) {
        SortSession s = sessionOver(photos);
        s.destinationFolder = folder;
        s.destinationBaseFolder = DurableIO::parentDirectory(folder);
        return s;
    };
    const QString outside = dir.write("Vertrag.pdf");
    // Inside the photo folder, links to folders and files elsewhere.
    dir.write("Privat/IMG_9.JPG", "x");
    ASSERT_TRUE(QFile::link(dir.file("Privat"), photos + "/esc"));
    ASSERT_TRUE(QFile::link(dir.file("Privat/IMG_9.JPG"), photos + "/IMG_9.JPG"));
    dir.write("Hochzeit/Tag 1/Vertrag.pdf", "x");
    SortSession wholeSystem = sessionOver(photos);
    wholeSystem.sourceFolder = "/";
    SortSession elsewhere = withPhoto(photos + "/Tag 1/IMG_2.JPG");
    elsewhere.photos[1].relativePath = "IMG_2.JPG";
    struct Case {
        const char* name;
        SortSession session;
        QString reason;
    };
    const Case cases[] = {
        {"a photo outside the folder", withPhoto(outside),
         "Ungültige Sitzung: Das Foto „" + outside + "“ liegt nicht im Fotoordner „" + photos + "“."},
        {"a photo in a folder whose name only begins like it", withPhoto(photos + " 2/IMG_2.JPG"),
         "Ungültige Sitzung: Das Foto „" + photos + " 2/IMG_2.JPG“ liegt nicht im Fotoordner „" + photos + "“."},
        {"the photo folder itself as a photo", withPhoto(photos),
         "Ungültige Sitzung: Das Foto „" + photos + "“ liegt nicht im Fotoordner „" + photos + "“."},
        {"a passed-through photo outside the folder", withPassThrough(outside),
         "Ungültige Sitzung: Das Foto „" + outside + "“ liegt nicht im Fotoordner „" + photos + "“."},
        {"a photo listed twice", withPhoto(photos + "/IMG_1.JPG"),
         "Ungültige Sitzung: Das Foto „" + photos + "/IMG_1.JPG“ ist mehrfach aufgeführt."},
        {"a photo listed again as passed through", withPassThrough(photos + "/IMG_1.JPG"),
         "Ungültige Sitzung: Das Foto „" + photos + "/IMG_1.JPG“ ist mehrfach aufgeführt."},
        {"the result folder is the photo folder", withResult(photos),
         "Ungültige Sitzung: Der Ergebnisordner „" + photos + "“ ist der Fotoordner selbst."},
        {"the result folder holds the photo folder", withResult(dir.path()),
         "Ungültige Sitzung: Der Ergebnisordner „" + dir.path() + "“ enthält den Fotoordner „" + photos + "“."},
        {"entry through a linked folder", withPhoto(photos + "/esc/IMG_9.JPG"),
         "Ungültige Sitzung: Das Foto „" + photos + "/esc/IMG_9.JPG“ liegt hinter der Verknüpfung „" + photos
             + "/esc“, nicht im Fotoordner „" + photos + "“."},
        {"a link as the photo", withPhoto(photos + "/IMG_9.JPG"),
         "Ungültige Sitzung: Das Foto „" + photos + "/IMG_9.JPG“ liegt hinter der Verknüpfung „" + photos
             + "/IMG_9.JPG“, nicht im Fotoordner „" + photos + "“."},
        {"photo folder /", wholeSystem, "Ungültige Sitzung: Der Fotoordner „/“ ist die Wurzel des Dateisystems."},
        {"a file of another type listed as a photo", withPhoto(photos + "/Tag 1/Vertrag.pdf"),
         "Ungültige Sitzung: Die Datei „" + photos + "/Tag 1/Vertrag.pdf“ ist kein JPEG- oder RAW-Foto."},
        {"a relative path that puts the photo elsewhere", elsewhere,
         "Ungültige Sitzung: Der relative Pfad „IMG_2.JPG“ passt nicht zum Foto „" + photos + "/Tag 1/IMG_2.JPG“."},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = dir.write(QStringLiteral("lying-%1.tavelin").arg(++n), c.session.encode());
        EXPECT_EQ(failureOf(path), c.reason) << c.name;
    }

    // Held to its folder, the same kind of document opens: a result folder inside the photo folder
    // (its base chosen as the photo folder) or beside it, photos in sub-folders.
    SortSession fine = withResult(photos + "/Tavelin – Hochzeit");
    PhotoItem nested = fine.photos[0];
    nested.sourceURL = photos + "/Tag 1/IMG_1.JPG";
    nested.relativePath = "Tag 1/IMG_1.JPG";
    fine.photos.append(nested);
    EXPECT_EQ(failureOf(dir.write("fine.tavelin", fine.encode())), "(gelesen)");
    EXPECT_EQ(failureOf(dir.write("beside.tavelin", withResult(photos + " 2/Tavelin – Hochzeit").encode())), "(gelesen)");
}
