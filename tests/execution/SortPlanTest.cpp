/*
 * Checks how a sort is planned: photos written to a scratch folder go through buildPlan together
 * with options and the records of an earlier run, and the actions, deletions, counts and
 * destinations that come back are compared with fixed tables. The records map is keyed by a
 * photo's source path, and an empty one stands for a first run. A destination is worked out from
 * format group, decision folder and file name, then numbered when the name is taken on disk or by
 * another action. File system state is part of the input, so tests that plan twice put files in
 * place or remove them between the calls. The path and name checks that planning relies on are
 * tested directly at the end.
 */
#include "SortFixture.h"
#include "execution/FileSystem.h"
#include "execution/StoragePreflight.h"
#include "support/CaseRows.h"

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::test;
namespace RSE = tavelin::ResumableSortExecutor;

namespace {

// Keeps the plan's order, so one comparison with a list of names checks both which photos were
// selected and how they were sorted.
QStringList names(const QList<PlannedAction>& actions)
{
    QStringList list;
    for (const PlannedAction& action : actions)
        list.append(action.item.relativePath);
    return list;
}

// The same reduction for plain photo items, used for a plan's deletions, which are items and not
// actions.
QStringList namesOf(const QList<PhotoItem>& items)
{
    QStringList list;
    for (const PhotoItem& item : items)
        list.append(item.relativePath);
    return list;
}

// A kept, a maybe, an undecided and a discarded photo of 4, 2, 1 and 6 bytes, named so that the
// plan's order (IMG_2, IMG_4, IMG_10) differs from theirs.
QList<PhotoItem> oneOfEachDecision(const ScratchDir& dir)
{
    // The undecided photo has the only odd size, so a byte total that wrongly includes it comes
    // out odd, for instance 13 instead of 12.
    return {
        writePhoto(dir, QStringLiteral("IMG_10.JPG"), PhotoDecision::keep, "aaaa"),
        writePhoto(dir, QStringLiteral("IMG_2.JPG"), PhotoDecision::maybe, "bb"),
        writePhoto(dir, QStringLiteral("IMG_3.JPG"), std::nullopt, "c"),
        writePhoto(dir, QStringLiteral("IMG_4.JPG"), PhotoDecision::del, "dddddd"),
    };
}

}  // namespace

// Plans the same four photos in each mode and compares selection, order, kind of action, deletions
// and byte total with one row per mode. The decision folders and the plan of a lone undecided
// photo are checked after the loop.
TEST(SortPlan, SelectsOrdersAndKindsPhotosByMode)
{
    ScratchDir dir;
    const QList<PhotoItem> items = oneOfEachDecision(dir);
    struct Case {
        SortOperationMode mode;
        QStringList actions;
        PlannedActionKind kind;
        QStringList deletions;
        qint64 totalBytes;
    };
    // The actions are in numeric order: plain string order would put IMG_10 before IMG_2. The
    // total covers the actions alone: 4 + 2 + 6 = 12 where the discarded photo is placed as well,
    // 4 + 2 = 6 where it becomes a deletion.
    const Case cases[] = {
        {SortOperationMode::safeCopy, {"IMG_2.JPG", "IMG_4.JPG", "IMG_10.JPG"}, PlannedActionKind::copy, {}, 12},
        {SortOperationMode::moveOriginals, {"IMG_2.JPG", "IMG_4.JPG", "IMG_10.JPG"}, PlannedActionKind::move, {}, 12},
        {SortOperationMode::organizeAndTrash, {"IMG_2.JPG", "IMG_10.JPG"}, PlannedActionKind::move, {"IMG_4.JPG"}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toRaw(c.mode).toStdString());
        const SortOptions options = optionsFor(dir.file(QStringLiteral("Run")), c.mode);
        const SortExecutionPlan plan = RSE::buildPlan(items, options, {});
        EXPECT_EQ(names(plan.actions), c.actions);
        for (const PlannedAction& action : plan.actions) {
            EXPECT_EQ(action.kind, c.kind);
            // The id is the source path, the same key under which records are looked up, so a
            // record finds its action again in a later plan.
            EXPECT_EQ(action.id, action.item.sourceURL);
            EXPECT_FALSE(action.shouldSkip);
        }
        EXPECT_EQ(namesOf(plan.deletions), c.deletions);
        // The trash groups are made in every mode, from the discarded photo only.
        ASSERT_EQ(plan.deletionGroups.size(), 1);
        // Asserted before indexing, since a group without members would make the next line read
        // past the end.
        ASSERT_EQ(plan.deletionGroups[0].members.size(), 1);
        EXPECT_EQ(plan.deletionGroups[0].members[0].sourceURL, items[3].sourceURL);
        // The one untouched photo is the undecided IMG_3; it is counted but appears in neither
        // list.
        EXPECT_EQ(plan.untouchedCount, 1);
        EXPECT_EQ(plan.totalBytes, c.totalBytes);
        EXPECT_EQ(plan.options.destinationRoot, options.destinationRoot);
    }
    // The decision folders: a discarded photo copied in safe-copy mode lands in "Aussortiert".
    const SortExecutionPlan plan = RSE::buildPlan(items, optionsFor(dir.file(QStringLiteral("Run"))), {});
    // Index 1 is IMG_4 by the plan's order, not by the order in which the photos were written.
    EXPECT_EQ(plan.actions[1].destinationURL, dir.file(QStringLiteral("Run/JPEG/Aussortiert/IMG_4.JPG")));
    EXPECT_EQ(plan.actions[0].destinationURL, dir.file(QStringLiteral("Run/JPEG/Prüfen/IMG_2.JPG")));

    // A photo without a decision gives a plan without actions, not an action that is skipped.
    EXPECT_TRUE(RSE::buildPlan({items[2]}, optionsFor(dir.file(QStringLiteral("Run"))), {}).actions.isEmpty());
}

// Which photos go into a run has one answer per mode, runShare, and the plan and the storage check
// both follow it: every mode has its row here, and on the sources' own volume the check asks for the
// placed photos' bytes exactly when the plan copies them, plus the trashed photos' safety copies.
TEST(SortPlan, EveryModeSharesItsPhotosAlikeInThePlanAndTheStorageCheck)
{
    ScratchDir dir;
    const QList<PhotoItem> items = oneOfEachDecision(dir);
    using Share = RunShare;
    using M = SortOperationMode;
    using K = PlannedActionKind;
    // Short names so that each row below reads as a picture of the four photos in their order:
    // keep, maybe, undecided, discarded.
    constexpr Share in = Share::placed, out = Share::trashed, left = Share::untouched;
    struct Case {
        M mode;
        K kind;
        QList<Share> shares;  // of items, in order
        qint64 required;      // on the sources' volume
    };
    // Required bytes when source and destination share a volume: a copy needs 4 + 2 + 6 = 12, a
    // pure move needs 0 because nothing is duplicated, and the trash mode needs 6. That 6 is the
    // discarded photo's safety copy; the placed photos also add up to 6, but they are moved and
    // need no room.
    const Case cases[] = {
        {M::safeCopy, K::copy, {in, in, left, in}, 12},
        {M::moveOriginals, K::move, {in, in, left, in}, 0},
        {M::organizeAndTrash, K::move, {in, in, left, out}, 6},
    };
    // A mode listed in allSortOperationModes without a row here stops the test, so a new mode
    // cannot slip through unchecked.
    ASSERT_EQ(test::valuesWithoutRow(allSortOperationModes, cases, &Case::mode), QStringList())
        << "modes without their row";
    for (const Case& c : cases) {
        SCOPED_TRACE(toRaw(c.mode).toStdString());
        EXPECT_EQ(placement(c.mode), c.kind);
        QStringList placed, trashed;
        qint64 untouched = 0, placedBytes = 0, trashedBytes = 0;
        for (qsizetype i = 0; i < items.size(); ++i) {
            EXPECT_EQ(runShare(items[i], c.mode), c.shares[i]) << items[i].relativePath.toStdString();
            // The expected lists and sums are built from the row and not from runShare, so a wrong
            // answer of runShare cannot confirm itself in the plan.
            switch (c.shares[i]) {
            case Share::placed:
                placed.append(items[i].relativePath);
                placedBytes += items[i].fileSize;
                break;
            case Share::trashed:
                trashed.append(items[i].relativePath);
                trashedBytes += items[i].fileSize;
                break;
            case Share::untouched: ++untouched; break;
            }
        }
        const SortOptions options = optionsFor(dir.file(QStringLiteral("Run")), c.mode);
        const SortExecutionPlan plan = RSE::buildPlan(items, options, {});
        QStringList planned = names(plan.actions);
        // The photos were written as IMG_10, IMG_2, IMG_4, which is plain string order. Sorting
        // the plan's names that way makes the two lists comparable; the plan's own order is tested
        // above.
        planned.sort();
        EXPECT_EQ(planned, placed);
        EXPECT_EQ(namesOf(plan.deletions), trashed);
        EXPECT_EQ(plan.untouchedCount, untouched);
        EXPECT_EQ(plan.totalBytes, placedBytes);
        for (const PlannedAction& action : plan.actions)
            EXPECT_EQ(action.kind, c.kind);

        // The Run folder lies in the same scratch folder as the photos, which is what makes this a
        // same-volume estimate.
        const StorageEstimate estimate = StoragePreflight::estimate(items, options, {});
        // Placed photos count only when they are copied, trashed ones in each case: for the trash
        // mode 0 + 6 = 6. The fixed number is checked as well, so the formula and the table have
        // to agree.
        EXPECT_EQ(estimate.requiredBytes, (c.kind == PlannedActionKind::copy ? placedBytes : 0) + trashedBytes);
        EXPECT_EQ(estimate.requiredBytes, c.required);
        EXPECT_EQ(estimate.sameVolumeMove, c.kind == PlannedActionKind::move);
    }
}

// Each pair of photos has one file name in two source folders, so both members of a pair compete
// for one destination.
TEST(SortPlan, GivesEveryActionAFreeNameWithACounter)
{
    ScratchDir dir;
    const QString run = dir.file(QStringLiteral("Run"));
    QList<PhotoItem> items{
        writePhoto(dir, QStringLiteral("a/IMG_1.JPG"), PhotoDecision::keep, "1"),
        writePhoto(dir, QStringLiteral("b/IMG_1.JPG"), PhotoDecision::keep, "2"),
        writePhoto(dir, QStringLiteral("c/README"), PhotoDecision::keep, "3"),
        writePhoto(dir, QStringLiteral("d/README"), PhotoDecision::keep, "4"),
        writePhoto(dir, QStringLiteral("e/.hidden"), PhotoDecision::keep, "5"),
        writePhoto(dir, QStringLiteral("f/.hidden"), PhotoDecision::keep, "6"),
    };
    SortExecutionPlan plan = RSE::buildPlan(items, optionsFor(run), {});
    QStringList destinations;
    // Cuts off the run folder and the slash after it, leaving a path relative to the result
    // folder.
    for (const PlannedAction& action : plan.actions)
        destinations.append(action.destinationURL.mid(run.size() + 1));
    // The counter goes before the extension, "IMG_1 2.JPG", or to the end where there is none. The
    // leading dot of ".hidden" does not start an extension, otherwise the second one would become
    // " 2.hidden".
    EXPECT_EQ(destinations, (QStringList{"JPEG/Behalten/IMG_1.JPG", "JPEG/Behalten/IMG_1 2.JPG", "Andere/Behalten/README",
                                         "Andere/Behalten/README 2", "Andere/Behalten/.hidden",
                                         "Andere/Behalten/.hidden 2"}));

    // Names already taken on disk (even by a dangling link) are skipped too.
    dir.write(QStringLiteral("Run/JPEG/Behalten/IMG_1.JPG"), "x");
    dir.mkdir(QStringLiteral("Run/JPEG/Behalten"));
    // An existence check that follows links reports a dangling link as absent, yet the name is
    // occupied and creating a file there would fail. The link has to count as taken.
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(dir.file(QStringLiteral("Run/JPEG/Behalten/IMG_1 2.JPG")))), 0);
    plan = RSE::buildPlan({items[0]}, optionsFor(run), {});
    // The file holds the plain name and the link holds number 2, so 3 is the first free one.
    EXPECT_EQ(plan.actions[0].destinationURL, dir.file(QStringLiteral("Run/JPEG/Behalten/IMG_1 3.JPG")));
}

TEST(SortPlan, NumberedNamesStayWithinTheFileNameLimit)
{
    // Two photos of one long name land in one folder: the second one's numbered name must still be
    // a name the file system accepts, shortened at a user-perceived character, never inside one.
    const QString a247 = QString(247, QLatin1Char('A'));
    struct Case {
        const char* name;
        QString fileName;
        // What remains of the original name once the counter has been fitted in, extension
        // included.
        QString numbered;  // the second photo's name, when the row pins it
    };
    // The limit is 255 bytes, not characters. " 2" takes 2 and ".JPG" takes 4, which leaves 249
    // for the stem: 246 and 249 stay whole, 250 and 251 are cut to 249. In the accented row byte
    // 249 falls into the two-byte combining mark after the "e", so letter and mark go together and
    // 247 remain. In the next row it splits the two-byte letter, so 248 remain. Without an
    // extension 255 - 2 = 253 remain.
    const Case cases[] = {
        {"250 bytes", QString(246, QLatin1Char('A')) + QStringLiteral(".JPG"), QString(246, QLatin1Char('A')) + QStringLiteral(" 2.JPG")},
        {"253 bytes", QString(249, QLatin1Char('A')) + QStringLiteral(".JPG"), QString(249, QLatin1Char('A')) + QStringLiteral(" 2.JPG")},
        {"254 bytes", QString(250, QLatin1Char('A')) + QStringLiteral(".JPG"), QString(249, QLatin1Char('A')) + QStringLiteral(" 2.JPG")},
        {"255 bytes", QString(251, QLatin1Char('A')) + QStringLiteral(".JPG"), QString(249, QLatin1Char('A')) + QStringLiteral(" 2.JPG")},
        {"255 bytes, accented letter at the cut", a247 + QStringLiteral("e\u0301B.JPG"), a247 + QStringLiteral(" 2.JPG")},
        {"255 bytes, two-byte letter at the cut", QString(248, QLatin1Char('A')) + QStringLiteral("\u00E9B.JPG"),
         QString(248, QLatin1Char('A')) + QStringLiteral(" 2.JPG")},
        {"255 bytes without extension", QString(255, QLatin1Char('B')), QString(253, QLatin1Char('B')) + QStringLiteral(" 2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source files have to be creatable themselves, so the row's own name must already fit
        // the limit.
        ASSERT_LE(c.fileName.toUtf8().size(), 255);
        ScratchDir dir;
        const QList<PhotoItem> items{
            writePhoto(dir, QStringLiteral("a/") + c.fileName, PhotoDecision::keep, "first"),
            writePhoto(dir, QStringLiteral("b/") + c.fileName, PhotoDecision::keep, "second"),
        };
        const QString run = dir.file(QStringLiteral("Run"));
        const SortExecutionPlan plan = RSE::buildPlan(items, optionsFor(run), {});
        ASSERT_EQ(plan.actions.size(), 2);
        const QString first = plan.actions[0].destinationURL.section(QLatin1Char('/'), -1);
        const QString second = plan.actions[1].destinationURL.section(QLatin1Char('/'), -1);
        // Only the second photo is renamed; the first one keeps even a name of full length.
        EXPECT_EQ(first, c.fileName);
        EXPECT_EQ(second, c.numbered);
        EXPECT_LE(second.toUtf8().size(), 255);

        // Runs the plan for real, because only creating the file proves that the file system
        // accepts the shortened name.
        const SortResult result = RSE::execute(plan, [](const SortProgress&) {}, [](const ExecutionRecord&) {});
        EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(result.organizedCount, 2);
        // The content shows that the numbered name went to the second photo and that neither file
        // replaced the other.
        EXPECT_EQ(readAll(plan.actions[1].destinationURL), QByteArray("second"));
    }
}

// Plans one photo again and again, each time with a different record of an earlier run, and checks
// two answers separately: whether the recorded destination is kept, and whether the file there
// lets the action be skipped.
TEST(SortPlan, TakesOverRecordedDestinationsOnlyWhereTheyAreSafe)
{
    ScratchDir dir;
    const QString run = dir.file(QStringLiteral("T/Run"));
    const QByteArray content = photoBytes(100);
    const PhotoItem item = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, content);
    const QString fresh = run + QStringLiteral("/JPEG/Behalten/IMG_1.JPG");
    const QString kept = run + QStringLiteral("/JPEG/Behalten/IMG_1 7.JPG");  // a name an earlier run chose
    // The files the rows point at: number 7 is a whole copy of 100 bytes, number 8 has only 5, and
    // the others have the right size in places where a pending record may not claim them. Number 9
    // is left missing on purpose.
    dir.write(QStringLiteral("T/Run/JPEG/Behalten/IMG_1 7.JPG"), content);
    dir.write(QStringLiteral("T/Run/JPEG/Behalten/IMG_1 8.JPG"), "short");
    dir.write(QStringLiteral("T/Run 2/JPEG/Behalten/IMG_1.JPG"), content);
    dir.write(QStringLiteral("T/outside/IMG_1.JPG"), content);
    dir.write(QStringLiteral("T/Run/JPEG/Prüfen/IMG_1.JPG"), content);

    using S = ExecutionActionStatus;
    struct Case {
        const char* name;
        S status;
        QString destination;
        qint64 verifiedSize;
        QString planned;
        bool skip;
    };
    // A kept destination does not imply a skip. Pending and failed records carry no verified size,
    // so the file is measured against the photo's 100 bytes; a completed one has to match its own
    // verified size, and 99 against 100 keeps the name but does not skip. Paths are cleaned before
    // they are judged, and a destination that is not strictly inside the root is dropped for a
    // fresh name. An old decision folder is kept for a completed record but not for a pending one.
    const Case cases[] = {
        {"pending, in place with the expected size", S::pending, kept, 0, kept, true},
        {"completed, verified size matches", S::completed, kept, 100, kept, true},
        {"skipped, verified size matches", S::skipped, kept, 100, kept, true},
        {"completed, verified size differs", S::completed, kept, 99, kept, false},
        // Its file may be whole (the drive went after it was named): proven like a pending one.
        {"failed inside the root keeps its destination", S::failed, kept, 0, kept, true},
        {"completed, destination missing", S::completed, run + "/JPEG/Behalten/IMG_1 9.JPG", 100,
         run + "/JPEG/Behalten/IMG_1 9.JPG", false},
        {"pending, destination of another size", S::pending, run + "/JPEG/Behalten/IMG_1 8.JPG", 0,
         run + "/JPEG/Behalten/IMG_1 8.JPG", false},
        {"dot components are cleaned up", S::pending, run + "/JPEG/./Behalten//IMG_1 7.JPG", 0, kept, true},
        {"a sibling folder sharing the name's prefix", S::pending, dir.file("T/Run 2/JPEG/Behalten/IMG_1.JPG"), 0,
         fresh, false},
        {"dot-dot leading out of the root", S::pending, run + "/../outside/IMG_1.JPG", 0, fresh, false},
        {"the root itself", S::completed, run, 100, fresh, false},
        // A pending destination in the old decision folder: the decision changed from maybe to keep.
        {"pending in another decision folder", S::pending, run + "/JPEG/Prüfen/IMG_1.JPG", 0, fresh, false},
        {"completed in another decision folder stays", S::completed, run + "/JPEG/Prüfen/IMG_1.JPG", 100,
         run + "/JPEG/Prüfen/IMG_1.JPG", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keyed by the photo's source path, which is how the planner finds the record belonging to
        // an item.
        const ExecutionRecords records{{item.sourceURL, ExecutionRecord{item.sourceURL, c.destination, c.status,
                                                                        c.verifiedSize, std::nullopt}}};
        const SortExecutionPlan plan = RSE::buildPlan({item}, optionsFor(run), records);
        ASSERT_EQ(plan.actions.size(), 1);
        EXPECT_EQ(plan.actions[0].destinationURL, c.planned);
        EXPECT_EQ(plan.actions[0].shouldSkip, c.skip);
    }
}

// Two photos of the same name and content compete for one path, with records that give it to the
// later photo or to both. Because the contents are equal, only the records can decide who owns the
// file.
TEST(SortPlan, NeverGivesTwoActionsOneDestination)
{
    ScratchDir dir;
    const QString run = dir.file(QStringLiteral("Run"));
    const QByteArray content = photoBytes(64);
    const PhotoItem a = writePhoto(dir, QStringLiteral("a/IMG_1.JPG"), PhotoDecision::keep, content);
    const PhotoItem b = writePhoto(dir, QStringLiteral("b/IMG_1.JPG"), PhotoDecision::keep, content);
    const QString x = run + QStringLiteral("/JPEG/Behalten/IMG_1.JPG");
    const QString second = run + QStringLiteral("/JPEG/Behalten/IMG_1 2.JPG");
    auto pending = [](const PhotoItem& item, const QString& destination) {
        return ExecutionRecord{item.sourceURL, destination, ExecutionActionStatus::pending, 0, std::nullopt};
    };

    struct Case {
        const char* name;
        ExecutionRecords records;
        QString forA;
        QString forB;
    };
    // In the first row the recorded claim of B is honoured before A, planned first, gets a new
    // name, so A moves on to number 2. In the second row both claim the file, and A comes first in
    // the plan.
    const Case cases[] = {
        // B planned X in an interrupted run; A, decided later, sorts first and must not take X.
        {"later photo's recorded destination is reserved", {{b.sourceURL, pending(b, x)}}, second, x},
        {"two records claim one file: the first keeps it", {{a.sourceURL, pending(a, x)}, {b.sourceURL, pending(b, x)}}, x,
         second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pass without the file has to come first, since the second pass writes it. Ownership
        // of the name must come out the same in both.
        for (bool onDisk : {false, true}) {
            if (onDisk)
                dir.write(QStringLiteral("Run/JPEG/Behalten/IMG_1.JPG"), content);
            const SortExecutionPlan plan = RSE::buildPlan({a, b}, optionsFor(run), c.records);
            ASSERT_EQ(plan.actions.size(), 2);
            EXPECT_EQ(plan.actions[0].destinationURL, c.forA);
            EXPECT_EQ(plan.actions[1].destinationURL, c.forB);
            EXPECT_NE(plan.actions[0].destinationURL, plan.actions[1].destinationURL);
            // Only the holder of the record may skip, and only once the file is there.
            EXPECT_EQ(plan.actions[0].shouldSkip, onDisk && c.forA == x);
            EXPECT_EQ(plan.actions[1].shouldSkip, onDisk && c.forB == x);
        }
        // Removes the file again, so that the next row starts without it on disk.
        QFile::remove(x);
    }
}

// A photo whose size is not known must not be treated as already placed. If a missing destination
// were also measured as unknown, comparing the two values alone would find them equal and skip a
// photo that exists nowhere.
TEST(SortPlan, UnknownSizeNeverMatchesAMissingDestination)
{
    ScratchDir dir;
    const QString run = dir.file(QStringLiteral("Run"));
    PhotoItem item = writePhoto(dir, QStringLiteral("IMG_0.JPG"), PhotoDecision::keep, "");
    QFile::remove(item.sourceURL);  // recorded size 0, source gone: expected size unknown (-1)
    const QString destination = run + QStringLiteral("/JPEG/Behalten/IMG_0.JPG");
    const ExecutionRecords records{
        {item.sourceURL, ExecutionRecord{item.sourceURL, destination, ExecutionActionStatus::pending, 0, {}}}};
    const SortExecutionPlan plan = RSE::buildPlan({item}, optionsFor(run), records);
    ASSERT_EQ(plan.actions.size(), 1);
    EXPECT_FALSE(plan.actions[0].shouldSkip);
    // The unknown size carries over into the plan's total as -1, where a sum of 0 would claim that
    // there is nothing to copy.
    EXPECT_EQ(plan.totalBytes, -1);
}

// Checks two small predicates on plain strings; no file of these names needs to exist.
TEST(SortPlan, RecognisesPathsAndTemporaryNames)
{
    struct Inside {
        const char* candidate;
        const char* folder;
        bool inside;
    };
    // Dot components are resolved before comparing, so "/p/Run/../x" is outside and
    // "/p/Run/a/../../Run/b" is inside. The comparison respects component borders: "/p/Runner" and
    // "/p/Run 2" share the prefix but not the folder. The folder is not inside itself, with or
    // without a trailing slash, and "/" works as a folder although it already ends in one.
    const Inside insides[] = {
        {"/p/Run/JPEG/a.jpg", "/p/Run", true},       {"/p/Run 2/JPEG/a.jpg", "/p/Run", false},
        {"/p/Run/../x/a.jpg", "/p/Run", false},      {"/p/Run/./a.jpg", "/p/Run/", true},
        {"/p/Run", "/p/Run", false},                 {"/p/Run/", "/p/Run", false},
        {"/p/Run/a/../../Run/b", "/p/Run", true},    {"/../../p/Run/a", "/p/Run", true},
        {"/a", "/", true},                           {"/p/Runner/a", "/p/Run", false},
    };
    for (const Inside& c : insides)
        EXPECT_EQ(FileSystem::isStrictlyInside(QString::fromUtf8(c.candidate), QString::fromUtf8(c.folder)), c.inside)
            << c.candidate << " in " << c.folder;

    struct Name {
        const char* name;
        bool temporary;
    };
    // Only the exact form counts: leading dot, upper-case hexadecimal groups of 8, 4, 4, 4 and 12,
    // then ".partial" at the very end. The fourth name has the right length and characters with
    // one hyphen moved, so checking those two alone would not reject it.
    const Name temporaries[] = {
        {".tavelin-0F8FAD5B-D9CB-469F-A165-70867728950E.partial", true},
        {".tavelin-0f8fad5b-d9cb-469f-a165-70867728950e.partial", false},
        {".tavelin-0F8FAD5B-D9CB-469F-A165-70867728950E.partial.jpg", false},
        {".tavelin-0F8FAD5BD9CB-469F-A165-70867728950E-.partial", false},
        {"tavelin-0F8FAD5B-D9CB-469F-A165-70867728950E.partial", false},
        {".tavelin.lock", false},
    };
    for (const Name& c : temporaries)
        EXPECT_EQ(RSE::isTemporaryCopyName(QString::fromUtf8(c.name)), c.temporary) << c.name;
}
