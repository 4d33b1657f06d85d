// The completed screen's actions: the written report, the execution log, and the result and safety
// folders shown in the file manager.

#include "controller/TavelinViewModel.h"

#include "controller/ControllerAsync.h"
#include "controller/SessionDocumentFiles.h"
#include "controller/SortReport.h"
#include "session/SessionStore.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

namespace tavelin {

// --- Report, log and file manager ----------------------------------------------------------------

void TavelinViewModel::saveReport()
{
    checkThread();
    if (!m_lastResult)
        return;
    // The report shows the result as it is now, whatever happens while the panel is open.
    const QByteArray report = SortReport::bytes(*m_lastResult, resultMode(), m_sourceFolder, m_destinationFolder);
    FilePanelRequest request;
    request.title = QStringLiteral("Bericht speichern");
    request.proposedFileName = QStringLiteral("Tavelin-Bericht.txt");
    request.nameFilters = {QStringLiteral("Textdateien (*.txt)")};
    request.defaultSuffix = QStringLiteral("txt");
    askFilePanel(&FilePanels::chooseSaveFile, std::move(request), [this, report](const QString& path) {
        QFuture<void> job = QtConcurrent::run(m_services.interactivePool.get(),
                                              [path, report] { SessionDocumentFiles::write(path, report); });
        deliverQueued(job, this, [this](QFuture<void> finished) {
            try {
                finished.waitForFinished();
            } catch (...) {
                setAlertMessage(SessionDocumentFiles::describe(std::current_exception()));
            }
        });
    });
}

void TavelinViewModel::showExecutionLog()
{
    checkThread();
    const QString log = m_services.store && m_session ? m_services.store->logURL(m_session->id) : QString();
    if (log.isEmpty() || !QFileInfo::exists(log)) {
        setAlertMessage(QStringLiteral("Für diese Sitzung wurde noch kein Ausführungslog angelegt."));
        return;
    }
    if (m_services.revealer)
        m_services.revealer->showItems({log});
}

void TavelinViewModel::openResultInFinder()
{
    checkThread();
    // A folder a refused run never created is shown through its nearest existing parent.
    if (!m_destinationFolder.isEmpty() && m_services.revealer)
        m_services.revealer->showItems({m_destinationFolder});
}

void TavelinViewModel::openSafetyFolder()
{
    checkThread();
    if (m_trashPreparation && m_services.revealer)
        m_services.revealer->showItems({m_trashPreparation->stagingRoot});
}

}  // namespace tavelin
