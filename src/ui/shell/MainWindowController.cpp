#include "ui/shell/MainWindowController.h"

#include "photo/PhotoPreviewLoader.h"
#include "photo/PreviewPipeline.h"
#include "platform/AssignIfChanged.h"
#include "ui/audit/AuditWindowServices.h"
#include "ui/flow/FlowScreenRules.h"
#include "ui/shell/ArrowKeyEventFilter.h"
#include "ui/shell/KeyPressFilter.h"
#include "ui/shell/FileDialogPanels.h"

#include <QGuiApplication>

namespace tavelin {

using Route = TavelinViewModel::Route;

namespace {
Route currentRoute(const TavelinViewModel& viewModel)
{
    return Route(int(viewModel.route()));
}

class RealPreviewLoading final : public PreviewLoading {
public:
    explicit RealPreviewLoading(PreviewPipeline& pipeline) : m_loader(pipeline) {}
    void loadCandidates(const QStringList& candidates, PhotoPreviewLoader::CandidateCallback onState) override
    {
        m_loader.loadCandidates(candidates, std::move(onState));
    }
    void prefetch(const QStringList& paths) override { m_loader.prefetch(paths); }
    void clear() override { m_loader.clear(); }
    QImage image() const override { return m_loader.image(); }
    bool isLoading() const override { return m_loader.isLoading(); }
    bool didFail() const override { return m_loader.didFail(); }
    QString requestedPath() const override { return m_loader.requestedPath(); }
    void setChangeHandler(std::function<void()> handler) override
    {
        for (auto signal : {&PhotoPreviewLoader::imageChanged, &PhotoPreviewLoader::isLoadingChanged,
                            &PhotoPreviewLoader::didFailChanged, &PhotoPreviewLoader::requestedPathChanged})
            QObject::connect(&m_loader, signal, &m_loader, handler);
    }
    PhotoPreviewLoader* loader() override { return &m_loader; }

private:
    PhotoPreviewLoader m_loader;
};
}  // namespace

MainWindowController::MainWindowController(PreviewPipeline& pipeline, QObject* parent)
    : MainWindowController(std::make_unique<RealPreviewLoading>(pipeline), parent,
                           std::make_unique<AuditWindowServices>(std::make_shared<ApplicationAuditWindowOps>(),
                                                                 std::make_shared<PipelineThumbnailSource>(pipeline)))
{
}

MainWindowController::MainWindowController(std::unique_ptr<PreviewLoading> loading, QObject* parent,
                                           std::unique_ptr<AuditWindowServices> auditServices)
    : QObject(parent),
      m_loading(std::move(loading)),
      m_auditServices(std::move(auditServices)),
      m_keyPresses(std::make_unique<KeyPressFilter>())
{
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (focused && (focused == m_window.data() || focused == m_auditWindow.data()))
            m_lastFocusWindow = focused;
    });
    if (!m_auditServices)
        m_auditServices = std::make_unique<AuditWindowServices>(
            std::make_shared<ApplicationAuditWindowOps>(), std::make_shared<PipelineThumbnailSource>(PreviewPipeline::shared()));
    m_loading->setChangeHandler([this] { emit stageChanged(); });
    connect(this, &MainWindowController::stageChanged, &m_stage, &ReviewStage::changed);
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
    m_keyFilter = std::make_shared<ArrowKeyEventFilter>(nullptr, m_keyPresses.get());
    services.keyMonitorHost = m_keyFilter;
    QPointer<MainWindowController> self(this);
    services.filePanels =
        FileDialogPanels::make([self]() -> QWindow* { return self ? self->dialogParent() : nullptr; });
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
    // An applied session closed the gate, maybe for the very motif on the stage: loaded again (a
    // cached preview answers at once), the picture reports itself shown and the review takes keys.
    connect(viewModel, &TavelinViewModel::sessionApplied, this, &MainWindowController::loadCurrentPreview);
    connect(&m_commands, &SessionCommands::saveSessionRequested, viewModel, &TavelinViewModel::saveSessionDocument);
    connect(&m_commands, &SessionCommands::loadSessionRequested, viewModel, &TavelinViewModel::chooseSessionDocument);
    // The will-terminate hook: the snapshot is flushed (waiting a bounded time) on every way out,
    // the quit signals included; the close hook does not run then.
    connect(qApp, &QCoreApplication::aboutToQuit, viewModel, &TavelinViewModel::flushSessionBeforeTermination);
    m_lastGroupID = viewModel->property("currentGroupID").toString();
}

QString MainWindowController::routeName(Route route)
{
    // The route's stored name in the photo model; the QML route is its mirror.
    return toRaw(AppRoute(int(route)));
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
        properties.insert(QStringLiteral("sourceName"), FlowScreenRules::sourceFolderName(m_viewModel->sourceFolder()));
    if (m_viewModel && currentRoute(*m_viewModel) == Route::Reviewing)
        properties.insert(QStringLiteral("stage"), QVariant::fromValue<QObject*>(const_cast<ReviewStage*>(&m_stage)));
    return properties;
}

QObject* MainWindowController::previewLoaderObject() const
{
    return m_loading->loader();
}

void MainWindowController::attachWindow(QQuickWindow* window)
{
    m_window = window;
    if (PhotoPreviewLoader* loader = m_loading->loader())
        loader->setWindow(window);
    if (m_keyFilter)
        m_keyFilter->setWindow(window);
}

void MainWindowController::adoptAuditWindow(QWindow* window)
{
    if (!window)
        return;
    m_auditWindow = window;
    // Every way of closing (the title bar, "Schließen", a confirmation, "Groß ansehen") hides it.
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) {
            m_auditHeldKeys = false;
            if (m_viewModel)
                m_viewModel->setReviewAuditPresented(false);
            return;
        }
        noteAuditWindowState();
    });
    connect(window, &QWindow::activeChanged, this, &MainWindowController::noteAuditWindowState);
    window->installEventFilter(this);
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Qt marks the window exposed before it hands it the expose event.
    if (event->type() == QEvent::Expose && watched == m_auditWindow.data())
        noteAuditWindowState();
    return QObject::eventFilter(watched, event);
}

void MainWindowController::noteAuditWindowState()
{
    // The window counts as shown once it is on the screen and holds the keys, not when it was asked
    // for: until the window system has mapped it and moved the focus there, a key still goes to the
    // main window, where the review must go on taking it as before (refusing to decide the last
    // motif again while the window is awaited) instead of letting it through to a ringed control.
    // Counted once per showing: a focus lost to the main window later leaves the arrows idle there,
    // and a flag the view model cleared (a confirmation, "Groß ansehen") stays cleared.
    QWindow* audit = m_auditWindow.data();
    if (!audit || m_auditHeldKeys || !audit->isVisible() || !audit->isExposed() || !audit->isActive())
        return;
    m_auditHeldKeys = true;
    if (m_viewModel)
        m_viewModel->setReviewAuditPresented(true);
}

QWindow* MainWindowController::dialogParent() const
{
    QWindow* audit = m_auditWindow.data();
    if (audit && audit->isVisible() && (QGuiApplication::focusWindow() == audit || m_lastFocusWindow.data() == audit))
        return audit;
    return m_window.data();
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
    m_loading->clear();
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

bool MainWindowController::isReviewing() const
{
    return m_viewModel && currentRoute(*m_viewModel) == Route::Reviewing;
}

void MainWindowController::loadCurrentPreview()
{
    const QStringList candidates = isReviewing() ? m_viewModel->previewCandidates() : QStringList();
    if (candidates.isEmpty()) {
        m_loading->clear();
        emit stageChanged();
        return;
    }
    if (assignIfChanged(m_previewCandidateIndex, 0))
        emit previewCandidateIndexChanged();
    QPointer<MainWindowController> self(this);
    m_loading->loadCandidates(candidates, [self](const QString& path, PhotoPreviewLoader::CandidateState state) {
        if (self)
            self->onCandidateState(path, state);
    });
    // Also with an empty list: that cancels the previous motif's prefetch.
    m_loading->prefetch(m_viewModel->prefetchPreviewURLs());
    emit stageChanged();
}

void MainWindowController::onCandidateState(const QString& path, PhotoPreviewLoader::CandidateState state)
{
    if (!m_viewModel)
        return;
    if (state == PhotoPreviewLoader::CandidateState::loading) {
        const int index = int(m_viewModel->previewCandidates().indexOf(path));
        if (index >= 0 && index != m_previewCandidateIndex) {
            m_previewCandidateIndex = index;
            emit previewCandidateIndexChanged();
        }
    }
    // Queued: a cached preview completes inside the motif change itself, where a report would be
    // overwritten by the view model's own "not ready" for the new motif a moment later. Delivered
    // afterwards, the view model drops it if the file no longer belongs to the current motif.
    QPointer<TavelinViewModel> viewModel = m_viewModel;
    QMetaObject::invokeMethod(
        m_viewModel, [viewModel, path, state] {
            if (!viewModel)
                return;
            switch (state) {
            case PhotoPreviewLoader::CandidateState::loading: viewModel->setPreviewReady(false, path); break;
            case PhotoPreviewLoader::CandidateState::ready: viewModel->setPreviewReady(true, path); break;
            case PhotoPreviewLoader::CandidateState::unavailable: viewModel->setPreviewUnavailable(path); break;
            }
        },
        Qt::QueuedConnection);
}

bool MainWindowController::loaderServesCurrentMotif() const
{
    if (!isReviewing())
        return false;
    const QString requested = m_loading->requestedPath();
    return !requested.isEmpty() && m_viewModel->previewCandidates().contains(requested);
}

QImage MainWindowController::stageImage() const
{
    return loaderServesCurrentMotif() ? m_loading->image() : QImage();
}

QString MainWindowController::stageImagePath() const
{
    return loaderServesCurrentMotif() && !m_loading->image().isNull() ? m_loading->requestedPath() : QString();
}

bool MainWindowController::stageIsLoading() const
{
    if (loaderServesCurrentMotif())
        return m_loading->isLoading();
    return isReviewing() && !m_viewModel->previewCandidates().isEmpty();
}

bool MainWindowController::stageDidFail() const
{
    return loaderServesCurrentMotif() && m_loading->didFail();
}

void MainWindowController::onCurrentMotifMaybeChanged()
{
    const QString groupID = m_viewModel->property("currentGroupID").toString();
    if (groupID == m_lastGroupID) {
        emit stageChanged();  // the candidates may have changed with the list
        return;
    }
    m_lastGroupID = groupID;
    loadCurrentPreview();
}

void MainWindowController::onRouteChanged()
{
    emit routeChanged();
    // Entering the review loads (again, even for the same motif); leaving it clears.
    loadCurrentPreview();
}

void MainWindowController::onAuditRequest()
{
    const QString requestID = m_viewModel->reviewAuditRequestID();
    // Marking the window presented notifies again with the same identifier: one window per request.
    if (requestID.isEmpty() || requestID == m_handledAuditRequest)
        return;
    m_handledAuditRequest = requestID;
    emit auditWindowRequested();
    m_viewModel->consumeReviewAuditRequest(requestID);
    // Asked for again while it is up already: it holds the keys without a change to report.
    noteAuditWindowState();
}

}  // namespace tavelin
