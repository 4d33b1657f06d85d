// The trash transaction on the machine's disk: prepare (plan + hash every original, probe the
// volume, copy, sync and verify every safety copy from the disk) and commit (re-verify originals
// and copies, move each original to the trash with a validated receipt, remove the copies) of
// 80 discarded 25 MB files, compared with the floor of copying and verifying once: `cp` of the
// same files, `sync`, then `sha256sum` of the copies. Three rounds, the floor and ours in turn,
// each from a cold cache (as root), the corpus written anew before every round.
//
// TAVELIN_BENCH_TRASH_FILES overrides the file count (default 80), TAVELIN_BENCH_ROUNDS the rounds;
// the corpus lives below TAVELIN_BENCH_DIR (default /var/tmp), never on tmpfs, where fsync proves
// nothing.

#include "execution/trash/TrashServices.h"
#include "execution/trash/TrashTransactionCoordinator.h"
#include "platform/UuidText.h"

#include "WholeProcessTiming.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace tavelin;

namespace {

constexpr qint64 fileSize = 25'000'000;

void writeCorpus(const QString& folder, int count)
{
    QDir().mkpath(folder);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/IMG_%1.CR3").arg(i, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the corpus");
        for (qint64 written = 0; written < fileSize;) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            const qint64 n = std::min<qint64>(block.size(), fileSize - written);
            file.write(block.constData(), n);
            written += n;
        }
    }
    QProcess::execute(QStringLiteral("sync"), {});
}

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

double shell(const QString& command)
{
    QElapsedTimer timer;
    timer.start();
    if (QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}) != 0)
        qFatal("baseline command failed: %s", qPrintable(command));
    return seconds(timer);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = qEnvironmentVariableIsSet("TAVELIN_BENCH_TRASH_FILES") ? qEnvironmentVariableIntValue("TAVELIN_BENCH_TRASH_FILES") : 80;
    const int rounds = qEnvironmentVariableIsSet("TAVELIN_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("TAVELIN_BENCH_ROUNDS") : 3;
    const QString base = qEnvironmentVariable("TAVELIN_BENCH_DIR", QStringLiteral("/var/tmp"));
    QTemporaryDir scratch(base + QStringLiteral("/tavelin-bench-trash-XXXXXX"));
    if (!scratch.isValid())
        qFatal("cannot create a scratch folder below %s", qPrintable(base));
    qputenv("HOME", QFile::encodeName(scratch.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("home/data"))));
    const QString sources = scratch.filePath(QStringLiteral("Fotos"));
    std::printf("corpus: %d files of %lld bytes in %s; %d rounds\n", count, (long long)fileSize, qPrintable(scratch.path()),
                rounds);
    const auto dropCaches = [] {
        QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
        ::sync();
        return drop.open(QIODevice::WriteOnly) && drop.write("3\n") == 2;
    };

    std::vector<double> prepareRatios, commitRatios, bothRatios;
    for (int round = 0; round < rounds; ++round) {
        QDir(sources).removeRecursively();
        writeCorpus(sources, count);

        // Floor: one copy, made durable, and one verification read of it.
        const QString plain = scratch.filePath(QStringLiteral("cp"));
        QDir().mkpath(plain);
        const bool cold = dropCaches();
        const double baseline = shell(QStringLiteral("cp %1/* %2/ && sync && sha256sum %2/* > /dev/null").arg(sources, plain));
        QDir(plain).removeRecursively();

        QList<TrashGroup> groups;
        for (const QString& name : QDir(sources).entryList(QDir::Files, QDir::Name)) {
            TrashGroup group;
            group.id = QUuid::createUuid();
            group.members.append({sources + QLatin1Char('/') + name, name});
            groups.append(group);
        }
        const QUuid session = QUuid::createUuid();
        const QString journalBase = scratch.filePath(QStringLiteral("Sessions%1").arg(round));
        const QString destination = scratch.filePath(QStringLiteral("Ergebnis%1").arg(round));

        dropCaches();
        QElapsedTimer timer;
        timer.start();
        const TrashPreparation prepared = TrashTransactionCoordinator::prepare(
            session, groups, destination, journalBase, FreedesktopTrashCapabilityChecker(), {});
        const double prepareSeconds = seconds(timer);
        timer.restart();
        const TrashPreparation done = TrashTransactionCoordinator::commit(
            prepared, journalBase, FreedesktopTrashService(), FreedesktopTrashReceiptValidator(), {});
        const double commitSeconds = seconds(timer);
        if (done.entries.size() != count)
            qFatal("commit did not finish every entry");
        // What went to the trash is not needed again.
        QDir(scratch.filePath(QStringLiteral("home"))).removeRecursively();

        const double gigabytes = double(count) * double(fileSize) / 1e9;
        std::printf("round %d%s: cp + sync + sha256sum %.2f s (%.2f GB/s); prepare %.2f s (%.2fx), commit %.2f s (%.2fx); "
                    "load average %s\n",
                    round + 1, cold ? ", cold cache" : ", cache not dropped (needs root)", baseline, gigabytes / baseline,
                    prepareSeconds, prepareSeconds / baseline, commitSeconds, commitSeconds / baseline,
                    qPrintable(bench::loadAverage()));
        std::fflush(stdout);
        prepareRatios.push_back(prepareSeconds / baseline);
        commitRatios.push_back(commitSeconds / baseline);
        bothRatios.push_back((prepareSeconds + commitSeconds) / baseline);
    }
    bench::printRatio("trash prepare / cp + sync + sha256sum", prepareRatios);
    bench::printRatio("trash commit / cp + sync + sha256sum", commitRatios);
    bench::printRatio("trash prepare + commit / cp + sync + sha256sum", bothRatios);
    return 0;
}
