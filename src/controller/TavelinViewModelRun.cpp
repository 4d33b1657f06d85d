// The run half of the view model: snapshots on the window's way out, session documents, the resume
// offer. The main window's hooks call these from the first build on; their full bodies grow here.
#include "controller/TavelinViewModel.h"

namespace tavelin {

void TavelinViewModel::saveSessionNow()
{
    saveSessionSnapshot(std::nullopt);
}

void TavelinViewModel::flushSessionBeforeTermination()
{
    saveSessionSnapshot(std::nullopt);
}

void TavelinViewModel::saveSessionDocument()
{
    checkThread();
    if (!m_session) {
        setAlertMessage(QStringLiteral("Es ist noch keine Sitzung vorhanden."));
        return;
    }
}

void TavelinViewModel::chooseSessionDocument()
{
    checkThread();
}

void TavelinViewModel::resumeSavedSession()
{
    checkThread();
}

void TavelinViewModel::ignoreSavedSession()
{
    checkThread();
}

QString TavelinViewModel::savedStatusText() const
{
    return QStringLiteral("Wird automatisch gesichert");
}

}  // namespace tavelin
