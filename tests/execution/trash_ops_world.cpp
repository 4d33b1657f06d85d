/*
 * Drives a trash transaction from source photos to journal for the tests, either in this process
 * or through a child driver. A test usually adds sources, names them in groups, prepares, and
 * hands the returned preparation to a commit; all of these share one session id and one scratch
 * folder, which is how the journal path is found again. The journal is parsed from disk on every
 * query, so the answers follow what has been written so far. Text files carry groups and
 * preparations between processes.
 */
#include "support/StoredJson.h"
#include "trash_ops_world.h"

#include "platform/DurableIO.h"
#include "platform/UuidText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace tavelin::test {

// Photos, result folder and session base are siblings in one scratch folder. The session's own
// folder below the base is not made here.
TrashWorld::TrashWorld() : m_session(QUuid::createUuid())
{
    QDir().mkpath(m_dir.file(QStringLiteral("Fotos")));
    QDir().mkpath(destinationRoot());
    QDir().mkpath(journalBase());
}

QString TrashWorld::addSource(const QString& relative, const QByteArray& content) const
{
    return m_dir.write(QStringLiteral("Fotos/") + relative, content);
}

QString TrashWorld::journalPath() const
{
    return journalBase() + QLatin1Char('/') + uuidText(m_session) + QStringLiteral("/trash-v1.jsonl");
}

// Only builds values and never looks at the disk, so a test may name files that do not exist. Each
// call draws new group ids; keep the result if ids are to be compared later.
QList<TrashGroup> TrashWorld::groups(const QList<QStringList>& members) const
{
    QList<TrashGroup> result;
    for (const QStringList& list : members) {
        TrashGroup group;
        group.id = QUuid::createUuid();
        for (const QString& relative : list) {
            TrashSourceItem item;
            item.sourceURL = source(relative);
            // "Tag 1/IMG_1.JPG" is shown as "IMG_1.JPG": the text after the last slash of the full
            // path.
            item.displayName = item.sourceURL.mid(item.sourceURL.lastIndexOf(QLatin1Char('/')) + 1);
            group.members.append(item);
        }
        result.append(group);
    }
    return result;
}

TrashPreparation TrashWorld::prepare(const QList<TrashGroup>& groups, QList<SortProgress>* reports) const
{
    // The callback holds the bare pointer, so the list must live until the call returns; with null
    // the reports are dropped.
    return TrashTransactionCoordinator::prepare(m_session, groups, destinationRoot(), journalBase(), AcceptingChecker(),
                                                [reports](const SortProgress& p) {
                                                    if (reports)
                                                        reports->append(p);
                                                });
}

TrashPreparation TrashWorld::commit(const TrashPreparation& preparation, QList<SortProgress>* reports) const
{
    return TrashTransactionCoordinator::commit(preparation, journalBase(), FreedesktopTrashService(),
                                               FreedesktopTrashReceiptValidator(), [reports](const SortProgress& p) {
                                                   if (reports)
                                                       reports->append(p);
                                               });
}

// Takes the test's own service and validator, for example ones that fail on purpose, and passes no
// progress callback.
TrashPreparation TrashWorld::commitWith(const TrashPreparation& preparation, const TrashService& service,
                                        const TrashReceiptValidating& validator) const
{
    return TrashTransactionCoordinator::commit(preparation, journalBase(), service, validator, {});
}

QList<TrashWorld::Line> TrashWorld::journalLines() const
{
    QList<Line> lines;
    // No journal yet reads as no lines, so a test can ask before anything was committed.
    if (!pathExists(journalPath()))
        return lines;
    for (const QByteArray& raw : DurableIO::readFile(journalPath()).split('\n')) {
        // Splitting text that ends in a newline leaves an empty last piece, which is not an entry.
        if (raw.isEmpty())
            continue;
        const QJsonObject payload = QJsonDocument::fromJson(raw).object().value(QStringLiteral("payload")).toObject();
        const QJsonObject entry = payload.value(QStringLiteral("entry")).toObject();
        // State and session id sit in the payload itself, the id and message one level deeper in
        // its entry. An absent message reads as an empty string.
        lines.append({*parseUuid(entry.value(QStringLiteral("id")).toString()), payload.value(QStringLiteral("state")).toString(),
                      entry.value(QStringLiteral("message")).toString(), payload.value(QStringLiteral("sessionID")).toString()});
    }
    return lines;
}

QStringList TrashWorld::statesOf(const QUuid& entry) const
{
    QStringList states;
    for (const Line& line : journalLines()) {
        if (line.entry == entry)
            states.append(line.state);
    }
    return states;
}

// An entry the journal does not mention gives an empty string.
QString TrashWorld::lastStateOf(const QUuid& entry) const
{
    const QStringList states = statesOf(entry);
    return states.isEmpty() ? QString() : states.back();
}

DriverRun runDriver(const QStringList& arguments)
{
    QProcess process;
    process.start(testToolPath(QStringLiteral("trash_ops_driver")), arguments);
    DriverRun run;
    // A driver that hangs is killed and waited for, so no child is still running when `process` is
    // destroyed. The run returned then holds only default values, but the test has already been
    // marked as failed.
    if (!process.waitForFinished(120000)) {
        process.kill();
        EXPECT_TRUE(process.waitForFinished(60000)) << "never came: the end of the killed trash driver";
        ADD_FAILURE() << "never came: the trash driver's end";
        return run;
    }
    // CrashExit covers death by any signal, not SIGKILL alone.
    run.killed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.errorText = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return run;
}

// Writes one line per member, the group id, a tab and the path, so a group of two gives two lines
// with the same id. A group without members leaves no line, and validation errors are not written.
void writeGroupsFile(const QString& path, const QList<TrashGroup>& groups)
{
    QByteArray text;
    for (const TrashGroup& group : groups) {
        for (const TrashSourceItem& member : group.members)
            text += uuidText(group.id).toUtf8() + '\t' + member.sourceURL.toUtf8() + '\n';
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

void writePreparationFile(const QString& path, const TrashPreparation& preparation)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    file.write(test::storedBytes(preparation, TrashDateCoding::isoText));
}

// Must use the same date coding as writePreparationFile, or the dates in the file would not be
// read the way they were written.
TrashPreparation readPreparationFile(const QString& path)
{
    return test::readStoredValue<TrashPreparation>(DurableIO::readFile(path), TrashDateCoding::isoText);
}

std::optional<TrashTransactionError> trashErrorOf(const std::function<void()>& body)
{
    try {
        // The specific type is caught first so that it is returned and not reported as unexpected.
        // Both nullopt results come with a recorded failure, so a caller need only assert that
        // there is a value.
        body();
    } catch (const TrashTransactionError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error was thrown";
    return std::nullopt;
}

}  // namespace tavelin::test
