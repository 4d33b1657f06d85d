#pragma once

// A whole trash transaction set up on disk for one test: source photos, a result folder, a session
// directory with its journal, a private desktop trash, and ways to read back what the journal says.

#include "trash_ops_support.h"

#include "execution/trash/TrashServices.h"
#include "execution/trash/TrashFileOps.h"
#include "execution/trash/TrashTransactionCoordinator.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <utility>

namespace tavelin::test {

class TrashWorld {
public:
    TrashWorld();

    QString source(const QString& relative) const { return m_dir.file(QStringLiteral("Fotos/") + relative); }
    QString addSource(const QString& relative, const QByteArray& content) const;
    QString destinationRoot() const { return m_dir.file(QStringLiteral("Ergebnis")); }
    QString journalBase() const { return m_dir.file(QStringLiteral("Sessions")); }
    QString journalPath() const;
    QString trash() const { return m_trash.trash(); }
    const QUuid& sessionID() const { return m_session; }
    const ScratchDir& dir() const { return m_dir; }

    // One group per inner list, members in order.
    QList<TrashGroup> groups(const QList<QStringList>& members) const;

    TrashPreparation prepare(const QList<TrashGroup>& groups, QList<SortProgress>* reports = nullptr) const;
    TrashPreparation commit(const TrashPreparation& preparation, QList<SortProgress>* reports = nullptr) const;
    TrashPreparation commitWith(const TrashPreparation& preparation, const TrashService& service,
                                const TrashReceiptValidating& validator) const;

    // The journal as (entry id, state, message) triples in file order.
    struct Line {
        QUuid entry;
        QString state;
        QString message;
        QString sessionID;
    };
    QList<Line> journalLines() const;
    QStringList statesOf(const QUuid& entry) const;
    QString lastStateOf(const QUuid& entry) const;

private:
    ScratchDir m_dir;
    PrivateTrashEnvironment m_trash;
    QUuid m_session;
};

// Runs the child driver; returns its exit code (-9 when it killed itself with SIGKILL).
struct DriverRun {
    int exitCode = 0;
    bool killed = false;
    QString errorText;
};
DriverRun runDriver(const QStringList& arguments);
void writeGroupsFile(const QString& path, const QList<TrashGroup>& groups);
void writePreparationFile(const QString& path, const TrashPreparation& preparation);
TrashPreparation readPreparationFile(const QString& path);

// Runs the body and returns the TrashTransactionError it throws (fails the test if none).
std::optional<TrashTransactionError> trashErrorOf(const std::function<void()>& body);

}  // namespace tavelin::test
