// kill -9 of a prepare or a commit at each named step, in a child process: afterwards every
// original is in place, or in the trash with a valid receipt while its verified safety copy still
// exists; and reload, prepare, commit or defer carry the transaction to its end or stop it for a
// person, never repeating a step blindly.

#include "trash_ops_world.h"

#include "execution/trash/TrashServices.h"
#include "execution/trash/TrashStepHook.h"
#include "platform/DurableIO.h"
#include "platform/FreedesktopTrash.h"
#include "platform/UuidText.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include <QDir>
#include <QFile>

using namespace tavelin;
using namespace tavelin::test;

namespace {

using State = TrashTransactionState;
using Kind = TrashTransactionError::Kind;

struct Sources {
    QList<TrashGroup> groups;
    QMap<QString, QByteArray> content;  // path -> bytes
};

Sources makeSources(TrashWorld& world)
{
    Sources s;
    const QStringList names = {QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_1.CR2"), QStringLiteral("IMG_2.JPG")};
    for (int i = 0; i < names.size(); ++i) {
        // The first file spans three copy blocks so a kill can land inside its copy.
        const QByteArray bytes = randomBytes(i == 0 ? 9 * 1024 * 1024 : 4096 + i, quint32(100 + i));
        s.content.insert(world.addSource(names[i], bytes), bytes);
    }
    s.groups = world.groups({{names[0], names[1]}, {names[2]}});
    return s;
}

// Whatever was interrupted, nothing may be lost: each original is where it was, or it is in the
// trash under a receipt that validates while its safety copy is still there.
void expectNothingLost(const TrashWorld& world, const Sources& sources)
{
    QMap<QString, TrashEntry> latestBySource;
    if (pathExists(world.journalPath())) {
        TrashPreparation probe;
        probe.sessionID = world.sessionID();
        for (const auto& line : world.journalLines()) {
            TrashEntry e;
            e.id = line.entry;
            if (!std::any_of(probe.entries.begin(), probe.entries.end(), [&](const TrashEntry& x) { return x.id == e.id; }))
                probe.entries.append(e);
        }
        for (const TrashEntry& entry : TrashTransactionCoordinator::reload(probe, world.journalBase()).entries)
            latestBySource.insert(entry.sourceURL, entry);
    }
    for (auto it = sources.content.begin(); it != sources.content.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        if (pathExists(it.key())) {
            EXPECT_EQ(DurableIO::readFile(it.key()), it.value());
            continue;
        }
        ASSERT_TRUE(latestBySource.contains(it.key())) << "an original vanished without a journal entry";
        const TrashEntry entry = latestBySource.value(it.key());
        const QString inTrash = world.trash() + QStringLiteral("/files/") + TrashFileOps::fileName(it.key());
        EXPECT_EQ(DurableIO::readFile(inTrash), it.value());
        // Until its removal is journaled as intended, the safety copy must still be there.
        if (entry.state == State::trashIntent || entry.state == State::trashedConfirmed) {
            EXPECT_EQ(DurableIO::readFile(entry.stagingURL), it.value()) << "the safety copy must still exist";
        }
        if (entry.receipt) {
            EXPECT_NO_THROW(FreedesktopTrashReceiptValidator().validate(*entry.receipt, entry.sourceIdentity.sha256));
        }
    }
}

// A commit of the prepared transaction in a child that kills itself at stop ("<step>[:<n>]").
DriverRun commitKilledAt(const TrashWorld& world, const TrashPreparation& prepared, const char* stop)
{
    const QString in = world.dir().file(QStringLiteral("in.json"));
    writePreparationFile(in, prepared);
    return runDriver({QStringLiteral("commit"), world.journalBase(), in, world.dir().file(QStringLiteral("out.json")),
                      QStringLiteral("--stop-at"), QString::fromLatin1(stop)});
}

QStringList prepareArguments(const TrashWorld& world, const QString& groupsFile, const QString& out)
{
    return {QStringLiteral("prepare"), world.journalBase(), world.destinationRoot(), uuidText(world.sessionID()), groupsFile, out};
}

}  // namespace

TEST(TrashOpsCrash, PrepareKilledAtAnyStepIsFinishedByTheNextPrepare)
{
    const QStringList stops[] = {
        {QStringLiteral("--stop-at"), QStringLiteral("after-planned:2")},
        {QStringLiteral("--stop-at"), QStringLiteral("after-staging-intent:1")},
        {QStringLiteral("--stop-after-bytes"), QString::number(5 * 1024 * 1024)},
        {QStringLiteral("--stop-at"), QStringLiteral("after-stage-rename:1")},
        {QStringLiteral("--stop-at"), QStringLiteral("after-staged-verified:2")},
        {QStringLiteral("--stop-at"), QStringLiteral("after-stage-rename:3")},
    };
    for (const QStringList& stop : stops) {
        SCOPED_TRACE(stop.join(QLatin1Char(' ')).toStdString());
        TrashWorld world;
        const Sources sources = makeSources(world);
        const QString groupsFile = world.dir().file(QStringLiteral("groups.txt"));
        const QString out = world.dir().file(QStringLiteral("prepared.json"));
        writeGroupsFile(groupsFile, sources.groups);

        const DriverRun killed = runDriver(prepareArguments(world, groupsFile, out) + stop);
        ASSERT_TRUE(killed.killed) << "the driver should have stopped itself; stderr: " << killed.errorText.toStdString();
        expectNothingLost(world, sources);
        EXPECT_TRUE(pathExists(world.journalBase() + QStringLiteral("/active-trash.lock"))) << "a crash leaves a stale lock";

        // The stale lock is taken over and the work is finished, not redone.
        const DriverRun second = runDriver(prepareArguments(world, groupsFile, out));
        ASSERT_EQ(second.exitCode, 0) << second.errorText.toStdString();
        const TrashPreparation prepared = readPreparationFile(out);
        ASSERT_EQ(prepared.entries.size(), 3);
        QSet<QUuid> ids;
        for (const TrashEntry& entry : prepared.entries) {
            ids.insert(entry.id);
            EXPECT_EQ(entry.state, State::stagedVerified);
            EXPECT_EQ(DurableIO::readFile(entry.stagingURL), sources.content.value(entry.sourceURL));
            EXPECT_FALSE(pathExists(entry.stagingURL + QStringLiteral(".partial")));
            const QStringList states = world.statesOf(entry.id);
            EXPECT_EQ(states.count(QStringLiteral("planned")), 1) << "planned once, never twice";
            EXPECT_EQ(states.count(QStringLiteral("stagedVerified")), 1);
        }
        EXPECT_EQ(ids.size(), 3);

        const TrashPreparation done = world.commit(prepared);
        for (const TrashEntry& entry : done.entries)
            EXPECT_EQ(entry.state, State::stageCleaned);
        expectNothingLost(world, sources);
    }
}

TEST(TrashOpsCrash, CommitKilledAtAnyStepLosesNothingAndNeverRepeatsBlindly)
{
    const char* const stops[] = {
        // The original is still in place: the next commit finds it there and moves it after all.
        "after-trash-intent:1",
        // The original is in the trash without its confirmation: found there, it is confirmed now.
        "after-trash-move:2",
        "after-trash-confirmed:1",
        "after-trash-confirmed:3",
        // Every original is in the trash: the clean-up is finished, a copy already removed counts as
        // removed.
        "after-cleanup-intent:2",
        "after-stage-removed:1",
    };
    for (const char* stop : stops) {
        SCOPED_TRACE(stop);
        TrashWorld world;
        const Sources sources = makeSources(world);
        const TrashPreparation prepared = world.prepare(sources.groups);
        const DriverRun killed = commitKilledAt(world, prepared, stop);
        ASSERT_TRUE(killed.killed) << killed.errorText.toStdString();
        expectNothingLost(world, sources);

        // Reloaded as the application does, looking for an interrupted move's item in the trash.
        const FreedesktopTrashService lookup;
        const FreedesktopTrashReceiptValidator validator;
        const TrashPreparation reloaded =
            TrashTransactionCoordinator::reload(prepared, world.journalBase(), &lookup, &validator);
        QList<SortProgress> reports;
        const TrashPreparation done = world.commit(reloaded, &reports);
        for (const TrashEntry& entry : done.entries)
            EXPECT_EQ(entry.state, State::stageCleaned);
        int alreadyMoved = 0;
        for (const TrashEntry& entry : reloaded.entries)
            alreadyMoved += entry.receipt.has_value();
        ASSERT_FALSE(reports.isEmpty() && alreadyMoved < 3);
        EXPECT_EQ(reports.size(), 3 - alreadyMoved) << "only what was not yet moved is moved";
        if (!reports.isEmpty()) {
            EXPECT_EQ(reports.back().totalFiles, 3);
        }
        expectNothingLost(world, sources);
    }
}

// A kill between the clean-up's proof of a receipt and the removal of its copy, or just before the
// clean-up, and then the receipt no longer holds: the next commit proves it again and keeps the copy
// of that entry, naming it; the other copies go.
TEST(TrashOpsCrash, CommitKilledBeforeACopyIsRemovedKeepsItWhenItsReceiptNoLongerHolds)
{
    struct Case {
        const char* stop;
        const char* disturbance;
        std::function<void(const QString& trashed, const QString& original)> disturb;
        const char* cause;  // the kept entry's cause, %I the info file, %R the trashed file, %S the original
    };
    const Case cases[] = {
        {"after-cleanup-intent:2", "info file removed",
         [](const QString& trashed, const QString&) { ASSERT_TRUE(QFile::remove(FreedesktopTrash::infoPathOf(trashed))); },
         "Die Papierkorb-Information „%I“ fehlt."},
        {"after-cleanup-intent:2", "info file naming another original",
         [](const QString& trashed, const QString&) { rewriteTrashInfo(trashed, "/elsewhere/IMG_1.CR2"); },
         "Die Papierkorb-Information „%I“ nennt nicht „%S“ als Herkunft."},
        {"after-trash-confirmed:3", "info file removed",
         [](const QString& trashed, const QString&) { ASSERT_TRUE(QFile::remove(FreedesktopTrash::infoPathOf(trashed))); },
         "Die Papierkorb-Information „%I“ fehlt."},
        {"after-cleanup-intent:2", "trashed file put back",
         [](const QString& trashed, const QString& original) { ASSERT_TRUE(QFile::rename(trashed, original)); },
         "Im Papierkorb fehlt „%R“."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stop) + ", " + c.disturbance);
        TrashWorld world;
        const Sources sources = makeSources(world);
        const TrashPreparation prepared = world.prepare(sources.groups);
        const DriverRun killed = commitKilledAt(world, prepared, c.stop);
        ASSERT_TRUE(killed.killed) << killed.errorText.toStdString();
        expectNothingLost(world, sources);
        const TrashEntry& kept = prepared.entries[1];
        const QString trashed = world.trash() + QStringLiteral("/files/IMG_1.CR2");
        c.disturb(trashed, kept.sourceURL);

        const TrashPreparation reloaded = TrashTransactionCoordinator::reload(prepared, world.journalBase());
        const auto error = trashErrorOf([&] { world.commit(reloaded); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::transactionNeedsReview);
        const QString cause = QString::fromUtf8(c.cause)
                                  .replace(QStringLiteral("%I"), FreedesktopTrash::infoPathOf(trashed))
                                  .replace(QStringLiteral("%R"), trashed)
                                  .replace(QStringLiteral("%S"), kept.sourceURL);
        const QString text = QStringLiteral("Es ist nicht belegt, dass das Original unverändert im Papierkorb liegt: ") +
                             cause + QStringLiteral(" Die Sicherheitskopie „") + kept.stagingURL +
                             QStringLiteral("“ bleibt erhalten.");
        EXPECT_TRUE(error->description().contains(QStringLiteral("„IMG_1.CR2“: ") + text)) << error->description().toStdString();
        EXPECT_EQ(world.lastStateOf(kept.id), QStringLiteral("needsReview"));
        ASSERT_TRUE(pathExists(kept.stagingURL)) << "its copy stays";
        EXPECT_EQ(DurableIO::readFile(kept.stagingURL), sources.content.value(kept.sourceURL));
        for (const int i : {0, 2}) {
            EXPECT_EQ(world.lastStateOf(prepared.entries[i].id), QStringLiteral("stageCleaned"));
            EXPECT_FALSE(pathExists(prepared.entries[i].stagingURL));
        }
    }
}

namespace {

int stepsSeen = 0;

// A row of a table that fails on an assertion after it installed its hook: gtest leaves it there.
void rowFailingWithItsHookInstalled()
{
    const TrashSteps::HookForTesting hook([](const char*, const TrashEntry&) { ++stepsSeen; });
    ASSERT_TRUE(false) << "a failing row";
}

void rowThrowingWithItsHookInstalled()
{
    const TrashSteps::HookForTesting hook([](const char*, const TrashEntry&) { ++stepsSeen; });
    throw std::runtime_error("a row that throws");
}

}  // namespace

// A hook a test installs ends with the scope that installed it, however that scope is left: one
// failing row must never leave a hook behind that later steps of other tests call into.
TEST(TrashSteps, AHookEndsWithItsScopeHoweverTheScopeIsLeft)
{
    stepsSeen = 0;
    EXPECT_FATAL_FAILURE(rowFailingWithItsHookInstalled(), "a failing row");
    EXPECT_THROW(rowThrowingWithItsHookInstalled(), std::runtime_error);
    TrashSteps::reached("after-planned", TrashEntry{});
    EXPECT_EQ(stepsSeen, 0) << "a finished row's hook is still installed";

    // Nested: the hook installed before comes back.
    int outer = 0;
    {
        const TrashSteps::HookForTesting outerHook([&](const char*, const TrashEntry&) { ++outer; });
        {
            const TrashSteps::HookForTesting inner([](const char*, const TrashEntry&) { ++stepsSeen; });
            TrashSteps::reached("after-planned", TrashEntry{});
        }
        TrashSteps::reached("after-planned", TrashEntry{});
    }
    TrashSteps::reached("after-planned", TrashEntry{});
    EXPECT_EQ(stepsSeen, 1);
    EXPECT_EQ(outer, 1);
}
