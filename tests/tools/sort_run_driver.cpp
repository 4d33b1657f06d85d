// Runs one sort the way the application does, in a process of its own, so that tests can kill it
// at any point and run it again.
//
//   sort_run_driver <job.json> <records.jsonl> [<point> <n>]
//
// job.json holds {"items": [PhotoItem…], "options": SortOptions}. records.jsonl is the session's
// record journal: the driver plans from the records in it (the last one per source wins), appends a
// pending record for every action it will transfer, runs the plan, and appends every record the run
// hands out, each line synced before the run goes on. With <point> <n> the process kills itself
// with SIGKILL at the n-th time the run reaches that point ("block", "synced", "renamed", "placed",
// "transferred", or "recorded" right after a record was saved). It prints the result's counts and
// errors as one JSON line.

#include "support/StoredJson.h"
#include "execution/ResumableSortExecutor.h"
#include "platform/DurableIO.h"
#include "platform/Json.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <csignal>
#include <cstdio>

using namespace tavelin;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 5) {
        std::fprintf(stderr, "usage: sort_run_driver <job.json> <records.jsonl> [<point> <n>]\n");
        return 2;
    }
    const QString recordsPath = args[2];
    const QByteArray killPoint = args.size() == 5 ? args[3].toUtf8() : QByteArray();
    const int killAt = args.size() == 5 ? args[4].toInt() : 0;
    int reached = 0;
    auto checkpoint = [&](std::string_view point) {
        if (!killPoint.isEmpty() && point == std::string_view(killPoint.constData()) && ++reached == killAt)
            ::raise(SIGKILL);
    };

    try {
        const QByteArray jobText = DurableIO::readFile(args[1]);
        const Json::Value jobValue = Json::parse(std::string_view(jobText.constData(), size_t(jobText.size())));
        const Json::Object& job = Json::asObject(jobValue, "Auftrag");
        QList<PhotoItem> items;
        for (const Json::Value& item : Json::requireArray(job, "items"))
            items.append(PhotoItem::read(Json::asObject(item, "Foto")));
        const SortOptions options = SortOptions::read(Json::requireObject(job, "options"));

        ExecutionRecords records;
        QFile existing(recordsPath);
        if (existing.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : existing.readAll().split('\n'))
                if (!line.trimmed().isEmpty()) {
                    const ExecutionRecord record = test::readStoredObject<ExecutionRecord>(line);
                    records.insert(record.sourcePath, record);
                }
        }
        auto save = [&](const ExecutionRecord& record) {
            DurableIO::appendLine(recordsPath, test::storedBytes(record));
        };

        const SortExecutionPlan plan = ResumableSortExecutor::buildPlan(items, options, records);
        for (const PlannedAction& action : plan.actions)
            if (!action.shouldSkip)
                save(ExecutionRecord{action.id, action.destinationURL, ExecutionActionStatus::pending, 0, std::nullopt});

        ExecutionSeams seams;
        seams.checkpoint = checkpoint;
        const SortResult result = ResumableSortExecutor::execute(
            plan, [](const SortProgress&) {},
            [&](const ExecutionRecord& record) {
                save(record);
                checkpoint("recorded");
            },
            {}, seams);

        QJsonObject out;
        out.insert(QStringLiteral("organized"), result.organizedCount);
        out.insert(QStringLiteral("skipped"), result.skippedCount);
        out.insert(QStringLiteral("pending"), result.pendingCount);
        out.insert(QStringLiteral("errors"), QJsonArray::fromStringList(result.errors));
        std::fputs(test::qtBytes(out).constData(), stdout);
        std::fputc('\n', stdout);
        return result.errors.isEmpty() ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sort_run_driver: %s\n", error.what());
        return 3;
    }
}
