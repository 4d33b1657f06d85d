/*
 * Supplies session tests with fixed sample data, a comparison that names what differs, and a wait
 * for file change times. The builders fill in constant dates, sizes and IDs, so expected values
 * can be written out literally and two results differ only by what a test passes in. Photos go
 * into a session, and a trash preparation is tied to one by the session's ID. The comparison and
 * the wait report through GoogleTest and return nothing, so a fatal failure inside them ends the
 * helper but not the test that called it.
 */
#pragma once

// Small sessions built by code for the session tests, and a field-wise comparison (sessions have
// no equality of their own).

#include "platform/DurableIO.h"
#include "session/SortSession.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin::test {

// Waits until the file system's clock has moved past the last change of path, so that a write now
// gives it another change time even where that time ticks coarsely: a probe file is written over
// in place until its change time differs.
inline void waitForTheChangeClockToPass(const QString& path)
{
    struct stat target {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &target), 0);
    // Placed beside the path so that its times come from the same file system, provided the path
    // is not itself a mount point.
    const QString probe = path + QStringLiteral(".clock");
    DurableIO::writeNewFile(probe, "x");
    // On a clock that ticks every 4 ms, a target changed at 10.004 s sees probes stamped 10.004
    // until the tick to 10.008, which ends the loop.
    for (;;) {
        {
            const int fd = ::open(QFile::encodeName(probe).constData(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const UniqueFd file(fd);
            // Writing the same byte over itself keeps the size at 1 and still renews the change
            // time.
            ASSERT_EQ(::pwrite(file.get(), "x", 1, 0), 1);
        }
        struct stat now {};
        ASSERT_EQ(::stat(QFile::encodeName(probe).constData(), &now), 0);
        // Both parts are compared because two changes within one second differ only in their
        // nanoseconds.
        if (now.st_ctim.tv_sec != target.st_ctim.tv_sec || now.st_ctim.tv_nsec != target.st_ctim.tv_nsec)
            break;
    }
    ASSERT_TRUE(QFile::remove(probe));
}

inline QDateTime utc(const char* text)
{
    // Text with a trailing Z is read as UTC; text without an offset would be taken as local time
    // and shifted. Text that does not parse gives an invalid date, not a failure.
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

inline PhotoItem photo(const QString& path, PhotoFormatGroup group = PhotoFormatGroup::jpeg,
                       std::optional<PhotoDecision> decision = std::nullopt, const QString& folder = QStringLiteral("/p"))
{
    // Size and dates are the same for each photo, so two of them differ only through the
    // arguments.
    PhotoItem item;
    item.sourceURL = path;
    item.captureDate = utc("2024-06-15T09:00:00Z");
    item.formatGroup = group;
    item.decision = decision;
    item.fileSize = 1234;
    item.modificationDate = utc("2024-06-15T09:00:01Z");
    // The slash is part of the prefix test, so that /pictures/a.jpg does not count as lying in /p.
    // For /p/a.jpg the cut starts at 2 + 1 = 3 and leaves a.jpg; a path outside the folder stays
    // whole.
    item.relativePath = path.startsWith(folder + QLatin1Char('/')) ? path.mid(folder.size() + 1) : path;
    return item;
}

// A prepared trash transaction with one staged file (and one already trashed, with receipt).
inline TrashPreparation trashPreparation(const QUuid& sessionID)
{
    // One identity serves both entries and the receipt, so their size, inode and hash agree. The
    // status change is set one second after the modification.
    FileIdentity identity;
    identity.path = QStringLiteral("/p/IMG 1.JPG");
    identity.volumeUUID = QStringLiteral("9f3c2a10-volume");
    identity.device = 2049;
    identity.inode = 9'000'000'000'000'000'000ULL;  // above 2^62, below 2^63
    identity.linkCount = 1;
    identity.size = 1234;
    identity.modificationSeconds = 1718435100;
    identity.modificationNanoseconds = 123456789;
    identity.statusChangeSeconds = 1718435101;
    identity.statusChangeNanoseconds = 5;
    // 64 characters is the length of a SHA-256 hash in hexadecimal.
    identity.sha256 = QString(64, QLatin1Char('a'));

    TrashEntry staged;
    staged.id = QUuid::fromString(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"));
    staged.groupID = QUuid::fromString(QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001"));
    staged.sourceURL = identity.path;
    staged.stagingURL = QStringLiteral("/r/Sicherheitsablage/x/IMG 1.JPG");
    staged.sourceIdentity = identity;
    staged.stagingIdentity = identity;
    // Only the path changes; device and inode stay, as they do when a file is renamed within one
    // volume.
    staged.stagingIdentity->path = staged.stagingURL;
    staged.state = TrashTransactionState::stagedVerified;

    // Copied after the staged entry is complete, so both share the group, the paths and the
    // identities. The new ID below is what keeps the two apart.
    TrashEntry trashed = staged;
    trashed.id = QUuid::fromString(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002"));
    trashed.state = TrashTransactionState::needsReview;
    trashed.message = QStringLiteral("Bitte prüfen");
    trashed.receipt = TrashReceipt{identity.path, QStringLiteral("/home/anna/.local/share/Trash/files/IMG 1.JPG"),
                                   1718435100000.0, identity};

    TrashPreparation preparation;
    preparation.sessionID = sessionID;
    preparation.stagingRoot = QStringLiteral("/r/Sicherheitsablage/x");
    preparation.entries = {staged, trashed};
    // The volume ID repeats the one in the file identity, so the entries and this summary refer to
    // the same volume.
    preparation.sourceVolumes = {SourceVolumeSummary{QStringLiteral("9f3c2a10-volume"), QStringLiteral("Daten"),
                                                     QStringLiteral("ext4"), true, false}};
    preparation.sameVolumeAsSource = true;
    return preparation;
}

// A session over /p with the given photos; every optional field absent.
inline SortSession session(const QUuid& id, QList<PhotoItem> photos = {})
{
    // Fields not set here keep the defaults of SortSession, so a test adds just what it is about.
    SortSession s;
    s.id = id;
    s.createdAt = utc("2024-06-15T09:00:00Z");
    s.updatedAt = utc("2024-06-15T09:00:00Z");
    s.sourceFolder = QStringLiteral("/p");
    s.photos = std::move(photos);
    return s;
}

inline void expectSamePhotos(const QList<PhotoItem>& a, const QList<PhotoItem>& b)
{
    // A fatal check, because the loop indexes both lists by the length of the first. It leaves
    // only this helper, so a session comparison goes on to its remaining fields. Photos are
    // matched by position, so a different order fails.
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i)
        EXPECT_TRUE(a[i] == b[i]) << "photo " << i << ": " << a[i].sourceURL.toStdString();
}

inline void expectSameSession(const SortSession& a, const SortSession& b)
{
    // Non-fatal checks let one run report each field that differs. A field added to SortSession
    // has to be added here too, or a difference in it goes unnoticed.
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.createdAt, b.createdAt);
    EXPECT_EQ(a.updatedAt, b.updatedAt);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.sourceFolder, b.sourceFolder);
    EXPECT_EQ(a.destinationBaseFolder, b.destinationBaseFolder);
    EXPECT_EQ(a.destinationFolder, b.destinationFolder);
    EXPECT_EQ(a.runFolderName, b.runFolderName);
    EXPECT_EQ(a.resultBasePlace, b.resultBasePlace);
    EXPECT_EQ(a.resultFolderPlace, b.resultFolderPlace);
    EXPECT_EQ(a.sourceFolderPlace, b.sourceFolderPlace);
    expectSamePhotos(a.photos, b.photos);
    expectSamePhotos(a.passThroughPhotos, b.passThroughPhotos);
    EXPECT_EQ(a.ignoredPhotoCount, b.ignoredPhotoCount);
    EXPECT_EQ(a.selectedReviewChoice, b.selectedReviewChoice);
    EXPECT_EQ(a.pairingWasTransferred, b.pairingWasTransferred);
    EXPECT_EQ(a.pairingChoiceResolved, b.pairingChoiceResolved);
    EXPECT_EQ(a.currentIndex, b.currentIndex);
    EXPECT_EQ(a.eventName, b.eventName);
    EXPECT_EQ(a.groupByDate, b.groupByDate);
    EXPECT_EQ(a.operationMode, b.operationMode);
    EXPECT_EQ(a.requiresModeSelection, b.requiresModeSelection);
    EXPECT_EQ(a.verificationMode, b.verificationMode);
    EXPECT_TRUE(a.executionRecords == b.executionRecords);
    // Checked first so that a preparation missing on one side can be told from two that differ in
    // content; the comparison after it says only that they are unequal.
    EXPECT_EQ(a.trashPreparation.has_value(), b.trashPreparation.has_value());
    EXPECT_TRUE(a.trashPreparation == b.trashPreparation);
    EXPECT_EQ(a.lastEventSequence, b.lastEventSequence);
}

}  // namespace tavelin::test
