// The screenshot tour: every named state of the interface, light and dark, written with
// grabWindow() to <out dir>/<window>-<screen>-<state>-<light|dark>[@2x].png for people to look at
// (never compared pixel by pixel). Run by `make screenshots` under its own Xvfb, once per device
// pixel ratio (QT_SCALE_FACTOR). Usage: screenshot_tour <out dir> [state name filter]
//
// With --walk instead of an out dir it writes no picture: it brings each state about the same way
// and walks every shown window for an item that acts without the press rule (ControlRuleTree runs
// it so, in shards side by side), so each state pictured here is walked too. Each state must reach
// its screen, or it fails.
//
// To add a state, add a row to kStates: its window, screen and state names, the window size, the
// QML that builds it (a file below tests/tools/tour/ or inline text) and, where the state needs
// it, a step that drives it after the window is shown (press a button, wait for the view model).
//
// Nothing here waits a fixed time. Every animation runs on a clock the tour moves itself, so a
// state is pictured with its animations at their end however loaded the machine is; work of other
// threads (scans, previews, runs, saves) is waited for by its condition, with a bound that only
// ends a hang. A condition that never came is named on stderr and fails the run.
#include "execution/StoragePreflight.h"
#include "support/SteppedAnimationDriver.h"
#include "support/TestSupport.h"
#include "support/TrashReceipts.h"
#include "support/controller/ControllerFakes.h"
#include "ui/ControlRuleWalk.h"
#include "ui/audit/AuditThumbnailLoader.h"
#include "ui/audit/AuditWindowServices.h"
#include "ui/design/Appearance.h"
#include "ui/design/Motion.h"
#include "ui/design/SymbolImages.h"
#include "ui/shell/ApplicationShell.h"
#include "ui/shell/MainWindowController.h"
#include "ui/shell/UiSetup.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

Q_IMPORT_QML_PLUGIN(TavelinPlugin)

namespace {

struct State {
    const char* window;  // "main" states with no qmlFile show the real main window
    const char* screen;
    const char* state;
    QSize size;
    const char* qmlFile;  // below tests/tools/tour/; null: the real main window on fake services
    // Whether every condition it waited for came.
    std::function<bool(QQuickWindow&, QQuickItem& root)> drive;
    // Main-window states: what the fake services hold before the application starts.
    std::function<void(tavelin::test::FakeServices&)> prepare = {};
};

QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (!root || root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// --- Waiting for a state ---
// The clock of every animation of the tour (installed before the first window).
tavelin::test::SteppedAnimationDriver* gClock = nullptr;

[[nodiscard]] bool waitUntil(const char* what, const std::function<bool()>& condition, int milliseconds = 60000)
{
    if (tavelin::test::waitFor(condition, milliseconds))
        return true;
    std::fprintf(stderr, "never came: %s\n", what);
    return false;
}

[[nodiscard]] QQuickItem* itemNamed(QQuickItem& root, const char* name)
{
    QQuickItem* item = findItem(&root, QString::fromLatin1(name));
    if (!item)
        std::fprintf(stderr, "never came: an item named %s\n", name);
    return item;
}

// One frame drawn, so what a frame does first (polishing, laying out views and making their
// delegates) has happened. The frame is asked for: a window in which nothing changes draws none.
[[nodiscard]] bool drawFrame(QQuickWindow& window)
{
    auto swapped = std::make_shared<std::atomic<bool>>(false);
    // Direct: with a render thread the signal comes from there.
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [swapped] { *swapped = true; });
    window.update();
    const bool came = waitUntil("a frame of the window", [&] { return swapped->load(); });
    QObject::disconnect(connection);
    return came;
}

// Whether a picture below `item` is still on its way: an image loading, or a shown tile of the
// audit window whose thumbnail has not come.
bool picturePending(const QQuickItem* item)
{
    if (!item->isVisible())
        return false;
    if (item->inherits("QQuickImageBase") && item->property("status").toInt() == 2 /* Image.Loading */)
        return true;
    for (const QObject* child : item->children()) {
        const auto* loader = qobject_cast<const tavelin::AuditThumbnailLoader*>(child);
        if (loader && loader->active() && loader->status() == tavelin::AuditThumbnailLoader::Status::Loading)
            return true;
    }
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(), picturePending);
}

// Runs every animation to its end on the tour's clock. A spinner turns for ever: it is moved on as
// long as the longest of the others may take and pictured where that leaves it.
void runAnimations()
{
    constexpr int longestAnimationMilliseconds = 3000;
    for (int elapsed = 0; gClock->isRunning() && elapsed < longestAnimationMilliseconds;
         elapsed += tavelin::test::SteppedAnimationDriver::frameMilliseconds)
        gClock->step();
    QCoreApplication::sendPostedEvents();
}

// Brings a window to rest: laid out at its size, a frame drawn, its pictures loaded and its
// animations at their end, in rounds (a picture that arrives may start an animation, an animation's
// end may show new delegates) until `condition` holds too, for at most a minute.
[[nodiscard]] bool settle(QQuickWindow& window, const char* what = "the window at rest",
                          const std::function<bool()>& condition = [] { return true; })
{
    if (!waitUntil("the window laid out at its size",
                   [&] { return window.isExposed() && window.contentItem()->size() == QSizeF(window.size()); }))
        return false;
    const QDeadlineTimer deadline(60000);
    for (int round = 1;; ++round) {
        if (!drawFrame(window) ||
            !waitUntil("every picture of the window loaded", [&] { return !picturePending(window.contentItem()); }))
            return false;
        runAnimations();
        if (round >= 2 && condition())
            return true;
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "never came: %s\n", what);
            return false;
        }
    }
}

// Gives the item named the keyboard as the Tab key does (its reason shows the ring).
[[nodiscard]] bool tabTo(QQuickWindow& window, QQuickItem& root, const char* name)
{
    if (!settle(window))
        return false;
    QQuickItem* target = itemNamed(root, name);
    if (!target)
        return false;
    target->forceActiveFocus(Qt::TabFocusReason);
    if (!target->hasActiveFocus()) {
        std::fprintf(stderr, "never came: %s focused by the tab key\n", name);
        return false;
    }
    return settle(window);
}

// Opens the menu "Datei" with Alt+D, as a person at the keyboard does.
bool openFileMenu(QQuickWindow& window)
{
    // Without a window manager the window is not active by itself, and Alt+D needs an active one.
    window.requestActivate();
    if (!QTest::qWaitForWindowActive(&window)) {
        std::fprintf(stderr, "never came: the tour's window active\n");
        return false;
    }
    QTest::keyClick(&window, Qt::Key_D, Qt::AltModifier);
    // The menu is open once its entrance has run, which only the tour's clock moves.
    return settle(window, "the file menu open", [&window] {
        const QObject* menu = window.findChild<QObject*>(QStringLiteral("menu.file"));
        return menu && menu->property("opened").toBool();
    });
}

// Holds a button down; the press spring is run to its end with the rest of the state.
bool press(QQuickWindow& window, QQuickItem& root, const char* name)
{
    if (!settle(window))
        return false;
    QQuickItem* button = itemNamed(root, name);
    if (!button)
        return false;
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mousePress(&window, Qt::LeftButton, {}, centre.toPoint());
    return true;
}

// The view model of the main-window states, set by capture() before the state's step runs.
tavelin::TavelinViewModel* gViewModel = nullptr;
// Its fakes, for the steps that script a run.
tavelin::test::FakeServices* gFakes = nullptr;

// The run screens: a folder of `count` JPEGs decided `decision` in `mode`, up to the confirmation
// screen; its estimate answers unless the state holds it.
[[nodiscard]] bool reachConfirmation(int count, tavelin::SortOperationMode mode, tavelin::PhotoDecision decision)
{
    using namespace tavelin;
    QList<PhotoItem> photos;
    for (int i = 1; i <= count; ++i) {
        PhotoItem photo = test::photoItem(QStringLiteral("/home/anna/Bilder/Hochzeit/IMG_%1.JPG").arg(4000 + i));
        photo.fileSize = 24'500'000;
        photos.append(photo);
    }
    gFakes->folders->insert(QStringLiteral("/home/anna/Bilder/Hochzeit"), photos);
    gFakes->store->autoRelease = true;
    gViewModel->load(QStringLiteral("/home/anna/Bilder/Hochzeit"));
    if (!waitUntil("the setup screen", [] { return gViewModel->route() == AppRoute::setup; }))
        return false;
    gViewModel->selectOperationMode(mode);
    gViewModel->startReviewing();
    for (qsizetype i = 0; i < gViewModel->effectiveReviewGroups().size(); ++i) {
        test::openGate(*gViewModel);
        gViewModel->classify(decision);
        if (!waitUntil("the decision saved", [] { return !gViewModel->isCommittingDecision(); }))
            return false;
    }
    gViewModel->beginCompletionFlow();
    const bool estimateHeld = bool(gFakes->execution->estimateGate);
    return waitUntil(estimateHeld ? "the confirmation screen checking the storage" : "the confirmation screen with its estimate",
                     [estimateHeld] {
                         return gViewModel->route() == AppRoute::confirmation &&
                                (estimateHeld ? gViewModel->isCheckingStorage()
                                              : !gViewModel->isCheckingStorage() && gViewModel->storageEstimate().has_value());
                     });
}

// A run on the confirmation screen's button that ends on the completed screen.
[[nodiscard]] bool reachCompleted(int count, std::function<void(tavelin::SortResult&)> edit)
{
    if (!reachConfirmation(count, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep) ||
        !waitUntil("the run allowed to start", [] { return gViewModel->canExecute(); }))
        return false;
    gFakes->execution->editResult = std::move(edit);
    gViewModel->applySort();
    return waitUntil("the completed screen", [] {
        return gViewModel->route() == tavelin::AppRoute::completed && !gViewModel->isApplying();
    });
}

// A run started from the confirmation screen and held by the fake executor once `heldAfter` files
// are done, with `edit` applied to every progress report.
[[nodiscard]] bool holdRun(tavelin::SortOperationMode mode, int heldAfter, std::function<void(tavelin::SortProgress&)> edit)
{
    if (!reachConfirmation(12, mode, tavelin::PhotoDecision::keep) ||
        !waitUntil("the run allowed to start", [] { return gViewModel->canExecute(); }))
        return false;
    gFakes->execution->runGate = std::make_shared<tavelin::test::Gate>();
    gFakes->execution->holdAfterRecords = heldAfter;
    gFakes->execution->editProgress = std::move(edit);
    gViewModel->applySort();
    return waitUntil("the run's progress at the held file", [heldAfter] {
        const auto& progress = gViewModel->sortProgress();
        return gViewModel->route() == tavelin::AppRoute::executing && progress && progress->completedFiles == heldAfter &&
               !progress->currentFilename.isEmpty();
    });
}

// A saved session carrying a staged trash transaction on two volumes, offered at start-up.
void carryTrashTransaction(tavelin::test::FakeServices& fakes)
{
    using namespace tavelin;
    SortSession s;
    s.id = QUuid::createUuid();
    s.createdAt = QDateTime::currentDateTimeUtc();
    s.updatedAt = s.createdAt;
    s.status = SortSessionStatus::paused;
    s.sourceFolder = QStringLiteral("/media/anna/EOS_DIGITAL/DCIM/100CANON");
    s.destinationBaseFolder = QStringLiteral("/home/anna/Bilder");
    s.destinationFolder = QStringLiteral("/home/anna/Bilder/Tavelin \u2013 Hochzeit");
    s.runFolderName = QStringLiteral("Tavelin \u2013 Hochzeit");
    for (int i = 1; i <= 6; ++i) {
        PhotoItem photo = test::photoItem(s.sourceFolder + QStringLiteral("/IMG_%1.JPG").arg(4000 + i));
        photo.fileSize = 24'500'000;
        photo.decision = i <= 4 ? PhotoDecision::del : PhotoDecision::keep;
        s.photos.append(photo);
    }
    s.selectedReviewChoice = FormatReviewChoice::jpeg;
    s.pairingChoiceResolved = true;
    TrashPreparation p;
    p.sessionID = s.id;
    p.stagingRoot = *s.destinationFolder + QStringLiteral("/Sicherheitsablage/") + s.id.toString(QUuid::WithoutBraces);
    for (int i = 0; i < 4; ++i) {
        TrashEntry entry;
        entry.id = QUuid::createUuid();
        entry.sourceURL = s.photos[i].sourceURL;
        entry.sourceIdentity.size = 24'500'000;
        entry.state = TrashTransactionState::stagedVerified;
        p.entries.append(entry);
    }
    SourceVolumeSummary card{QStringLiteral("1a2b"), QStringLiteral("EOS_DIGITAL"), QStringLiteral("exfat"), true, true};
    SourceVolumeSummary disk{QStringLiteral("9f8e"), QStringLiteral("Daten"), QStringLiteral("ext4"), true, false};
    p.sourceVolumes = {card, disk};
    p.sameVolumeAsSource = false;
    s.trashPreparation = p;
    fakes.store->latestIncomplete = s;
    fakes.store->autoRelease = true;
}

// The same, for a run that may move deletions to the trash: the commit's end is a completed screen.
void carryTrashTransactionToCommit(tavelin::test::FakeServices& fakes)
{
    carryTrashTransaction(fakes);
    tavelin::SortSession s = *fakes.store->latestIncomplete;
    s.operationMode = tavelin::SortOperationMode::organizeAndTrash;
    fakes.store->latestIncomplete = s;
}

// Resumes the carried session: its transaction is shown as its journal says once the reload is back.
[[nodiscard]] bool resumeTrashTransaction()
{
    if (!waitUntil("the saved session offered", [] { return gViewModel->showResumeChoice(); }))
        return false;
    auto reloaded = std::make_shared<bool>(false);
    const auto connection = QObject::connect(gViewModel, &tavelin::TavelinViewModel::runStateChanged, [reloaded] { *reloaded = true; });
    gViewModel->resumeSavedSession();
    *reloaded = false;  // the reload's start; its end comes through the event loop
    const bool came = waitUntil("the carried trash transaction reloaded on its confirmation screen", [reloaded] {
        return *reloaded && gViewModel->route() == tavelin::AppRoute::trashConfirmation;
    });
    QObject::disconnect(connection);
    return came;
}

// The carried transaction committed on its confirmation screen, up to the completed screen.
[[nodiscard]] bool commitTrashTransaction()
{
    if (!resumeTrashTransaction())
        return false;
    gViewModel->setTrashCommitConfirmationAccepted(true);
    if (!waitUntil("the trash commit allowed", [] { return gViewModel->canCommitTrash(); }))
        return false;
    gViewModel->commitPreparedTrash();
    return waitUntil("the completed screen after the trash commit", [] {
        return gViewModel->route() == tavelin::AppRoute::completed && !gViewModel->isApplying();
    });
}

// Scrolls a screen's flickable to its end, as a person reaching for the buttons would, once the
// screen is laid out.
[[nodiscard]] bool scrollToEnd(QQuickWindow& window, QQuickItem& root, const char* name)
{
    if (!settle(window))
        return false;
    QQuickItem* scroll = itemNamed(root, name);
    if (!scroll)
        return false;
    scroll->setProperty("contentY", std::max(0.0, scroll->property("contentHeight").toReal() - scroll->height()));
    return true;
}

// The start and setup screens' states.
const QString kTourFolder = QStringLiteral("/home/anna/Bilder/Karte 2024-07/DCIM");
const QString kLongTourFolder = QStringLiteral(
    "/media/anna/EOS_DIGITAL_SPEICHERKARTE_2024/DCIM/100CANON/Importe/Sicherung-vom-Laptop/Hochzeiten/"
    "Sommer-2024/Hochzeit-Lena-und-Jonas-Kirche-Standesamt-und-Feier-im-Garten-mit-Familie-und-Freunden-bis-spaet");

void tourPhotos(tavelin::test::FakeServices& fakes, const QString& folder, int pairs)
{
    QList<tavelin::PhotoItem> items;
    for (int i = 1; i <= pairs; ++i) {
        items.append(tavelin::test::photoItem(QStringLiteral("%1/IMG_%2.JPG").arg(folder).arg(i, 4, 10, QLatin1Char('0'))));
        items.append(tavelin::test::photoItem(QStringLiteral("%1/IMG_%2.CR2").arg(folder).arg(i, 4, 10, QLatin1Char('0'))));
    }
    fakes.folders->insert(folder, items);
}

// A session left in review: what the resume card offers.
void offerSession(tavelin::test::FakeServices& fakes)
{
    tavelin::SortSession session;
    session.id = QUuid::createUuid();
    session.createdAt = QDateTime(QDate(2024, 7, 18), QTime(14, 30), Qt::UTC);
    session.updatedAt = session.createdAt;
    session.status = tavelin::SortSessionStatus::paused;
    session.sourceFolder = kTourFolder;
    session.runFolderName = QStringLiteral("Sommerfest");
    for (int i = 1; i <= 12; ++i) {
        tavelin::PhotoItem photo = tavelin::test::photoItem(QStringLiteral("%1/IMG_%2.JPG").arg(kTourFolder).arg(i));
        if (i <= 7)
            photo.decision = tavelin::PhotoDecision::keep;
        session.photos.append(photo);
    }
    fakes.store->latestIncomplete = session;
}

bool awaitOffer(QQuickWindow&, QQuickItem&)
{
    return waitUntil("the saved session offered", [] { return gViewModel->showResumeChoice(); });
}

[[nodiscard]] bool openSetup(const QString& folder)
{
    gViewModel->load(folder);
    return waitUntil("the setup screen", [] { return gViewModel->route() == tavelin::AppRoute::setup; });
}

// --- Review screen states ---
// A folder of solid-colour photos for the review states, made once per run.
QString reviewPhoto(const QString& name, QSize size, QColor top, QColor bottom)
{
    static QTemporaryDir dir;
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        const double t = double(y) / std::max(1, size.height() - 1);
        const QColor row = QColor::fromRgbF(top.redF() * (1 - t) + bottom.redF() * t, top.greenF() * (1 - t) + bottom.greenF() * t,
                                            top.blueF() * (1 - t) + bottom.blueF() * t);
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, row);
    }
    const QString path = dir.filePath(name);
    if (!QFileInfo::exists(path))
        image.save(path, "JPEG", 90);
    return path;
}

tavelin::PhotoItem reviewItem(const QString& path, tavelin::PhotoFormatGroup group = tavelin::PhotoFormatGroup::jpeg)
{
    tavelin::PhotoItem photo = tavelin::test::photoItem(path, QFileInfo(path).fileName());
    photo.formatGroup = group;
    photo.fileSize = QFileInfo(path).size() > 0 ? QFileInfo(path).size() : 24'613'376;
    return photo;
}

// Starts a review of `photos` (pairs by name) and waits for the first preview.
[[nodiscard]] bool startReview(const QList<tavelin::PhotoItem>& photos, bool autoSave = true)
{
    gFakes->store->autoRelease = autoSave;
    const QString folder = QFileInfo(photos.first().sourceURL).absolutePath();
    gFakes->folders->insert(folder, photos);
    gViewModel->load(folder);
    if (!waitUntil("the scan's end", [] { return gViewModel->route() != tavelin::AppRoute::scanning; }))
        return false;
    gViewModel->chooseFormatReview(tavelin::FormatReviewChoice::both);
    gViewModel->selectOperationMode(tavelin::SortOperationMode::safeCopy);
    gViewModel->startReviewing();
    return waitUntil("the first preview", [] { return gViewModel->isPreviewReady(); });
}

// The review shows the motif `groupID`, its preview ready.
[[nodiscard]] bool showGroup(const QString& groupID)
{
    gViewModel->showGroupInMainReview(groupID);
    return waitUntil("the shown motif's preview", [] { return gViewModel->isPreviewReady(); });
}

QList<tavelin::PhotoItem> reviewMotifs()
{
    using tavelin::PhotoFormatGroup;
    const QString landscape = reviewPhoto(QStringLiteral("DSC_4102.JPG"), {1800, 1200}, QColor(62, 110, 170), QColor(214, 170, 110));
    QString raw = landscape;
    raw.replace(QStringLiteral(".JPG"), QStringLiteral(".NEF"));
    return {reviewItem(landscape), reviewItem(raw, PhotoFormatGroup::raw),
            reviewItem(reviewPhoto(QStringLiteral("DSC_4103.JPG"), {1200, 1800}, QColor(40, 90, 60), QColor(190, 200, 150))),
            reviewItem(reviewPhoto(QStringLiteral("DSC_4104.JPG"), {1800, 1200}, QColor(120, 60, 80), QColor(230, 190, 170)))};
}

enum class Saving { awaited, held };

// Decides the current motif with an arrow key, once the review takes keys: the decision is taken
// and, unless the store holds it, saved and the next motif's preview ready (the last motif has none).
[[nodiscard]] bool decideByKey(QQuickWindow& window, Qt::Key key, Saving saving = Saving::awaited)
{
    if (!waitUntil("the review taking a decision", [] {
            return gViewModel->isPreviewReady() && !gViewModel->isCommittingDecision();
        }))
        return false;
    const qsizetype before = gViewModel->historyCount();
    const bool last = gViewModel->openGroupCount() == 1;
    QTest::keyClick(&window, key);
    if (!waitUntil("the key's decision", [before] { return gViewModel->historyCount() > before; }))
        return false;
    if (saving == Saving::held)
        return waitUntil("the decision held by the store", [] { return gViewModel->isCommittingDecision(); });
    return waitUntil("the decision saved and the next preview ready", [last] {
        return !gViewModel->isCommittingDecision() && (last || gViewModel->isPreviewReady());
    });
}

// The pointer over an item, once the screen is laid out; its hover animation runs with the rest.
[[nodiscard]] bool hover(QQuickWindow& window, QQuickItem& root, const char* name)
{
    if (!settle(window))
        return false;
    QQuickItem* item = itemNamed(root, name);
    if (!item)
        return false;
    QTest::mouseMove(&window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    return true;
}

// Whether a tooltip is shown whole in the window (its delay is the style's own timer).
bool toolTipShown(QQuickItem* item)
{
    if (item->inherits("QQuickPopupItem") && item->parent() && item->parent()->inherits("QQuickToolTip"))
        return item->isVisible() && item->opacity() == 1;
    for (QQuickItem* child : item->childItems())
        if (toolTipShown(child))
            return true;
    return false;
}

// The shell of the main-window states, for the audit window's states.
tavelin::ApplicationShell* gShell = nullptr;

// Audit window: pictures painted for every file except those named "broken…", at once.
class TourThumbnails final : public tavelin::AuditThumbnailSource {
public:
    QFuture<tavelin::PreviewPipeline::Result> preview(const QString& path, int, int) override
    {
        if (path.contains(QLatin1String("broken")))
            return QtFuture::makeReadyFuture(tavelin::PreviewPipeline::Result());
        const uint seed = qHash(path);
        QImage image(path.endsWith(QLatin1String("3.jpg")) ? QSize(480, 720) : QSize(720, 480),
                     QImage::Format_ARGB32_Premultiplied);
        QLinearGradient gradient(0, 0, image.width(), image.height());
        gradient.setColorAt(0, QColor::fromHsv(int(seed % 360), 120, 210));
        gradient.setColorAt(1, QColor::fromHsv(int((seed / 7) % 360), 160, 90));
        QPainter painter(&image);
        painter.fillRect(image.rect(), gradient);
        painter.setBrush(QColor(255, 255, 255, 90));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(image.width() * 0.7, image.height() * 0.3), 60, 60);
        painter.end();
        return QtFuture::makeReadyFuture(tavelin::PreviewPipeline::Result(tavelin::PreviewPayload::fromImage(image)));
    }
    void cancelPreview(const QString&, int) override {}
    std::shared_ptr<tavelin::ScheduledCall> after(int milliseconds, std::function<void()> callback) override
    {
        return m_scheduler->after(milliseconds, std::move(callback));
    }

private:
    std::shared_ptr<tavelin::Scheduler> m_scheduler = tavelin::makeTimerScheduler();
};

QQuickWindow* auditWindow();

// Forty decided motifs (ten pairs among them) in review, and the audit window open.
[[nodiscard]] bool openAudit(bool withBroken = false)
{
    QList<tavelin::PhotoItem> photos;
    const tavelin::PhotoDecision decisions[] = {tavelin::PhotoDecision::keep, tavelin::PhotoDecision::maybe,
                                                tavelin::PhotoDecision::del};
    for (int i = 1; i <= 30; ++i) {
        const QString name = withBroken && i == 1 ? QStringLiteral("broken.jpg")
                                                  : QStringLiteral("Hochzeit_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        tavelin::PhotoItem photo = tavelin::test::photoItem(QStringLiteral("/home/anna/Bilder/Hochzeit/") + name);
        photo.fileSize = 3'400'000 + i * 71'000;
        photo.decision = decisions[i % 3];
        photos.append(photo);
    }
    for (int i = 1; i <= 10; ++i) {
        for (const char* extension : {"JPG", "NEF"}) {
            tavelin::PhotoItem photo = tavelin::test::photoItem(
                QStringLiteral("/home/anna/Bilder/Hochzeit/DSC_%1.%2").arg(4800 + i).arg(QLatin1String(extension)));
            photo.fileSize = extension[0] == 'J' ? 6'100'000 : 24'800'000;
            photo.decision = tavelin::PhotoDecision::keep;
            photos.append(photo);
        }
    }
    QList<tavelin::PhotoItem> scanned = photos;
    for (auto& photo : scanned)
        photo.decision.reset();
    gShell->controller().auditServices()->setThumbnails(std::make_shared<TourThumbnails>());
    gFakes->folders->insert(QStringLiteral("/home/anna/Bilder/Hochzeit"), scanned);
    gFakes->store->autoRelease = true;
    tavelin::test::startReview(*gViewModel, QStringLiteral("/home/anna/Bilder/Hochzeit"));
    if (!waitUntil("the review's first save", [] { return gViewModel->lastSavedAt().has_value(); }))
        return false;
    gViewModel->replacePhotosForTesting(photos);
    gFakes->store->autoRelease = false;
    gViewModel->requestReviewAudit();
    if (!waitUntil("the audit window shown", [] { return auditWindow() && auditWindow()->isExposed(); }))
        return false;
    // It opens with the keyboard on the first row's "Groß ansehen", ringed, once it is the active window.
    return waitUntil("the keyboard on the first row", [] {
        const QQuickItem* focused = auditWindow()->activeFocusItem();
        return focused && focused->objectName() == QLatin1String("audit.showLarge");
    });
}

// Forty motifs in review, all but the last decided; the last one decided on the dock, so the audit
// window opens by itself: the keyboard waits in the search field, ringed, where a tap meant for the
// review presses nothing.
[[nodiscard]] bool openAuditByItself()
{
    if (!openAudit())
        return false;
    auditWindow()->close();
    QList<tavelin::PhotoItem> photos = gViewModel->photos();
    photos.last().decision.reset();
    gViewModel->replacePhotosForTesting(photos);
    gViewModel->showGroupInMainReview(gViewModel->effectiveReviewGroups().last().id);
    gFakes->store->autoRelease = true;
    tavelin::test::openGate(*gViewModel);
    gViewModel->classify(tavelin::PhotoDecision::keep);
    if (!waitUntil("the last decision saved", [] { return !gViewModel->isCommittingDecision(); }))
        return false;
    gFakes->store->autoRelease = false;
    gFakes->scheduler->advance(820);
    if (!waitUntil("the audit window shown by itself", [] { return auditWindow() && auditWindow()->isExposed(); }))
        return false;
    return waitUntil("the keyboard in the search field", [] {
        const QQuickItem* focused = auditWindow()->activeFocusItem();
        return focused && focused->objectName() == QLatin1String("audit.search");
    });
}

QQuickWindow* auditWindow()
{
    return qobject_cast<QQuickWindow*>(gShell->mainWindow()->property("auditWindow").value<QObject*>());
}

QObject* auditState()
{
    QQuickWindow* window = auditWindow();
    return window ? window->property("auditState").value<QObject*>() : nullptr;
}

// The audit window open, and the keyboard on the filter's chosen segment, "Alle".
[[nodiscard]] bool openAuditAtTheFilter()
{
    if (!openAudit())
        return false;
    QQuickItem* all = findItem(auditWindow()->contentItem(), QStringLiteral("audit.filter.0"));
    if (!all)
        return false;
    all->forceActiveFocus(Qt::TabFocusReason);
    return true;
}

const State kStates[] = {
    {"main",
     "design",
     "gallery",
     {1240, 1060},
     "DesignSystemGallery.qml",
     [](QQuickWindow& window, QQuickItem& root) { return press(window, root, "gallery.pressed"); }},
    {"main", "welcome", "placeholder", {1240, 820}, nullptr, {}},
    {"main", "welcome", "placeholder-minimum", {1060, 720}, nullptr, {}},
    {"main",
     "welcome",
     "alert",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         gViewModel->saveSessionDocument();  // without a session: its message
         return waitUntil("the message", [] { return gViewModel->alertMessage().has_value(); });
     }},
    // The session folder's drive replaced at its place: the change said, the new place offered.
    {"main",
     "welcome",
     "alert-new-place",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return waitUntil("the message", [] { return gViewModel->alertMessage().has_value(); });
     },
     [](tavelin::test::FakeServices& fakes) {
         const tavelin::SessionStoreError change = tavelin::SessionStoreError::placeChanged(
             QStringLiteral("/home/anna/Sicherung/Tavelin/Sessions"), QStringLiteral("Sicherung"));
         fakes.store->placeChange = change;
         fakes.store->lookupError = std::make_exception_ptr(change);
     }},
    // The record of the session folder's drive damaged: said, the place as it is offered.
    {"main",
     "welcome",
     "alert-drive-record-damaged",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return waitUntil("the message", [] { return gViewModel->alertMessage().has_value(); });
     },
     [](tavelin::test::FakeServices& fakes) {
         const tavelin::SessionStoreError damaged = tavelin::SessionStoreError::driveRecordUnreadable(
             QStringLiteral("/home/anna/.local/share/Tavelin/Sessions"),
             QStringLiteral("/home/anna/.config/Tavelin/session-folder-drive.json"), 0);
         fakes.store->placeChange = damaged;
         fakes.store->lookupError = std::make_exception_ptr(damaged);
     }},
    // The settings folder's drive absent at the start: the sessions offered, the record not kept.
    {"main",
     "welcome",
     "alert-drive-record-not-kept",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         return awaitOffer(window, root)
                && waitUntil("the message", [] { return gViewModel->alertMessage().has_value(); });
     },
     [](tavelin::test::FakeServices& fakes) {
         offerSession(fakes);
         fakes.store->driveRecordNotice = tavelin::driveRecordNotKept(
             QStringLiteral("/home/anna/.local/share/Tavelin/Sessions"),
             QStringLiteral("/media/anna/Einstellungen/Tavelin/session-folder-drive.json"),
             QStringLiteral("Einstellungen"), 0);
     }},
    // Start and setup screens.
    {"main", "welcome", "fresh", {1240, 820}, nullptr, {}},
    {"main", "welcome", "fresh-wide", {1600, 1000}, nullptr, {}},
    {"main", "welcome", "resume", {1240, 820}, nullptr, awaitOffer, offerSession},
    {"main", "welcome", "resume-wide", {1600, 1000}, nullptr, awaitOffer, offerSession},
    {"main",
     "welcome",
     "resume-keyboard-on-not-now",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) { return awaitOffer(window, root) && tabTo(window, root, "resume.ignore"); },
     offerSession},
    {"main",
     "welcome",
     "recovery-menu-keyboard",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         // Opened with Space on its button, as a person at the keyboard does: its first entry highlighted.
         if (!tabTo(window, root, "welcome.recovery"))
             return false;
         QTest::keyClick(&window, Qt::Key_Space);
         return settle(window, "the recovery menu open", [&window] {
             const QObject* menu = window.findChild<QObject*>(QStringLiteral("welcome.recoveryMenu"));
             return menu && menu->property("opened").toBool();
         });
     }},
    {"main",
     "welcome",
     "resume-keyboard",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         return awaitOffer(window, root) && tabTo(window, root, "resume.continue");
     },
     offerSession},
    {"main", "welcome", "resume-minimum", {1060, 720}, nullptr, awaitOffer, offerSession},
    // A newer session whose journal cannot be read: named in the alert, the older one still offered.
    {"main",
     "welcome",
     "resume-unreadable",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         return awaitOffer(window, root)
                && waitUntil("the message", [] { return gViewModel->alertMessage().has_value(); });
     },
     [](tavelin::test::FakeServices& fakes) {
         offerSession(fakes);
         fakes.store->unreadableSessions = {tavelin::UnreadableSession{
             tavelin::UnreadableSession::File::journal,
             QStringLiteral(
                 "/home/anna/.local/share/Tavelin/Sessions/8C1F0E2A-5B7D-4E39-9A61-2F04C7D3B58E.events.jsonl"),
             EACCES, QStringLiteral("/home/anna/Bilder/Hochzeit Lena & Tim"),
             QDateTime(QDate(2024, 7, 20), QTime(18, 5), Qt::UTC)},
             // A snapshot that cannot be read, with no journal to tell its session's time.
             tavelin::UnreadableSession{
                 tavelin::UnreadableSession::File::snapshot,
                 QStringLiteral(
                     "/home/anna/.local/share/Tavelin/Sessions/3D0B7C52-91E4-4A6F-8C2D-5E7A1B9F0C34.session.json"),
                 EIO, QString(), QDateTime(QDate(2024, 7, 22), QTime(9, 41), Qt::UTC), true}};
     }},
    {"main",
     "scanning",
     "long-name",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         gViewModel->load(kLongTourFolder);
         return waitUntil("the scanning screen", [] { return gViewModel->route() == tavelin::AppRoute::scanning; });
     },
     [](tavelin::test::FakeServices& fakes) {
         fakes.scanGate = std::make_shared<tavelin::test::Gate>();
         tourPhotos(fakes, kLongTourFolder, 2);
     }},
    {"main",
     "setup",
     "nothing-chosen",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return openSetup(kTourFolder); },
     [](tavelin::test::FakeServices& fakes) { tourPhotos(fakes, kTourFolder, 1234); }},
    {"main",
     "setup",
     "keyboard-on-date-folders",
     {1240, 1200},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         if (!openSetup(kTourFolder))
             return false;
         gViewModel->setAdvancedOptionsVisible(true);
         return tabTo(window, root, "setup.groupByDate");
     },
     [](tavelin::test::FakeServices& fakes) { tourPhotos(fakes, kTourFolder, 1234); }},
    {"main",
     "setup",
     "keyboard-on-result-name",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         return openSetup(kTourFolder) && tabTo(window, root, "destination.name");
     },
     [](tavelin::test::FakeServices& fakes) { tourPhotos(fakes, kTourFolder, 1234); }},
    {"main",
     "setup",
     "keyboard-on-advanced-minimum",
     {1060, 720},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         // Reached by Tab from the result's name, as a person does: scrolled into view, ringed.
         if (!openSetup(kTourFolder) || !tabTo(window, root, "destination.name"))
             return false;
         QQuickItem* advanced = itemNamed(root, "setup.advanced");
         if (!advanced)
             return false;
         for (int i = 0; i < 8 && !advanced->hasActiveFocus(); ++i)
             QTest::keyClick(&window, Qt::Key_Tab);
         if (!advanced->hasActiveFocus()) {
             std::fprintf(stderr, "never came: the advanced settings focused by the tab key\n");
             return false;
         }
         return settle(window);
     },
     [](tavelin::test::FakeServices& fakes) { tourPhotos(fakes, kTourFolder, 1234); }},
    {"main",
     "setup",
     "keyboard-opened-advanced-minimum",
     {1060, 720},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         // Tabbed to and opened by Space: what it opened is in view, the header still ringed.
         if (!openSetup(kTourFolder) || !tabTo(window, root, "setup.advanced"))
             return false;
         QTest::keyClick(&window, Qt::Key_Space);
         return settle(window);
     },
     [](tavelin::test::FakeServices& fakes) { tourPhotos(fakes, kTourFolder, 1234); }},
    {"main",
     "setup",
     "mode-advanced",
     {1240, 1200},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         if (!openSetup(kTourFolder))
             return false;
         gViewModel->selectOperationMode(tavelin::SortOperationMode::safeCopy);
         gViewModel->setAdvancedOptionsVisible(true);
         return true;
     },
     [](tavelin::test::FakeServices& fakes) { tourPhotos(fakes, kTourFolder, 48); }},
    {"main",
     "setup",
     "mode-advanced-minimum",
     {1060, 720},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         if (!openSetup(kTourFolder))
             return false;
         gViewModel->selectOperationMode(tavelin::SortOperationMode::safeCopy);
         gViewModel->setAdvancedOptionsVisible(true);
         return scrollToEnd(window, root, "setup.scroll");
     },
     [](tavelin::test::FakeServices& fakes) { tourPhotos(fakes, kTourFolder, 48); }},
    {"main",
     "setup",
     "long-paths",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return openSetup(kLongTourFolder); },
     [](tavelin::test::FakeServices& fakes) {
         tourPhotos(fakes, kLongTourFolder, 3);
         fakes.pictures = QStringLiteral("/home/anna/Bilder/Ergebnisse/Hochzeiten/2024/Sommer/Lena-und-Jonas/"
                                         "Auswahl-fuer-das-Album-und-die-Familie/Kirche-und-Feier");
     }},
    {"main",
     "welcome",
     "menu-open",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem&) { return openFileMenu(window); }},
    {"main",
     "welcome",
     "menu-bar-keyboard",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         // The menu closed with Escape: the bar keeps the keys, its title ringed.
         if (!openFileMenu(window))
             return false;
         QTest::keyClick(&window, Qt::Key_Escape);
         return settle(window, "the menu bar's title ringed", [&window] {
             const QQuickItem* ring = findItem(window.contentItem(), QStringLiteral("menuBar.focusRing"));
             return ring && ring->isVisible();
         });
     }},
    // The run screens: confirmation, execution, completed, trash confirmation.
    {"main",
     "confirmation",
     "no-estimate",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         if (!reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep))
             return false;
         gViewModel->selectOperationMode(tavelin::SortOperationMode::safeCopy);  // drops the estimate
         return true;
     }},
    {"main",
     "confirmation",
     "checking",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         gFakes->execution->estimateGate = std::make_shared<tavelin::test::Gate>();
         return reachConfirmation(12, tavelin::SortOperationMode::moveOriginals, tavelin::PhotoDecision::keep);
     }},
    {"main",
     "confirmation",
     "sufficient",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
     }},
    {"main",
     "confirmation",
     "keyboard-on-back",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         return reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep) &&
                tabTo(window, root, "confirmation.back");
     }},
    {"main",
     "confirmation",
     "insufficient",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         gFakes->execution->nextEstimate = tavelin::test::FakeExecution::insufficientEstimate();
         return reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
     }},
    {"main",
     "confirmation",
     "result-folder-unreachable",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         if (!reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep))
             return false;
         // A session continued after the drive holding its result folder was pulled.
         tavelin::StorageEstimate refused;
         refused.message = tavelin::StoragePreflight::resultFolderUnreachableMessage(gViewModel->destinationFolder());
         gFakes->execution->nextEstimate = refused;
         gViewModel->refreshStorageEstimate();
         return waitUntil("the storage check refusing the unreachable result folder", [] {
             return !gViewModel->isCheckingStorage() && gViewModel->storageEstimate()
                 && !gViewModel->storageEstimate()->isSufficient;
         });
     }},
    {"main",
     "confirmation",
     "long-paths",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return reachConfirmation(3, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
     },
     [](tavelin::test::FakeServices& fakes) {
         fakes.pictures = QStringLiteral("/home/anna/Bilder/Archiv/2024/Hochzeiten/Sommer/Standesamt-und-Feier"
                                         "/Nachbearbeitung/Auswahl-fuer-das-Fotobuch/zweite-Runde/Export-fuer-"
                                         "Kunden/hochaufgeloest/ohne-Wasserzeichen/letzte-Version-wirklich");
     }},
    {"main",
     "confirmation",
     "sufficient-minimum",
     {1060, 720},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
     }},
    {"main",
     "confirmation",
     "insufficient-minimum-end",
     {1060, 720},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         gFakes->execution->nextEstimate = tavelin::test::FakeExecution::insufficientEstimate();
         return reachConfirmation(12, tavelin::SortOperationMode::moveOriginals, tavelin::PhotoDecision::keep) &&
                scrollToEnd(window, root, "confirmation.scroll");
     }},
    {"main",
     "execution",
     "preparing",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return holdRun(tavelin::SortOperationMode::safeCopy, 0,
                        [](tavelin::SortProgress& p) { p.phase = tavelin::SortPhase::preparing; });
     }},
    {"main",
     "execution",
     "29-percent",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return holdRun(tavelin::SortOperationMode::safeCopy, 3, [](tavelin::SortProgress& p) {
             p.completedBytes = qint64(p.completedFiles) * 116'000'000 / 3;  // 3 of 12 files: 29 %
             p.totalBytes = 400'000'000;
             p.bytesPerSecond = 48'500'000;
         });
     }},
    {"main",
     "execution",
     "last-file-written",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         // Every byte is written while the last file is still being verified: 99, not 100.
         return holdRun(tavelin::SortOperationMode::safeCopy, 11, [](tavelin::SortProgress& p) {
             p.completedBytes = 400'000'000;
             p.totalBytes = 400'000'000;
             p.bytesPerSecond = 48'500'000;
         });
     }},
    {"main",
     "execution",
     "long-file-name",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return holdRun(tavelin::SortOperationMode::moveOriginals, 5, [](tavelin::SortProgress& p) {
             p.phase = tavelin::SortPhase::verifying;
             p.currentFilename = QStringLiteral("2024-06-15_Hochzeit_Standesamt_Ringtausch_Nahaufnahme_mit_Blumen_"
                                                "und_Gegenlicht_Variante_final_bearbeitet_IMG_4005.CR3");
             p.completedBytes = 5 * 24'500'000;
             p.totalBytes = 12 * 24'500'000;
             p.bytesPerSecond = 0;
         });
     }},
    {"main",
     "execution",
     "29-percent-minimum",
     {1060, 720},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return holdRun(tavelin::SortOperationMode::safeCopy, 3, [](tavelin::SortProgress& p) {
             p.completedBytes = qint64(p.completedFiles) * 116'000'000 / 3;
             p.totalBytes = 400'000'000;
             p.bytesPerSecond = 48'500'000;
         });
     }},
    {"main",
     "completed",
     "clean",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return reachCompleted(8, {}); }},
    {"main",
     "completed",
     "notes-21",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return reachCompleted(3, [](tavelin::SortResult& r) {
             for (int i = 1; i <= 21; ++i)
                 r.errors.append(QStringLiteral("IMG_%1.JPG: Die Datei hat sich seit dem Einlesen ver\u00e4ndert.")
                                     .arg(4000 + i));
         });
     }},
    {"main",
     "completed",
     "pending",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return reachCompleted(6, [](tavelin::SortResult& r) {
             r.organizedCount -= 2;
             r.pendingCount = 2;
         });
     }},
    {"main",
     "completed",
     "notes-21-minimum-end",
     {1060, 720},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         return reachCompleted(3,
                               [](tavelin::SortResult& r) {
                                   for (int i = 1; i <= 21; ++i)
                                       r.errors.append(QStringLiteral("IMG_%1.JPG: Die Datei hat sich seit dem Einlesen "
                                                                      "ver\u00e4ndert.")
                                                           .arg(4000 + i));
                               }) &&
                scrollToEnd(window, root, "completed.scroll");
     }},
    {"main",
     "trash-confirmation",
     "ready",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) { carryTrashTransaction(fakes); }},
    {"main",
     "trash-confirmation",
     "banner",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransaction(fakes);  // the journal then shows one entry needing review
         fakes.execution->reloaded = [](const tavelin::TrashPreparation& p) {
             tavelin::TrashPreparation copy = p;
             copy.entries.last().state = tavelin::TrashTransactionState::needsReview;
             return copy;
         };
     }},
    {"main",
     "trash-confirmation",
     "copies-kept",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransaction(fakes);  // a clean-up that kept two copies, each for its own cause
         fakes.execution->reloaded = [](const tavelin::TrashPreparation& p) {
             tavelin::TrashPreparation copy = p;
             for (tavelin::TrashEntry& entry : copy.entries) {
                 const QString name = entry.sourceURL.section(QLatin1Char('/'), -1);
                 entry.stagingURL = copy.stagingRoot + QStringLiteral("/7C1D/") + name;
                 tavelin::test::giveReceipt(entry, QStringLiteral("/home/anna/.local/share/Trash/files/") + name);
                 entry.state = tavelin::TrashTransactionState::stageCleaned;
             }
             copy.entries[1].state = tavelin::TrashTransactionState::needsReview;
             copy.entries[1].message =
                 QStringLiteral("Es ist nicht belegt, dass das Original unverändert im Papierkorb liegt: Die "
                                "Papierkorb-Information „/home/anna/.local/share/Trash/info/IMG_4002.JPG.trashinfo“ "
                                "fehlt. Die Sicherheitskopie „") +
                 copy.entries[1].stagingURL + QStringLiteral("“ bleibt erhalten.");
             copy.entries[3].state = tavelin::TrashTransactionState::needsReview;
             copy.entries[3].message = QStringLiteral("Die Sicherheitskopie „") + copy.entries[3].stagingURL +
                                       QStringLiteral("“ wurde nach ihrer Prüfung verändert und bleibt, wie sie ist. "
                                                      "Das Original liegt unverändert im Papierkorb.");
             return copy;
         };
     }},
    {"main",
     "trash-confirmation",
     "interrupted",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransaction(fakes);  // a commit stopped after its first original
         fakes.execution->reloaded = [](const tavelin::TrashPreparation& p) {
             tavelin::TrashPreparation copy = p;
             copy.entries.first().state = tavelin::TrashTransactionState::trashedConfirmed;
             tavelin::test::giveReceipt(copy.entries.first(),
                                        QStringLiteral("/home/anna/.local/share/Trash/files/IMG_4001.JPG"));
             return copy;
         };
     }},
    {"main",
     "trash-confirmation",
     "cleanup-left",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransaction(fakes);  // a commit stopped after the first copy was removed
         fakes.execution->reloaded = [](const tavelin::TrashPreparation& p) {
             tavelin::TrashPreparation copy = p;
             for (qsizetype i = 0; i < copy.entries.size(); ++i) {
                 tavelin::TrashEntry& entry = copy.entries[i];
                 entry.state = i == 0 ? tavelin::TrashTransactionState::stageCleaned
                                      : tavelin::TrashTransactionState::trashedConfirmed;
                 tavelin::test::giveReceipt(entry, QStringLiteral("/home/anna/.local/share/Trash/files/")
                                                       + entry.sourceURL.section(QLatin1Char('/'), -1));
             }
             return copy;
         };
     }},
    {"main",
     "trash-confirmation",
     "journal-damaged",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransaction(fakes);
         fakes.execution->reloadError = std::make_exception_ptr(tavelin::TrashTransactionError::journalCorrupt(
             QStringLiteral("/home/anna/.local/share/Tavelin/Sessions/3F2A/trash-v1.jsonl"),
             QStringLiteral("die Prüfsummenkette lässt sich in Zeile 7 nicht bestätigen")));
     }},
    {"main",
     "completed",
     "trash-committed",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return commitTrashTransaction(); },
     carryTrashTransactionToCommit},
    {"main",
     "completed",
     "trash-copy-kept",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return commitTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransactionToCommit(fakes);  // the clean-up kept one copy whose info file went
         fakes.execution->commitError = std::make_exception_ptr(tavelin::TrashTransactionError::keptForReview(
             {{QStringLiteral("IMG_4002.JPG"),
               QStringLiteral("Es ist nicht belegt, dass das Original unverändert im Papierkorb liegt: Die "
                              "Papierkorb-Information „/home/anna/.local/share/Trash/info/IMG_4002.JPG.trashinfo“ "
                              "fehlt. Die Sicherheitskopie „/home/anna/Bilder/Tavelin \u2013 Hochzeit/Sicherheitsablage/"
                              "3F2A/7C1D/IMG_4002.JPG“ bleibt erhalten.")}}));
     }},
    {"main",
     "trash-confirmation",
     "ready-minimum",
     {1060, 720},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) { carryTrashTransaction(fakes); }},
    {"main",
     "trash-confirmation",
     "ready-minimum-end",
     {1060, 720},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         return resumeTrashTransaction() && scrollToEnd(window, root, "trash.scroll");
     },
     [](tavelin::test::FakeServices& fakes) { carryTrashTransaction(fakes); }},
    {"main",
     "completed",
     "trash-committed-minimum",
     {1060, 720},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return commitTrashTransaction(); },
     carryTrashTransactionToCommit},
    {"main",
     "trash-confirmation",
     "deferral-busy",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         // The buttons are below the fold: scrolled to the end, as a person would.
         if (!resumeTrashTransaction() || !scrollToEnd(window, root, "trash.scroll"))
             return false;
         gViewModel->setTrashCommitConfirmationAccepted(true);
         gFakes->execution->deferGate = std::make_shared<tavelin::test::Gate>();
         gViewModel->deferPreparedTrash();
         return waitUntil("the deferral under way", [] { return gViewModel->isApplying(); });
     },
     [](tavelin::test::FakeServices& fakes) { carryTrashTransaction(fakes); }},
    // Review screen
    {"main",
     "review",
     "landscape",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return startReview(reviewMotifs()); }},
    {"main",
     "review",
     "landscape-minimum",
     {1060, 720},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return startReview(reviewMotifs()); }},
    {"main",
     "review",
     "portrait",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return startReview(reviewMotifs()) && showGroup(gViewModel->effectiveReviewGroups().at(1).id);
     }},
    {"main",
     "review",
     "panorama",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return startReview({reviewItem(reviewPhoto(QStringLiteral("PANO_0001.JPG"), {2048, 512}, QColor(90, 130, 190), QColor(60, 80, 60)))});
     }},
    {"main",
     "review",
     "loading",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         // A large photo, pictured before its preview is decoded.
         gFakes->store->autoRelease = true;
         const QString big = reviewPhoto(QStringLiteral("BIG_0001.JPG"), {7000, 4600}, QColor(30, 30, 30), QColor(90, 90, 90));
         gFakes->folders->insert(QFileInfo(big).absolutePath() + QStringLiteral("/big"), {reviewItem(big)});
         gViewModel->load(QFileInfo(big).absolutePath() + QStringLiteral("/big"));
         if (!waitUntil("the scan's end", [] { return gViewModel->route() != tavelin::AppRoute::scanning; }))
             return false;
         gViewModel->selectOperationMode(tavelin::SortOperationMode::moveOriginals);
         gViewModel->startReviewing();
         return waitUntil("the review screen", [] { return gViewModel->route() == tavelin::AppRoute::reviewing; });
     }},
    {"main",
     "review",
     "no-preview",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         return startReview({reviewItem(QDir::temp().filePath(QStringLiteral("tavelin-missing/IMG_0042.CR3")), tavelin::PhotoFormatGroup::raw)});
     }},
    {"main",
     "review",
     "kept-pair",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         return startReview(reviewMotifs()) && decideByKey(window, Qt::Key_Up) &&
                showGroup(gViewModel->effectiveReviewGroups().first().id);
     }},
    {"main",
     "review",
     "feedback-keep",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem&) { return startReview(reviewMotifs()) && decideByKey(window, Qt::Key_Up); }},
    {"main",
     "review",
     "feedback-maybe",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         return startReview(reviewMotifs()) && decideByKey(window, Qt::Key_Right);
     }},
    {"main",
     "review",
     "feedback-delete",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         return startReview(reviewMotifs()) && decideByKey(window, Qt::Key_Down);
     }},
    {"main",
     "review",
     "pill-saving",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         // Held by the store: the pill stays.
         return startReview(reviewMotifs(), /*autoSave=*/false) && decideByKey(window, Qt::Key_Right, Saving::held);
     }},
    // Another computer went on in this session (a sync tool brought its files): what was decided
    // here is kept as a session of its own, and the alert says so.
    {"main",
     "review",
     "continued-elsewhere",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         if (!startReview(reviewMotifs()) || !decideByKey(window, Qt::Key_Right)
             || gFakes->store->snapshotsWritten.isEmpty())
             return false;
         tavelin::SessionContinuation other;
         other.session = gFakes->store->snapshotsWritten.last();
         other.session.updatedAt = QDateTime(QDate(2024, 6, 15), QTime(21, 40), Qt::UTC);
         other.session.lastEventSequence = 0;
         other.snapshotTheirs = true;
         gFakes->store->continuation = other;
         gFakes->store->autoRelease = false;
         if (!decideByKey(window, Qt::Key_Right, Saving::held))
             return false;
         // The refused decision is written again in the session of its own, at once.
         gFakes->store->autoRelease = true;
         gFakes->store->failNext(std::make_exception_ptr(tavelin::SessionStoreError::continuedElsewhere(
             gFakes->store->logURL(other.session.id))));
         return waitUntil("the message, the decision kept in the session of its own", [] {
             return gViewModel->alertMessage().has_value() && !gViewModel->isCommittingDecision();
         });
     }},
    {"main",
     "review",
     "dock-hover-selected",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         return startReview(reviewMotifs()) && decideByKey(window, Qt::Key_Right) &&
                showGroup(gViewModel->effectiveReviewGroups().first().id) && hover(window, root, "review.dock.delete");
     }},
    {"main",
     "review",
     "dock-tooltip",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         if (!startReview(reviewMotifs()))
             return false;
         // The pointer comes from elsewhere: where it already is, it enters nothing.
         QTest::mouseMove(&window, QPoint(2, 2));
         return hover(window, root, "review.dock.keep") &&
                settle(window, "the keep button's tooltip shown",
                       [&window] { return toolTipShown(window.contentItem()); });
     }},
    {"main",
     "review",
     "focus-after-key",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         if (!startReview(reviewMotifs()) || !settle(window))
             return false;
         QQuickItem* keep = itemNamed(root, "review.dock.keep");
         QQuickItem* screen = itemNamed(root, "route.reviewing");
         if (!keep || !screen)
             return false;
         screen->forceActiveFocus();
         for (int i = 0; i < 8 && !keep->hasActiveFocus(); ++i)
             QTest::keyClick(&window, Qt::Key_Tab);
         if (!keep->hasActiveFocus()) {
             std::fprintf(stderr, "never came: the keep button focused by the tab key\n");
             return false;
         }
         return decideByKey(window, Qt::Key_Up);  // decided by key: the ring stays on "Behalten"
     }},
    {"main",
     "review",
     "all-decided",
     {1240, 820},
     nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         if (!startReview(reviewMotifs()))
             return false;
         for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Right, Qt::Key_Down})
             if (!decideByKey(window, key))
                 return false;
         return true;
     }},
    {"main",
     "review",
     "inspector",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         if (!startReview(reviewMotifs()))
             return false;
         gViewModel->updateCurrentCategory(QStringLiteral("Hochzeit"));
         gViewModel->setInspectorVisible(true);
         return true;
     }},
    {"main",
     "review",
     "inspector-minimum",
     {1060, 720},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         if (!startReview(reviewMotifs()))
             return false;
         gViewModel->setInspectorVisible(true);
         return true;
     }},
    {"main",
     "review",
     "long-name",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         const QString name = QStringLiteral("Hochzeit_Anna_und_Markus_Standesamt_Kirche_Empfang_Gruppenbild_"
                                             "mit_allen_Gaesten_und_der_Familie_Abendlicht_Final_0001.JPG");
         return startReview({reviewItem(reviewPhoto(name, {1800, 1200}, QColor(200, 150, 120), QColor(60, 40, 60)))});
     }},
    {"main",
     "review",
     "fifty-thousand",
     {1240, 820},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         if (!startReview(reviewMotifs()))
             return false;
         // Stands in for a resumed session of 50,000 motifs decided in blocks.
         QList<tavelin::PhotoItem> photos;
         const QString first = gViewModel->photos().first().sourceURL;
         for (int i = 0; i < 50000; ++i) {
             tavelin::PhotoItem photo = reviewItem(i == 0 ? first : QStringLiteral("/tmp/tavelin-tour/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
             const int block = (i / 1700) % 5;
             if (block < 3)
                 photo.decision = tavelin::PhotoDecision(block);
             photos.append(photo);
         }
         gViewModel->replacePhotosForTesting(photos);
         return true;
     }},
    // The audit window (its window is grabbed instead of the main window).
    {"audit", "review", "mixed", {1180, 780}, nullptr, [](QQuickWindow&, QQuickItem&) { return openAudit(); }},
    {"audit", "review", "minimum", {1040, 680}, nullptr, [](QQuickWindow&, QQuickItem&) { return openAudit(); }},
    {"audit",
     "review",
     "opened-by-itself",
     {1180, 780},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return openAuditByItself(); }},
    {"audit",
     "review",
     "filtered-keep",
     {1180, 780},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         if (!openAudit())
             return false;
         auditState()->setProperty("filter", 1);
         return true;
     }},
    {"audit",
     "review",
     "filter-focus",
     {1180, 780},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         // Then Right: the segment "Behalten" chosen, with the keyboard's ring.
         if (!openAuditAtTheFilter())
             return false;
         QTest::keyClick(auditWindow(), Qt::Key_Right);
         return auditState()->property("filter").toInt() == 1;
     }},
    {"audit",
     "review",
     "keyboard-row",
     {1180, 780},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         // Then into the list, down four rows (scrolled into view) and right to "Vielleicht": the
         // row's button with the keyboard's ring.
         if (!openAuditAtTheFilter())
             return false;
         QTest::keyClick(auditWindow(), Qt::Key_Tab);
         for (int i = 0; i < 4; ++i)
             QTest::keyClick(auditWindow(), Qt::Key_Down);
         QTest::keyClick(auditWindow(), Qt::Key_Right);
         QTest::keyClick(auditWindow(), Qt::Key_Right);
         QQuickItem* focused = auditWindow()->activeFocusItem();
         return focused && focused->objectName() == QLatin1String("audit.decision.maybe");
     }},
    {"audit",
     "review",
     "empty-search",
     {1180, 780},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         if (!openAudit())
             return false;
         auditState()->setProperty("searchText", QStringLiteral("Strand"));
         return true;
     }},
    {"audit",
     "review",
     "saving",
     {1180, 780},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         if (!openAudit())
             return false;
         auditState()->setProperty("filter", 1);
         gViewModel->reclassify(tavelin::PhotoDecision::maybe, gViewModel->reviewGroups()[2].id);
         return waitUntil("the change held by the store", [] { return gViewModel->isCommittingDecision(); });
     }},
    {"audit",
     "review",
     "failed-thumbnail",
     {1180, 780},
     nullptr,
     [](QQuickWindow&, QQuickItem&) { return openAudit(true); }},
    {"audit",
     "review",
     "alert",
     {1180, 780},
     nullptr,
     [](QQuickWindow&, QQuickItem&) {
         if (!openAudit())
             return false;
         gViewModel->reclassify(tavelin::PhotoDecision::del, gViewModel->reviewGroups()[0].id);
         gFakes->store->failNext();
         return waitUntil("the message of the failed save", [] { return gViewModel->alertMessage().has_value(); });
     }},
};

// What is done with a state once it is reached and at rest: its picture written, or its windows
// walked for controls without the press rule. `shown` is the window the state is about (the main
// window, the audit window or the scene's), null when the state was not reached.
using Look = std::function<bool(const State& state, bool dark, QQuickWindow* shown)>;

// The route each screen of the table is shown on: a state that did not reach its screen pictures
// (or walks) another one, and fails instead.
const char* routeOf(const char* screen)
{
    static const std::pair<const char*, const char*> routes[] = {
        {"welcome", "welcome"},         {"scanning", "scanning"},   {"setup", "setup"},
        {"review", "reviewing"},        {"confirmation", "confirmation"}, {"execution", "executing"},
        {"trash-confirmation", "trashConfirmation"}, {"completed", "completed"}};
    for (const auto& [name, route] : routes)
        if (qstrcmp(name, screen) == 0)
            return route;
    return nullptr;
}

[[nodiscard]] bool onItsScreen(const State& state, QQuickWindow& window)
{
    const char* route = routeOf(state.screen);
    if (!route) {
        std::fprintf(stderr, "never came: a route for the screen %s\n", state.screen);
        return false;
    }
    const QString expected = QString::fromLatin1(route);
    const QString itemName = QStringLiteral("route.") + expected;
    const QByteArray what = "the screen " + itemName.toLatin1();
    return waitUntil(what.constData(), [&] {
        const QQuickItem* screen = findItem(window.contentItem(), itemName);
        return gShell->controller().routeName() == expected && screen && screen->isVisible();
    });
}

// A main-window state: the application shell on fake services (nothing is read or saved), the
// content area at the state's size below the menu bar.
bool captureMainWindow(const State& state, bool dark, const Look& look)
{
    tavelin::Appearance::instance()->setDarkOverride(dark);
    tavelin::test::FakeServices fakes;
    if (state.prepare)
        state.prepare(fakes);
    gFakes = &fakes;
    auto shell = tavelin::ApplicationShell::start({fakes.services(), /*quitOnSignals=*/false, /*show=*/false});
    if (!shell)
        return look(state, dark, nullptr);
    QQuickWindow& window = *shell->mainWindow();
    window.setMinimumSize({1, 1});
    window.resize(state.size.width(), state.size.height() + window.property("menuHeight").toInt());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return look(state, dark, nullptr);
    gViewModel = &shell->viewModel();
    gFakes = &fakes;
    gShell = shell.get();
    bool ready = (!state.drive || state.drive(window, *window.contentItem())) && onItsScreen(state, window);
    QQuickWindow* shown = &window;
    if (ready && QLatin1String(state.window) == QLatin1String("audit")) {
        shown = auditWindow();
        if (shown)
            shown->resize(state.size);
        ready = shown != nullptr;
    }
    ready = ready && settle(*shown);
    const bool done = look(state, dark, ready ? shown : nullptr);
    if (shown && shown != &window)
        shown->close();
    if (fakes.scanGate)
        fakes.scanGate->open();  // a scan held for its picture may end now
    // Let held work end before the fakes go.
    for (const auto& gate : {fakes.execution->runGate, fakes.execution->deferGate, fakes.execution->estimateGate})
        if (gate)
            gate->open();
    gFakes->store->releaseAll();
    fakes.settle();
    gViewModel = nullptr;
    gFakes = nullptr;
    gShell = nullptr;
    window.hide();
    return done;
}

QVariantMap initialProperties()
{
    QStringList symbols;
    for (const auto& entry : tavelin::SymbolImages::table())
        symbols.append(QString::fromLatin1(entry.symbol));
    return {{QStringLiteral("symbols"), symbols}};
}

QString stateName(const State& state)
{
    return QStringLiteral("%1-%2-%3").arg(QLatin1String(state.window), QLatin1String(state.screen),
                                          QLatin1String(state.state));
}

QString fileName(const State& state, bool dark, const QString& outDir, bool ratio2)
{
    return QStringLiteral("%1/%2-%3%4.png")
        .arg(outDir, stateName(state), dark ? QStringLiteral("dark") : QStringLiteral("light"),
             ratio2 ? QStringLiteral("@2x") : QString());
}

bool capture(const State& state, bool dark, const Look& look)
{
    if (!state.qmlFile)
        return captureMainWindow(state, dark, look);
    tavelin::Appearance::instance()->setDarkOverride(dark);
    QQmlEngine engine;
    tavelin::UiSetup::prepareEngine(engine);
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(TAVELIN_SOURCE_DIR "/tests/tools/tour/") +
                                                         QLatin1String(state.qmlFile)));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(initialProperties()));
    auto* root = qobject_cast<QQuickItem*>(object.get());
    if (!root) {
        std::fprintf(stderr, "%s: %s\n", state.qmlFile, qPrintable(component.errorString()));
        return look(state, dark, nullptr);
    }
    QQuickWindow window;
    window.setTitle(QStringLiteral("Tavelin"));
    window.resize(state.size);
    root->setParentItem(window.contentItem());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return look(state, dark, nullptr);
    const bool ready = (!state.drive || state.drive(window, *root)) && settle(window);
    const bool done = look(state, dark, ready ? &window : nullptr);
    // Items first, then one more frame, so the scene graph frees their textures.
    QTest::mouseRelease(&window, Qt::LeftButton);
    object.reset();
    window.grabWindow();
    return done;
}

// Writes the state's picture into `outDir`.
Look picture(const QString& outDir)
{
    return [outDir](const State& state, bool dark, QQuickWindow* shown) {
        const bool ratio2 = (shown ? shown->devicePixelRatio() : qApp->devicePixelRatio()) > 1.5;
        const QString name = fileName(state, dark, outDir, ratio2);
        const bool saved = shown && shown->grabWindow().save(name);
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(name));
        return saved;
    };
}

// Walks every shown window of the state and names each item that acts without the press rule.
bool walk(const State& state, bool, QQuickWindow* shown)
{
    const QByteArray name = stateName(state).toLocal8Bit();
    if (!shown) {
        std::printf("FAILED %s: not reached\n", name.constData());
        return false;
    }
    tavelin::test::ControlWalk found;
    found.walkShownWindows();
    for (const QString& unruled : std::as_const(found.unruled))
        std::printf("UNRULED %s: %s\n", name.constData(), qPrintable(unruled));
    if (found.acting == 0)
        std::printf("FAILED %s: no control found, the walk looked nowhere\n", name.constData());
    else
        std::printf("walked %s: %d controls\n", name.constData(), found.acting);
    return found.acting > 0 && found.unruled.isEmpty();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool walking = arguments.removeAll(QStringLiteral("--walk")) > 0;
    // --shard i/n: the states whose place in the table is i modulo n, so that n runs side by side
    // take every state between them, whatever the table holds.
    int shard = 0;
    int shards = 1;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--shard")); at >= 0 && at + 1 < arguments.size()) {
        const QStringList share = arguments.takeAt(at + 1).split(QLatin1Char('/'));
        arguments.removeAt(at);
        shard = share.value(0).toInt();
        shards = share.value(1).toInt();
    }
    if ((arguments.isEmpty() && !walking) || shards < 1 || shard < 0 || shard >= shards) {
        std::fprintf(stderr, "usage: screenshot_tour <out dir> [state filter]\n"
                             "       screenshot_tour --walk [--shard <i>/<n>] [state filter]\n");
        return 2;
    }
    const QString outDir = walking ? QString() : arguments.takeFirst();
    const QString filter = arguments.value(0);
    if (!walking)
        QDir().mkpath(outDir);
    tavelin::UiSetup::loadBundledFonts();
    // Still pictures: every entrance is shown at its end.
    tavelin::Motion::instance()->setReduceMotionOverride(true);
    // Before the first window, so that the scene graph's own driver does not take the animations
    // (Qt notes once that "animation driver already installed" when the render loop tries).
    tavelin::test::SteppedAnimationDriver clock;
    clock.install();
    gClock = &clock;
    const Look look = walking ? Look(walk) : picture(outDir);
    bool ok = true;
    for (std::size_t place = 0; place < std::size(kStates); ++place) {
        const State& state = kStates[place];
        if (int(place % std::size_t(shards)) != shard)
            continue;
        if (!filter.isEmpty() && !QString::fromLatin1(state.state).contains(filter))
            continue;
        // The appearance changes colours, never which controls a state builds: one walk is enough.
        for (const bool dark : {false, true})
            if (!walking || !dark)
                ok = capture(state, dark, look) && ok;
    }
    return ok ? 0 : 1;
}
