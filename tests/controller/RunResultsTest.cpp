#include "controller/RunResults.h"

#include <gtest/gtest.h>

using namespace tavelin;

namespace {

using State = TrashTransactionState;

TrashEntry entry(State state, qint64 size = 100, bool receipted = false)
{
    TrashEntry e;
    e.id = QUuid::createUuid();
    e.sourceURL = QStringLiteral("/p/%1.JPG").arg(e.id.toString(QUuid::Id128));
    e.sourceIdentity.size = size;
    e.state = state;
    if (receipted)
        e.receipt = TrashReceipt{e.sourceURL, QStringLiteral("/home/a/.local/share/Trash/files/x"), 0, e.sourceIdentity};
    return e;
}

TrashPreparation preparation(QList<TrashEntry> entries)
{
    TrashPreparation p;
    p.sessionID = QUuid::createUuid();
    p.stagingRoot = QStringLiteral("/r/Sicherheitsablage/s");
    p.entries = std::move(entries);
    return p;
}

SortResult organization()
{
    SortResult r;
    r.organizedCount = 4;
    r.skippedCount = 2;
    r.untouchedCount = 3;
    r.records = {ExecutionRecord{"/p/a.jpg", "/r/a.jpg", ExecutionActionStatus::completed, 9, std::nullopt}};
    return r;
}

void expectCounts(const SortResult& r, qint64 organized, qint64 skipped, qint64 pending, qint64 trashed, qint64 untouched,
                  const QStringList& errors, qsizetype records, const char* name)
{
    EXPECT_EQ(r.organizedCount, organized) << name;
    EXPECT_EQ(r.skippedCount, skipped) << name;
    EXPECT_EQ(r.pendingCount, pending) << name;
    EXPECT_EQ(r.trashedCount, trashed) << name;
    EXPECT_EQ(r.retainedDiscardCount, 0) << name;
    EXPECT_EQ(r.untouchedCount, untouched) << name;
    EXPECT_EQ(r.errors, errors) << name;
    EXPECT_EQ(r.records.size(), records) << name;
}

}  // namespace

TEST(RunResults, CommittableOnlyWhenEveryEntryIsReady)
{
    struct Case {
        const char* name;
        std::optional<TrashPreparation> preparation;
        bool committable;
    };
    const Case cases[] = {
        {"no transaction", std::nullopt, false},
        {"no entries", preparation({}), false},
        {"one needs review", preparation({entry(State::stagedVerified), entry(State::needsReview)}), false},
        {"one trashed after an interrupted commit", preparation({entry(State::trashedConfirmed, 1, true)}), false},
        {"one already cleaned", preparation({entry(State::deferred), entry(State::stageCleaned)}), false},
        {"staged and deferred", preparation({entry(State::stagedVerified), entry(State::deferred)}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunResults::isCommittable(c.preparation), c.committable) << c.name;

    const SortProgress start = RunResults::commitStarted(preparation({entry(State::stagedVerified, 1000), entry(State::deferred, 24)}));
    EXPECT_EQ(start, (SortProgress{SortPhase::verifying, 0, 2, 0, 1024,
                                   QStringLiteral("Originale und Sicherheitskopien werden erneut geprüft"), 0}));
}

TEST(RunResults, ShownResultsByOutcome)
{
    SortResult run = organization();
    run.pendingCount = 1;
    run.errors = {"b.jpg: Der Vorgang wurde abgebrochen."};
    expectCounts(RunResults::standardRun(run, 5), 4, 2, 1, 0, 8, run.errors, 1, "standard run");
    EXPECT_EQ(RunResults::statusAfter(RunResults::standardRun(run, 5)), SortSessionStatus::paused);
    EXPECT_EQ(RunResults::statusAfter(RunResults::standardRun(organization(), 5)), SortSessionStatus::completed);

    const SortResult stopped = RunResults::organizationStopped(run, 3, 5);
    expectCounts(stopped, 4, 2, 4, 0, 8, run.errors, 1, "organization stopped: the deletions stay pending");
    EXPECT_EQ(RunResults::statusAfter(stopped), SortSessionStatus::paused);
    const SortResult nothing = RunResults::nothingToTrash(organization(), 5);
    expectCounts(nothing, 4, 2, 0, 0, 8, {}, 1, "nothing to trash");
    EXPECT_EQ(RunResults::statusAfter(nothing), SortSessionStatus::completed);

    const TrashPreparation done = preparation({entry(State::stageCleaned, 1, true), entry(State::stageCleaned, 1, true)});
    expectCounts(RunResults::commitSucceeded(done, organization(), 5), 4, 2, 0, 2, 8, {}, 1, "commit after a run");
    expectCounts(RunResults::commitSucceeded(done, std::nullopt, 5), 0, 0, 0, 2, 5, {}, 0, "commit after a restart");

    // Trashed but not yet cleaned counts as trashed and as pending.
    const TrashPreparation partway = preparation({entry(State::stageCleaned, 1, true), entry(State::trashedConfirmed, 1, true),
                                                  entry(State::needsReview)});
    const QString error = QStringLiteral("Das Original „c.JPG“ wurde seit der Sicherheitskopie verändert.");
    const SortResult failed = RunResults::commitFailed(partway, organization(), 5, error);
    expectCounts(failed, 4, 2, 2, 2, 5, {error}, 1, "commit failed partway");
    EXPECT_EQ(RunResults::statusAfter(failed), SortSessionStatus::paused);
}
