// A run's records between its thread and the view model's: every record journaled reaches the
// owner once and in order however the batches are cut, a vanished session folder is made whole
// with every record journaled so far before the refused one is written again, and a journal that
// was left or closed behaves as such.
#include "controller/RunJournal.h"

#include "execution/ResumableSortError.h"
#include "platform/DurableIO.h"
#include "session/SessionStoreError.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QSet>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace tavelin;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// Numbers execution records like the store (one more than the highest of its last number and
// `after`); refuses each path listed in `vanishOnce` once, as a store whose snapshot went away.
class NumberingStore final : public ControllerStore {
public:
    struct Write {
        QString path;
        qint64 after = 0;
        qint64 sequence = 0;  // 0: refused
    };

    qint64 writeExecution(const ExecutionRecord& record, qint64 after, const QUuid&) override
    {
        std::lock_guard lock(mutex);
        const qint64 sequence = std::max(last, after) + 1;
        last = sequence;
        if (vanishOnce.remove(record.sourcePath)) {
            writes.append({record.sourcePath, after, 0});
            throw SessionStoreError::snapshotMissing(QStringLiteral("/store/a.session.json"));
        }
        writes.append({record.sourcePath, after, sequence});
        return sequence;
    }
    QList<Write> written()
    {
        std::lock_guard lock(mutex);
        return writes;
    }

    std::mutex mutex;
    qint64 last = 0;
    QSet<QString> vanishOnce;
    QList<Write> writes;

    QFuture<qint64> append(SessionEvent::Kind, QStringList, std::optional<PhotoDecision>, std::optional<QString>,
                           qint64, qint64, QUuid) override
    {
        return QtFuture::makeReadyFuture(qint64(0));
    }
    QFuture<void> saveSnapshot(SortSession) override { return QtFuture::makeReadyFuture(); }
    QFuture<qint64> appendExecution(ExecutionRecord, qint64, QUuid) override
    {
        ADD_FAILURE() << "a run's records are written on its own thread";
        return QtFuture::makeReadyFuture(qint64(0));
    }
    QFuture<ResumeLookup> lookUpResumable() override { return QtFuture::makeReadyFuture(ResumeLookup()); }
    QFuture<qint64> highestJournalSequence(QUuid) override { return QtFuture::makeReadyFuture(qint64(0)); }
    QString logURL(const QUuid&) const override { return QStringLiteral("/store/a.execution.log"); }
    QString baseDirectory() const override { return QStringLiteral("/store"); }
    bool waitIdle(int) override { return true; }
};

ExecutionRecord completed(int n)
{
    const QString name = QStringLiteral("IMG_%1.JPG").arg(n);
    return ExecutionRecord{QStringLiteral("/p/") + name, QStringLiteral("/r/") + name, ExecutionActionStatus::completed,
                           n, std::nullopt};
}

// A journal on `owner` whose batches are collected, and a run thread writing records 1 … n.
struct Harness {
    QObject owner;
    std::shared_ptr<NumberingStore> store = std::make_shared<NumberingStore>();
    std::shared_ptr<MainThreadHops> hops = MainThreadHops::create(&owner);
    QList<QList<RunJournal::Entry>> batches;
    std::function<void(MainThreadHops::Answer)> refresh = [](MainThreadHops::Answer answer) { answer(nullptr); };
    std::shared_ptr<RunJournal> journal;

    explicit Harness(RecordPacing pacing, qint64 after = 5)
    {
        store->last = after;
        journal = RunJournal::create(
            &owner, store, hops, QUuid::createUuid(), after,
            [this](const QList<RunJournal::Entry>& batch) { batches.append(batch); },
            [this](MainThreadHops::Answer answer) { refresh(std::move(answer)); }, pacing);
    }
    ~Harness()
    {
        if (journal)
            journal->close();
    }

    // Writes records 1 … n on a thread of their own while this thread serves the owner; the
    // failures thrown, by record number.
    QHash<int, std::exception_ptr> run(int n)
    {
        QHash<int, std::exception_ptr> failures;
        std::atomic<bool> ended{false};
        std::mutex failureMutex;
        std::thread writer([&] {
            for (int i = 1; i <= n; ++i) {
                try {
                    journal->write(completed(i));
                } catch (...) {
                    std::lock_guard lock(failureMutex);
                    failures.insert(i, std::current_exception());
                }
            }
            ended = true;
        });
        const bool done = waitFor([&] { return ended.load(); });
        writer.join();
        EXPECT_TRUE(done);
        return failures;
    }

    QStringList delivered() const
    {
        QStringList paths;
        for (const auto& batch : batches)
            for (const RunJournal::Entry& entry : batch)
                paths.append(entry.record.sourcePath);
        return paths;
    }
};

QStringList paths(int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list.append(completed(i).sourcePath);
    return list;
}

}  // namespace

TEST(RunJournal, EveryJournaledRecordReachesTheOwnerOnceAndInOrder)
{
    struct Case {
        const char* name;
        RecordPacing pacing;
        bool nothingBeforeClose;  // the whole run waits in one batch until the journal is closed
    };
    const Case cases[] = {
        {"a batch per record", {0ms, 1}, false},
        {"batches of a few records", {0ms, 3}, false},
        {"only full batches during the run, the rest at the end", {1h, 4}, false},
        {"everything held until the end", {1h, 1'000'000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.pacing);
        EXPECT_TRUE(h.run(25).isEmpty());
        if (c.nothingBeforeClose) {
            EXPECT_TRUE(h.batches.isEmpty());
        }
        h.journal->close();
        EXPECT_EQ(h.delivered(), paths(1, 25));

        // Each line is numbered after the one before; the owner learns each record's own number.
        const QList<NumberingStore::Write> writes = h.store->written();
        ASSERT_EQ(writes.size(), 25);
        qint64 previous = 5;
        qsizetype at = 0;
        for (const auto& batch : h.batches) {
            for (const RunJournal::Entry& entry : batch) {
                EXPECT_EQ(writes[at].after, previous);
                EXPECT_EQ(entry.sequence, writes[at].sequence);
                EXPECT_EQ(entry.record, completed(int(at) + 1));
                previous = entry.sequence;
                ++at;
            }
        }
    }
}

// The session folder vanishes while records wait in a batch: the fresh snapshot must be made with
// them, so they are handed over before it is asked for; the refused record follows once written.
TEST(RunJournal, ARecordRefusedForAVanishedFolderIsWrittenAgainAfterEveryEarlierOneWasTakenIn)
{
    struct Case {
        const char* name;
        bool leftBefore;        // the session is no longer the one shown
        bool refreshFails;      // the fresh snapshot cannot be saved
        bool refreshed;
        bool thirdWritten;
    };
    const Case cases[] = {
        {"the session is still shown", false, false, true, true},
        {"the fresh snapshot fails", false, true, true, false},
        {"the session was left", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(RecordPacing{1h, 1'000'000});
        h.store->vanishOnce.insert(completed(3).sourcePath);
        QStringList takenInBeforeRefresh;
        bool refreshed = false;
        h.refresh = [&](MainThreadHops::Answer answer) {
            refreshed = true;
            takenInBeforeRefresh = h.delivered();
            answer(c.refreshFails ? std::make_exception_ptr(PosixError(28, QStringLiteral("/store"))) : nullptr);
        };
        if (c.leftBefore)
            h.journal->leaveSession();

        const QHash<int, std::exception_ptr> failures = h.run(3);
        EXPECT_EQ(refreshed, c.refreshed);
        if (c.refreshed) {
            EXPECT_EQ(takenInBeforeRefresh, paths(1, 2));
        }
        h.journal->close();
        if (c.thirdWritten) {
            EXPECT_TRUE(failures.isEmpty());
            EXPECT_EQ(h.delivered(), paths(1, 3));
            const QList<NumberingStore::Write> writes = h.store->written();
            ASSERT_EQ(writes.size(), 4);
            EXPECT_EQ(writes[2].sequence, 0);  // refused
            EXPECT_EQ(writes[3].path, completed(3).sourcePath);
            EXPECT_EQ(h.batches.last().last().sequence, writes[3].sequence);
        } else {
            ASSERT_TRUE(failures.contains(3));
            EXPECT_EQ(failures.size(), 1);
            // A session left is no longer taken into.
            EXPECT_EQ(h.delivered(), c.leftBefore ? QStringList() : paths(1, 2));
        }
    }
}

TEST(RunJournal, ALeftSessionIsNumberedByTheStoreAloneAndAClosedJournalRefusesRecords)
{
    Harness h(RecordPacing{0ms, 1});
    EXPECT_TRUE(h.run(2).isEmpty());
    h.journal->leaveSession();
    EXPECT_TRUE(h.run(1).isEmpty());
    QList<NumberingStore::Write> writes = h.store->written();
    ASSERT_EQ(writes.size(), 3);
    EXPECT_EQ(writes[1].after, writes[0].sequence);
    EXPECT_EQ(writes[2].after, 0);

    h.journal->close();
    const QHash<int, std::exception_ptr> failures = h.run(1);
    ASSERT_TRUE(failures.contains(1));
    EXPECT_THROW(std::rethrow_exception(failures.value(1)), OperationCancelled);
    EXPECT_EQ(h.store->written().size(), 3);  // nothing reached the store
}
