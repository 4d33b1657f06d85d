// kill -9 at random moments of a review: a restart finds every acknowledged decision, undo and
// category edit, and at most the one operation that was on its way.
#include "support/TestSupport.h"

#include "support/StoredJson.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <random>

using namespace tavelin;
using namespace tavelin::test;

namespace {

struct FileState {
    QString decision;  // empty: undecided
    QString category;
    bool operator==(const FileState&) const = default;
};

QString stem(const QString& path)
{
    const QString name = path.section(u'/', -1);
    return name.left(name.lastIndexOf(u'.'));
}

}  // namespace

TEST(ReviewDriverCrashTest, KilledReviewLosesNoAcknowledgedOperation)
{
    ScratchDir photos;
    for (int i = 0; i < 100; ++i) {
        photos.write(QStringLiteral("P%1.JPG").arg(i, 3, 10, QChar(u'0')));
        photos.write(QStringLiteral("P%1.CR2").arg(i, 3, 10, QChar(u'0')));
        photos.write(QStringLiteral("S%1.JPG").arg(i, 3, 10, QChar(u'0')));
    }
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const QString driver = testToolPath("review_driver");

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // In memory where possible: what is tested is the death of the process, not of the disk,
        // and twenty rounds of synced writes would otherwise take minutes on a slow disk.
        QTemporaryDir sessions(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/tavelin-review-XXXXXX")
                                                          : QDir::temp().filePath("tavelin-review-XXXXXX"));
        ASSERT_TRUE(sessions.isValid());
        const int killAfter = int(random() % 300);
        QProcess process;
        process.start(driver, {"--session-dir", sessions.path(), "--folder", photos.path(), "--random-seed",
                               QString::number(random()), "--steps", "300"});
        ASSERT_TRUE(process.waitForStarted());
        QList<QJsonObject> acknowledged;
        QByteArray pending;
        auto take = [&] {
            pending += process.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line.startsWith("ACK ")) {
                    const QByteArray json = line.mid(line.indexOf('{'));
                    acknowledged.append(qtObjectOf(json));
                }
            }
        };
        QDeadlineTimer quiet(60000);
        while (acknowledged.size() < killAfter && process.state() != QProcess::NotRunning) {
            ASSERT_FALSE(quiet.hasExpired()) << "never came: acknowledgement " << acknowledged.size() + 1
                                             << " (the driver went quiet for a minute)";
            if (process.waitForReadyRead(int(quiet.remainingTime())))
                quiet.setRemainingTime(60000);
            take();
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            ASSERT_TRUE(process.waitForFinished(60000));
        }
        take();
        if (process.exitStatus() == QProcess::NormalExit) {
            // Ran to its end before the chosen moment: it must have finished cleanly.
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        }

        // The acknowledged operations, replayed in their order.
        QHash<QString, FileState> expected;
        std::sort(acknowledged.begin(), acknowledged.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value("sequence").toInteger() < b.value("sequence").toInteger();
        });
        for (const QJsonObject& event : acknowledged) {
            for (const QJsonValue& path : event.value("sourcePaths").toArray()) {
                FileState& state = expected[path.toString()];
                if (event.value("kind").toString() == "decision")
                    state.decision = event.value("decision").toString();
                else
                    state.category = event.value("category").toString();
            }
        }

        QProcess dump;
        dump.start(driver, {"--session-dir", sessions.path(), "--dump"});
        ASSERT_TRUE(dump.waitForFinished(60000));
        const QList<QByteArray> lines = dump.readAllStandardOutput().split('\n');
        if (lines.first() == "NONE") {
            // Killed before the first snapshot: nothing can have been acknowledged.
            EXPECT_TRUE(acknowledged.isEmpty());
            continue;
        }
        QStringList differing;
        int files = 0;
        for (const QByteArray& line : lines) {
            if (line.isEmpty())
                continue;
            ++files;
            const QJsonObject file = qtObjectOf(line);
            const QString path = file.value("path").toString();
            const FileState found{file.value("decision").toString(), file.value("category").toString()};
            if (found != expected.value(path))
                differing.append(path);
        }
        EXPECT_EQ(files, 300);
        // At most the operation in flight: the files of one motif.
        EXPECT_LE(differing.size(), 2) << differing.join(u' ').toStdString();
        if (differing.size() == 2) {
            EXPECT_EQ(stem(differing[0]), stem(differing[1]));
        }
    }
}
