#include "support/controller/ControllerFakes.h"

#include "photo/PhotoInventoryScanner.h"
#include "platform/DurableIO.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>
#include <QThreadPool>

#include <algorithm>

namespace tavelin::test {

// --- GatedStore ------------------------------------------------------------------------------------

QFuture<qint64> GatedStore::append(SessionEvent::Kind kind, QStringList sourcePaths,
                                   std::optional<PhotoDecision> decision, std::optional<QString> category,
                                   qint64 currentIndex, qint64 after, QUuid sessionID)
{
    const qint64 sequence = std::max(lastSequence.value(sessionID), after) + 1;
    lastSequence[sessionID] = sequence;
    SessionEvent event;
    event.sequence = sequence;
    event.timestamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    event.kind = kind;
    event.sourcePaths = std::move(sourcePaths);
    event.decision = decision;
    event.category = std::move(category);
    event.currentIndex = currentIndex;
    appendsAsked.append(Append{event, sessionID, after});
    Pending pending;
    pending.index = appendsAsked.size() - 1;
    pending.appendPromise = std::make_shared<QPromise<qint64>>();
    pending.appendPromise->start();
    QFuture<qint64> future = pending.appendPromise->future();
    if (autoRelease)
        finish(pending, nullptr);
    else
        m_pending.push_back(pending);
    return future;
}

QFuture<void> GatedStore::saveSnapshot(SortSession session)
{
    snapshotsAsked.append(std::move(session));
    Pending pending;
    pending.snapshot = true;
    pending.index = snapshotsAsked.size() - 1;
    pending.snapshotPromise = std::make_shared<QPromise<void>>();
    pending.snapshotPromise->start();
    QFuture<void> future = pending.snapshotPromise->future();
    if (autoRelease || !gateSnapshots)
        finish(pending, snapshotError);
    else
        m_pending.push_back(pending);
    return future;
}

void GatedStore::finish(Pending pending, std::exception_ptr error)
{
    if (pending.snapshot) {
        if (error)
            pending.snapshotPromise->setException(error);
        else
            snapshotsWritten.append(snapshotsAsked[pending.index]);
        pending.snapshotPromise->finish();
        return;
    }
    if (error) {
        pending.appendPromise->setException(error);
    } else {
        journal.append(appendsAsked[pending.index].event);
        pending.appendPromise->addResult(appendsAsked[pending.index].event.sequence);
    }
    pending.appendPromise->finish();
}

void GatedStore::releaseNext()
{
    if (m_pending.empty())
        return;
    Pending pending = m_pending.front();
    m_pending.pop_front();
    finish(pending, nullptr);
}

void GatedStore::failNext(int code)
{
    failNext(std::make_exception_ptr(PosixError(code, QStringLiteral("/sessions/journal"))));
}

void GatedStore::failNext(std::exception_ptr error)
{
    if (m_pending.empty())
        return;
    Pending pending = m_pending.front();
    m_pending.pop_front();
    finish(pending, error);
}

void GatedStore::releaseAll()
{
    while (!m_pending.empty())
        releaseNext();
}

// --- ManualScheduler ---------------------------------------------------------------------------

struct ManualScheduler::Entry final : ScheduledCall {
    qint64 due = 0;
    quint64 order = 0;
    std::function<void()> callback;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
};

std::shared_ptr<ScheduledCall> ManualScheduler::after(int milliseconds, std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    entry->due = m_now + milliseconds;
    entry->order = ++m_order;
    entry->callback = std::move(callback);
    m_entries.push_back(entry);
    return entry;
}

void ManualScheduler::advance(int milliseconds)
{
    const qint64 target = m_now + milliseconds;
    for (;;) {
        std::shared_ptr<Entry> next;
        for (const auto& entry : m_entries) {
            if (entry->cancelled || entry->due > target)
                continue;
            if (!next || entry->due < next->due || (entry->due == next->due && entry->order < next->order))
                next = entry;
        }
        if (!next)
            break;
        m_now = std::max(m_now, next->due);
        next->cancelled = true;
        next->callback();
    }
    m_now = target;
    std::erase_if(m_entries, [](const auto& entry) { return entry->cancelled; });
}

int ManualScheduler::activeCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& entry) { return !entry->cancelled; }));
}

// --- Panels, keys, gates -------------------------------------------------------------------------

FilePanels ScriptedFilePanels::panels()
{
    FilePanels panels;
    auto answer = [this](const FilePanelRequest& request) { return next(request); };
    panels.chooseFolder = answer;
    panels.chooseOpenFile = answer;
    panels.chooseSaveFile = answer;
    return panels;
}

std::optional<QString> ScriptedFilePanels::next(const FilePanelRequest& request)
{
    m_requests.append(request);
    if (m_answers.empty())
        return std::nullopt;
    auto answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

quint64 FakeKeyHost::install(Handler handler)
{
    const quint64 token = ++m_next;
    m_handlers.insert(token, std::move(handler));
    return token;
}

void FakeKeyHost::remove(quint64 token)
{
    m_handlers.remove(token);
}

bool FakeKeyHost::press(int key, int modifiers, bool autoRepeat, bool textInputFocused)
{
    if (m_handlers.isEmpty())
        return false;
    return m_handlers.begin().value()(ReviewRules::KeyInput{key, modifiers, autoRepeat, textInputFocused});
}

void Gate::wait()
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
    --m_waiting;
}

void Gate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

bool Gate::isWaiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting > 0;
}

// --- Services --------------------------------------------------------------------------------------

PhotoItem photoItem(const QString& path, const QString& relativePath)
{
    PhotoItem photo;
    photo.sourceURL = path;
    photo.formatGroup = PhotoFormat::classify(path);
    photo.captureDate = QDateTime(QDate(2024, 6, 15), QTime(9, 0), Qt::UTC);
    photo.modificationDate = photo.captureDate;
    photo.relativePath = relativePath.isEmpty() ? QFileInfo(path).fileName() : relativePath;
    return photo;
}

FakeServices::FakeServices()
    : clock(std::make_shared<QDateTime>(QDateTime(QDate(2024, 6, 15), QTime(9, 5), Qt::UTC))),
      pictures(QStringLiteral("/home/anna/Bilder")),
      interactivePool(std::make_shared<QThreadPool>()),
      backgroundPool(std::make_shared<QThreadPool>())
{
}

void FakeServices::settle() const
{
    interactivePool->waitForDone();
    backgroundPool->waitForDone();
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

ControllerServices FakeServices::services(bool withStore) const
{
    ControllerServices services;
    if (withStore)
        services.store = store;
    auto folders = this->folders;
    auto scanGate = this->scanGate;
    services.scanner = [folders, scanGate](const QString& folder) {
        if (scanGate)
            scanGate->wait();
        const auto found = folders->constFind(folder);
        if (found == folders->cend())
            throw PhotoScannerError::folderUnavailable();
        return *found;
    };
    auto dates = captureDates;
    auto enrichGate = this->enrichGate;
    auto calls = enrichCalls;
    services.enricher = [dates, enrichGate, calls](QList<PhotoItem> photos, const std::function<bool()>&) {
        ++*calls;
        if (enrichGate)
            enrichGate->wait();
        for (PhotoItem& photo : photos) {
            const auto found = dates->constFind(photo.sourceURL);
            if (found != dates->cend())
                photo.captureDate = *found;
        }
        return photos;
    };
    services.scheduler = scheduler;
    auto now = clock;
    services.clock = [now] { return *now; };
    const QString picturesFolder = pictures;
    services.picturesFolder = [picturesFolder] { return picturesFolder; };
    auto window = mainWindow;
    services.hasMainWindow = [window] { return *window; };
    auto spoken = announcements;
    services.announcer = [spoken](const QString& text) { spoken->append(text); };
    services.filePanels = panels->panels();
    services.keyMonitorHost = keyHost;
    services.interactivePool = interactivePool;
    services.backgroundPool = backgroundPool;
    return services;
}

bool waitFor(const std::function<bool()>& predicate, int milliseconds)
{
    return QTest::qWaitFor(predicate, milliseconds);
}

void startReview(TavelinViewModel& viewModel, const QString& folder)
{
    viewModel.load(folder);
    waitFor([&] { return viewModel.route() != AppRoute::scanning; });
    viewModel.selectOperationMode(SortOperationMode::safeCopy);
    viewModel.startReviewing();
}

void openGate(TavelinViewModel& viewModel)
{
    const QStringList candidates = viewModel.previewCandidates();
    if (!candidates.isEmpty())
        viewModel.setPreviewReady(true, candidates.first());
}

}  // namespace tavelin::test
