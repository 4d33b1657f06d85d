#include "ui/MainWindowController.h"

#include "photo/PhotoPreviewLoader.h"
#include "photo/PreviewPipeline.h"
#include "ui/ArrowKeyEventFilter.h"
#include "ui/AuditWindowServices.h"
#include "ui/FileDialogPanels.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tavelin {

using Route = TavelinViewModel::Route;

namespace {
Route currentRoute(const TavelinViewModel& viewModel)
{
    return Route(int(viewModel.route()));
}
}  // namespace

MainWindowController::MainWindowController(PreviewPipeline& pipeline, QObject* parent)
    : QObject(parent)
    , m_loader(std::make_unique<PhotoPreviewLoader>(pipeline))
    , m_auditServices(std::make_unique<AuditWindowServices>(std::make_shared<ApplicationAuditWindowOps>(),
                                                            std::make_shared<PipelineThumbnailSource>(pipeline)))
{
    // Queued: a close that arrives before the event loop runs (the window is shown first) would
    // otherwise be lost, since quit() does nothing outside a running loop, and leave a process
    // without a window.
    m_quit = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    };
}

MainWindowController::~MainWindowController() = default;

ControllerServices MainWindowController::withDesktopServices(ControllerServices services)
{
    // The filter exists before the window does; it looks at the window's keys once attached.
    m_keyFilter = std::make_shared<ArrowKeyEventFilter>(nullptr);
    services.keyMonitorHost = m_keyFilter;
    QPointer<MainWindowController> self(this);
    services.filePanels = FileDialogPanels::make([self]() -> QWindow* { return self ? self->m_window.data() : nullptr; });
    services.announcer = [self](const QString& text) {
        if (self)
            self->announce(text);
    };
    services.hasMainWindow = [self] { return self && self->m_window && self->m_window->isVisible(); };
    return services;
}

void MainWindowController::setViewModel(TavelinViewModel* viewModel)
{
    Q_ASSERT(!m_viewModel && viewModel);
    m_viewModel = viewModel;
    // Direct connections: a motif change must reach the loader in the same turn, before any frame.
    connect(viewModel, &TavelinViewModel::routeChanged, this, &MainWindowController::onRouteChanged);
    for (auto signal : {&TavelinViewModel::currentIndexChanged, &TavelinViewModel::currentMotifChanged,
                        &TavelinViewModel::reviewGroupsChanged})
        connect(viewModel, signal, this, &MainWindowController::onCurrentMotifMaybeChanged);
    connect(viewModel, &TavelinViewModel::auditChanged, this, &MainWindowController::onAuditRequest);
    connect(&m_commands, &SessionCommands::saveSessionRequested, viewModel, &TavelinViewModel::saveSessionDocument);
    connect(&m_commands, &SessionCommands::loadSessionRequested, viewModel, &TavelinViewModel::chooseSessionDocument);
    // The will-terminate hook: the snapshot is flushed (waiting a bounded time) on every way out,
    // the quit signals included; the close hook does not run then.
    connect(qApp, &QCoreApplication::aboutToQuit, viewModel, &TavelinViewModel::flushSessionBeforeTermination);
    m_lastGroupID = viewModel->property("currentGroupID").toString();
}

QString MainWindowController::routeName(Route route)
{
    switch (route) {
    case Route::Welcome: return QStringLiteral("welcome");
    case Route::Scanning: return QStringLiteral("scanning");
    case Route::Setup: return QStringLiteral("setup");
    case Route::Reviewing: return QStringLiteral("reviewing");
    case Route::Confirmation: return QStringLiteral("confirmation");
    case Route::TrashStaging: return QStringLiteral("trashStaging");
    case Route::TrashConfirmation: return QStringLiteral("trashConfirmation");
    case Route::Executing: return QStringLiteral("executing");
    case Route::Completed: return QStringLiteral("completed");
    }
    return QStringLiteral("welcome");
}

QString MainWindowController::screenName(Route route)
{
    switch (route) {
    case Route::Welcome: return QStringLiteral("WelcomeScreen");
    case Route::Scanning: return QStringLiteral("ScanningScreen");
    case Route::Setup: return QStringLiteral("SetupScreen");
    case Route::Reviewing: return QStringLiteral("ReviewScreen");
    case Route::Confirmation: return QStringLiteral("ConfirmationScreen");
    case Route::TrashStaging:
    case Route::Executing: return QStringLiteral("ExecutionScreen");
    case Route::TrashConfirmation: return QStringLiteral("TrashConfirmationScreen");
    case Route::Completed: return QStringLiteral("CompletedScreen");
    }
    return QStringLiteral("WelcomeScreen");
}

QString MainWindowController::sourceName(const QString& sourceFolder)
{
    const QString name = QFileInfo(QDir::cleanPath(sourceFolder)).fileName();
    return sourceFolder.isEmpty() || name.isEmpty() ? QStringLiteral("Fotoordner") : name;
}

QString MainWindowController::routeName() const
{
    return m_viewModel ? routeName(currentRoute(*m_viewModel)) : routeName(Route::Welcome);
}

QString MainWindowController::screenSource(Route route)
{
    return QStringLiteral("qrc:/Tavelin/qml/screens/%1.qml").arg(screenName(route));
}

QString MainWindowController::screenSource() const
{
    return screenSource(m_viewModel ? currentRoute(*m_viewModel) : Route::Welcome);
}

QVariantMap MainWindowController::screenProperties() const
{
    QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(m_viewModel.data())}};
    if (m_viewModel && currentRoute(*m_viewModel) == Route::Scanning)
        properties.insert(QStringLiteral("sourceName"), sourceName(m_viewModel->sourceFolder()));
    return properties;
}

QObject* MainWindowController::previewLoaderObject() const
{
    return m_loader.get();
}

void MainWindowController::attachWindow(QQuickWindow* window)
{
    m_window = window;
    m_loader->setWindow(window);
    if (m_keyFilter)
        m_keyFilter->setWindow(window);
}

void MainWindowController::adoptAuditWindow(QWindow* window)
{
    if (!window)
        return;
    // Every way of closing (the title bar, "Schließen", a confirmation, "Groß ansehen") hides it.
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (m_viewModel)
            m_viewModel->setReviewAuditPresented(visible);
    });
}

void MainWindowController::contentAppeared()
{
    if (m_appeared || !m_viewModel)
        return;
    m_appeared = true;
    m_viewModel->installArrowKeyMonitor();
    loadCurrentPreview();
}

void MainWindowController::contentDisappeared()
{
    if (!m_appeared || !m_viewModel)
        return;
    m_appeared = false;
    m_viewModel->removeArrowKeyMonitor();
    m_viewModel->saveSessionNow();
    m_loader->clear();
}

void MainWindowController::windowClosing()
{
    contentDisappeared();
    if (m_quit)
        m_quit();
}

void MainWindowController::announce(const QString& text)
{
    if (m_announcement == text && !text.isEmpty()) {
        m_announcement.clear();
        emit announcementChanged();
    }
    m_announcement = text;
    emit announcementChanged();
}

void MainWindowController::loadCurrentPreview()
{
    if (!m_viewModel || currentRoute(*m_viewModel) != Route::Reviewing)
        m_loader->clear();
}

void MainWindowController::onCurrentMotifMaybeChanged()
{
    const QString groupID = m_viewModel->property("currentGroupID").toString();
    if (groupID == m_lastGroupID)
        return;
    m_lastGroupID = groupID;
    loadCurrentPreview();
}

void MainWindowController::onRouteChanged()
{
    emit routeChanged();
    if (currentRoute(*m_viewModel) == Route::Reviewing)
        loadCurrentPreview();
}

void MainWindowController::onAuditRequest()
{
    const QString requestID = m_viewModel->reviewAuditRequestID();
    // Marking the window presented notifies again with the same identifier: one window per request.
    if (requestID.isEmpty() || requestID == m_handledAuditRequest)
        return;
    m_handledAuditRequest = requestID;
    // Presented first, so the arrow keys stop acting on the main window at once.
    m_viewModel->setReviewAuditPresented(true);
    emit auditWindowRequested();
    m_viewModel->consumeReviewAuditRequest(requestID);
}

}  // namespace tavelin
