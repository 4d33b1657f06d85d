// Runs one trash prepare or commit in a child process and, when asked, kills itself with SIGKILL at
// a named step, so tests can check what a crash at exactly that moment leaves behind.
//
//   trash_ops_driver prepare <journalBase> <destinationRoot> <sessionID> <groupsFile> <outFile> [stop]
//   trash_ops_driver commit <journalBase> <preparationFile> <outFile> [stop]
//
// groupsFile: one "<group UUID>\t<source path>" line per member, groups in order of appearance.
// stop: --stop-at <step>[:<n>] (the n-th time the step is reached, default 1) or
//       --stop-after-bytes <n> (during a safety copy, once n bytes of it are written).
// The resulting preparation is written to outFile as JSON; exit code 0, or 3 after an error (its
// German text on stderr).

#include "support/StoredJson.h"
#include "execution/trash/TrashServices.h"
#include "execution/trash/TrashStepHook.h"
#include "execution/trash/TrashTransactionCoordinator.h"
#include "execution/trash/TrashFileOps.h"
#include "platform/DurableIO.h"
#include "platform/UuidText.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>
#include <iostream>

using namespace tavelin;

namespace {

QString stopStep;
int stopOccurrence = 1;
int seen = 0;
qint64 stopAfterBytes = -1;

void die()
{
    std::fflush(nullptr);
    std::raise(SIGKILL);
}

QList<TrashGroup> readGroups(const QString& file)
{
    QList<TrashGroup> groups;
    for (const QByteArray& line : DurableIO::readFile(file).split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.split('\t');
        const QUuid id = *parseUuid(QString::fromUtf8(parts[0]));
        const QString path = QString::fromUtf8(parts[1]);
        if (groups.isEmpty() || groups.back().id != id) {
            TrashGroup group;
            group.id = id;
            groups.append(group);
        }
        TrashSourceItem item;
        item.sourceURL = path;
        item.displayName = TrashFileOps::fileName(path);
        groups.back().members.append(item);
    }
    return groups;
}

void writePreparation(const QString& file, const TrashPreparation& preparation)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::exit(4);
    out.write(test::storedBytes(preparation, TrashDateCoding::isoText));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--stop-at")) {
            const QStringList parts = args[i + 1].split(QLatin1Char(':'));
            stopStep = parts[0];
            if (parts.size() > 1)
                stopOccurrence = parts[1].toInt();
        } else if (args[i] == QLatin1String("--stop-after-bytes")) {
            stopAfterBytes = args[i + 1].toLongLong();
        }
    }
    const TrashSteps::HookForTesting hook([](const char* step, const TrashEntry&) {
        if (stopStep == QLatin1String(step) && ++seen == stopOccurrence)
            die();
    });

    try {
        if (args[1] == QLatin1String("prepare") && args.size() >= 7) {
            const QUuid session = *parseUuid(args[4]);
            const TrashPreparation result = TrashTransactionCoordinator::prepare(
                session, readGroups(args[5]), args[3], args[2], FreedesktopTrashCapabilityChecker(),
                [](const SortProgress& progress) {
                    if (stopAfterBytes >= 0 && progress.completedBytes >= stopAfterBytes)
                        die();
                });
            writePreparation(args[6], result);
            return 0;
        }
        if (args[1] == QLatin1String("commit")) {
            const TrashPreparation preparation =
                test::readStoredValue<TrashPreparation>(DurableIO::readFile(args[3]), TrashDateCoding::isoText);
            const TrashPreparation result = TrashTransactionCoordinator::commit(
                preparation, args[2], FreedesktopTrashService(), FreedesktopTrashReceiptValidator(), {});
            writePreparation(args[4], result);
            return 0;
        }
    } catch (const std::exception& error) {
        std::cerr << TrashFileOps::describe(error).toStdString() << std::endl;
        return 3;
    }
    return 2;
}
