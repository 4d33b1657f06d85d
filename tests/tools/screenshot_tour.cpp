// The screenshot tour: every named state of the interface, light and dark, written with
// grabWindow() to <out dir>/<window>-<screen>-<state>-<light|dark>[@2x].png for people to look at
// (never compared pixel by pixel). Run by `make screenshots` under its own Xvfb, once per device
// pixel ratio (QT_SCALE_FACTOR). Usage: screenshot_tour <out dir> [state name filter]
//
// To add a state, add a row to kStates: its window, screen and state names, the window size, the
// QML that builds it (a file below tests/tools/tour/ or inline text) and, where the state needs
// it, a step that drives it after the window is shown (press a button, wait for an animation).
// Every step waits on the state itself (a route reached, a preview on the stage, a popup open, a
// spring at rest, a frame drawn), never on time; a condition that does not come within its
// generous bound is named on stderr and the state's picture counts as failed.
#include "support/TestSupport.h"
#include "support/controller/ControllerFakes.h"
#include "ui/ApplicationShell.h"
#include "ui/AuditThumbnailLoader.h"
#include "ui/AuditWindowServices.h"
#include "ui/MainWindowController.h"
#include "ui/Appearance.h"
#include "ui/Motion.h"
#include "ui/SymbolImages.h"
#include "ui/UiSetup.h"

#include <QApplication>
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

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(TavelinPlugin)

namespace {

struct State {
    const char* window;  // "main" states with no qmlFile show the real main window
    const char* screen;
    const char* state;
    QSize size;
    const char* qmlFile;  // below tests/tools/tour/; null: the real main window on fake services
    std::function<void(QQuickWindow&, QQuickItem& root)> drive;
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

// Set when a state's condition never came: its picture then counts as failed.
bool gMissed = false;

// Waits for `condition` while events are processed; the bound only ends a hang. A condition that
// never comes is named and fails the state.
void awaitState(const char* what, const std::function<bool()>& condition, int milliseconds = 60000)
{
    if (tavelin::test::waitFor(condition, milliseconds))
        return;
    std::fprintf(stderr, "never came: %s\n", what);
    gMissed = true;
}

// The window has drawn everything that changed so far: a frame requested now has been swapped.
void awaitFrame(QQuickWindow& window)
{
    int swapped = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&swapped] { ++swapped; });
    window.update();
    awaitState("a frame of the window drawn and swapped", [&swapped] { return swapped > 0; });
    QObject::disconnect(counting);
}

// Holds a button down until its press spring has settled.
void pressAndSettle(QQuickWindow& window, QQuickItem& root, const char* name)
{
    QQuickItem* button = findItem(&root, QString::fromLatin1(name));
    if (!button)
        return;
    QQuickItem* label = findItem(button, QStringLiteral("pressable.label"));
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mousePress(&window, Qt::LeftButton, {}, centre.toPoint());
    awaitState("the pressed button's label shrunk and faded to rest", [label] {
        // The spring stops within its epsilon of the target (0.002).
        return label && std::abs(label->scale() - 0.965) < 0.003 && std::abs(label->opacity() - 0.92) < 0.003;
    });
}

// The view model of the main-window states, set by capture() before the state's step runs.
tavelin::TavelinViewModel* gViewModel = nullptr;
// Its fakes, for the steps that script a run.
tavelin::test::FakeServices* gFakes = nullptr;
// The shell of the main-window states: their window, and the audit window's.
tavelin::ApplicationShell* gShell = nullptr;

// The popup named `name` in `window` (the main window by default) has opened: its entrance ended.
bool popupOpened(const char* name, QQuickWindow* window = nullptr)
{
    if (!window)
        window = gShell->mainWindow();
    QObject* popup = window ? window->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
    return popup && popup->property("opened").toBool();
}

void awaitResumeOffer()
{
    awaitState("the offer to resume the saved session", [] { return gViewModel->showResumeChoice(); });
}

// A run that reports its progress and then waits at its gate.
void awaitHeldRun()
{
    awaitState("the run held at its gate with its progress shown", [] {
        return gViewModel->route() == tavelin::AppRoute::executing && gFakes->execution->runGate->isWaiting() &&
               gViewModel->sortProgress().has_value();
    });
}

void awaitInspector()
{
    awaitState("the inspector fully open", [] {
        QQuickItem* screen = findItem(gShell->mainWindow()->contentItem(), QStringLiteral("route.reviewing"));
        return screen && screen->property("inspectorProgress").toDouble() == 1.0;
    });
}

// The run screens: a folder of `count` JPEGs decided `decision` in `mode`, up to the confirmation
// screen; its estimate answers unless the state holds it.
void reachConfirmation(int count, tavelin::SortOperationMode mode, tavelin::PhotoDecision decision)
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
    awaitState("the setup screen", [] { return gViewModel->route() == AppRoute::setup; });
    gViewModel->selectOperationMode(mode);
    gViewModel->startReviewing();
    for (qsizetype i = 0; i < gViewModel->effectiveReviewGroups().size(); ++i) {
        test::openGate(*gViewModel);
        gViewModel->classify(decision);
        awaitState("the decision saved", [] { return !gViewModel->isCommittingDecision(); });
    }
    gViewModel->beginCompletionFlow();
    awaitState("the confirmation screen", [] { return gViewModel->route() == AppRoute::confirmation; });
    if (gFakes->execution->estimateGate)
        awaitState("the estimate held at its gate", [] { return gFakes->execution->estimateGate->isWaiting(); });
    else
        awaitState("the storage estimate", [] { return gViewModel->storageEstimate().has_value(); });
}

// A run on the confirmation screen's button that ends on the completed screen.
void reachCompleted(int count, std::function<void(tavelin::SortResult&)> edit)
{
    reachConfirmation(count, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
    awaitState("the run allowed to start", [] { return gViewModel->canExecute(); });
    gFakes->execution->editResult = std::move(edit);
    gViewModel->applySort();
    awaitState("the completed screen after the run", [] {
        return gViewModel->route() == tavelin::AppRoute::completed && !gViewModel->isApplying();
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

void resumeTrashTransaction()
{
    awaitState("the offer to resume", [] { return gViewModel->showResumeChoice(); });
    gViewModel->resumeSavedSession();
    awaitState("the trash confirmation with its journal read again", [] {
        return gViewModel->route() == tavelin::AppRoute::trashConfirmation && gFakes->execution->reloads > 0 &&
               !gViewModel->isApplying();
    });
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

void openSetup(const QString& folder)
{
    gViewModel->load(folder);
    awaitState("the setup screen", [] { return gViewModel->route() == tavelin::AppRoute::setup; });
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

// The current motif's preview is decoded and on the stage, or the stage says it has none.
void awaitPreview(const char* what)
{
    awaitState(what, [] {
        QQuickItem* root = gShell->mainWindow()->contentItem();
        QQuickItem* image = findItem(root, QStringLiteral("review.stage.image"));
        QQuickItem* failure = findItem(root, QStringLiteral("review.stage.failure"));
        const bool pictured = image && image->isVisible() && !image->property("imageSize").toSize().isEmpty() &&
                              gViewModel->previewCandidates().contains(image->property("sourcePath").toString());
        return !gViewModel->isCommittingDecision() &&
               ((pictured && gViewModel->isPreviewReady()) || (failure && failure->isVisible()));
    });
}

// Starts a review of `photos` (pairs by name) and waits for the first preview.
void startReview(const QList<tavelin::PhotoItem>& photos, bool autoSave = true)
{
    gFakes->store->autoRelease = autoSave;
    const QString folder = QFileInfo(photos.first().sourceURL).absolutePath();
    gFakes->folders->insert(folder, photos);
    gViewModel->load(folder);
    awaitState("the end of the scan", [] { return gViewModel->route() != tavelin::AppRoute::scanning; });
    gViewModel->chooseFormatReview(tavelin::FormatReviewChoice::both);
    gViewModel->selectOperationMode(tavelin::SortOperationMode::safeCopy);
    gViewModel->startReviewing();
    awaitPreview("the first preview on the stage");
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

// A decision by key; its feedback is on the screen (it leaves only when the view model's
// scheduler, held by the fakes, says so).
void pressKey(QQuickWindow& window, Qt::Key key)
{
    QTest::keyClick(&window, key);
    awaitState("the decision's feedback", [] { return gViewModel->decisionFeedback().has_value(); });
}

// A decision by key, saved, and the next motif's preview on the stage.
void decideByKey(QQuickWindow& window, Qt::Key key)
{
    pressKey(window, key);
    awaitPreview("the next motif's preview after a decision");
}

void hover(QQuickWindow& window, QQuickItem& root, const char* name)
{
    QQuickItem* item = findItem(&root, QString::fromLatin1(name));
    if (!item)
        return;
    QTest::mouseMove(&window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    awaitState("the hovered button at full hover", [item] {
        return std::abs(item->property("hoverProgress").toDouble() - 1) < 0.003;
    });
}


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

QQuickWindow* auditWindow()
{
    return qobject_cast<QQuickWindow*>(gShell->mainWindow()->property("auditWindow").value<QObject*>());
}

QObject* auditState()
{
    QQuickWindow* window = auditWindow();
    return window ? window->property("auditState").value<QObject*>() : nullptr;
}

// How many audit pictures below `root` are visible, and how many of those are still loading.
void countThumbnails(QQuickItem* root, int& shown, int& loading)
{
    if (!root)
        return;
    if (root->objectName() == QLatin1String("audit.thumbnail") && root->isVisible()) {
        ++shown;
        loading += root->property("status").toInt() == int(tavelin::AuditThumbnailLoader::Status::Loading);
    }
    for (QQuickItem* child : root->childItems())
        countThumbnails(child, shown, loading);
}

// The audit window is shown, and every picture in its list is loaded (or failed to).
void awaitAuditPictures(const char* what)
{
    awaitState(what, [] {
        QQuickWindow* window = auditWindow();
        if (!window || !window->isExposed())
            return false;
        int shown = 0, loading = 0;
        countThumbnails(window->contentItem(), shown, loading);
        return shown > 0 && loading == 0;
    });
}

// Forty decided motifs (ten pairs among them) in review, and the audit window open.
void openAudit(bool withBroken = false)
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
    awaitState("the review's first save", [] { return gViewModel->lastSavedAt().has_value(); });
    gViewModel->replacePhotosForTesting(photos);
    gFakes->store->autoRelease = false;
    gViewModel->requestReviewAudit();
    awaitAuditPictures("the audit window open with its visible pictures loaded");
}


const State kStates[] = {
    {"main", "design", "gallery", {1240, 1060}, "DesignSystemGallery.qml",
     [](QQuickWindow& window, QQuickItem& root) { pressAndSettle(window, root, "gallery.pressed"); }},
    {"main", "welcome", "placeholder", {1240, 820}, nullptr, {}},
    {"main", "welcome", "placeholder-minimum", {1060, 720}, nullptr, {}},
    {"main", "welcome", "alert", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         gViewModel->saveSessionDocument();  // without a session: its message
         awaitState("the alert open", [] { return popupOpened("alert"); });
     }},
    // Start and setup screens.
    {"main", "welcome", "fresh", {1240, 820}, nullptr, {}},
    {"main", "welcome", "fresh-wide", {1600, 1000}, nullptr, {}},
    {"main", "welcome", "resume", {1240, 820}, nullptr, [](QQuickWindow&, QQuickItem&) { awaitResumeOffer(); },
     offerSession},
    {"main", "welcome", "resume-wide", {1600, 1000}, nullptr, [](QQuickWindow&, QQuickItem&) { awaitResumeOffer(); },
     offerSession},
    {"main", "welcome", "resume-minimum", {1060, 720}, nullptr, [](QQuickWindow&, QQuickItem&) { awaitResumeOffer(); },
     offerSession},
    {"main", "scanning", "long-name", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         gViewModel->load(kLongTourFolder);
         awaitState("the scanning screen with the scan held", [] {
             return gViewModel->route() == tavelin::AppRoute::scanning && gFakes->scanGate->isWaiting();
         });
     },
     [](tavelin::test::FakeServices& fakes) {
         fakes.scanGate = std::make_shared<tavelin::test::Gate>();
         tourPhotos(fakes, kLongTourFolder, 2);
     }},
    {"main", "setup", "nothing-chosen", {1240, 820}, nullptr, [](QQuickWindow&, QQuickItem&) { openSetup(kTourFolder); },
     [](tavelin::test::FakeServices& fakes) { tourPhotos(fakes, kTourFolder, 1234); }},
    {"main", "setup", "mode-advanced", {1240, 1200}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         openSetup(kTourFolder);
         gViewModel->selectOperationMode(tavelin::SortOperationMode::safeCopy);
         gViewModel->setAdvancedOptionsVisible(true);
         awaitState("the advanced options shown", [] {
             QQuickItem* card = findItem(gShell->mainWindow()->contentItem(), QStringLiteral("setup.advancedCard"));
             return card && card->isVisible();
         });
     },
     [](tavelin::test::FakeServices& fakes) { tourPhotos(fakes, kTourFolder, 48); }},
    {"main", "setup", "long-paths", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) { openSetup(kLongTourFolder); },
     [](tavelin::test::FakeServices& fakes) {
         tourPhotos(fakes, kLongTourFolder, 3);
         fakes.pictures = QStringLiteral("/home/anna/Bilder/Ergebnisse/Hochzeiten/2024/Sommer/Lena-und-Jonas/"
                                         "Auswahl-fuer-das-Album-und-die-Familie/Kirche-und-Feier");
     }},
    {"main", "welcome", "menu-open", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         // Without a window manager the window is not active by itself, and Alt+D needs an active one.
         window.requestActivate();
         if (!QTest::qWaitForWindowActive(&window))
             std::fprintf(stderr, "never came: the tour's window active\n");
         QTest::keyClick(&window, Qt::Key_D, Qt::AltModifier);
         awaitState("the file menu open", [] { return popupOpened("menu.file"); });
     }},
    // The run screens: confirmation, execution, completed, trash confirmation.
    {"main", "confirmation", "no-estimate", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
         gViewModel->selectOperationMode(tavelin::SortOperationMode::safeCopy);  // drops the estimate
     }},
    {"main", "confirmation", "checking", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         gFakes->execution->estimateGate = std::make_shared<tavelin::test::Gate>();
         reachConfirmation(12, tavelin::SortOperationMode::moveOriginals, tavelin::PhotoDecision::keep);
     }},
    {"main", "confirmation", "sufficient", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
     }},
    {"main", "confirmation", "insufficient", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         gFakes->execution->nextEstimate = tavelin::test::FakeExecution::insufficientEstimate();
         reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
     }},
    {"main", "confirmation", "long-paths", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(3, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
     },
     [](tavelin::test::FakeServices& fakes) {
         fakes.pictures = QStringLiteral("/home/anna/Bilder/Archiv/2024/Hochzeiten/Sommer/Standesamt-und-Feier"
                                         "/Nachbearbeitung/Auswahl-fuer-das-Fotobuch/zweite-Runde/Export-fuer-"
                                         "Kunden/hochaufgeloest/ohne-Wasserzeichen/letzte-Version-wirklich");
     }},
    {"main", "execution", "preparing", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
         awaitState("the run allowed to start", [] { return gViewModel->canExecute(); });
         gFakes->execution->runGate = std::make_shared<tavelin::test::Gate>();
         gFakes->execution->holdAfterRecords = 0;
         gFakes->execution->editProgress = [](tavelin::SortProgress& p) { p.phase = tavelin::SortPhase::preparing; };
         gViewModel->applySort();
         awaitHeldRun();
     }},
    {"main", "execution", "29-percent", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
         awaitState("the run allowed to start", [] { return gViewModel->canExecute(); });
         gFakes->execution->runGate = std::make_shared<tavelin::test::Gate>();
         gFakes->execution->holdAfterRecords = 3;
         gFakes->execution->editProgress = [](tavelin::SortProgress& p) {
             p.completedBytes = qint64(p.completedFiles) * 116'000'000 / 3;  // 3 of 12 files: 29 %
             p.totalBytes = 400'000'000;
             p.bytesPerSecond = 48'500'000;
         };
         gViewModel->applySort();
         awaitHeldRun();
     }},
    {"main", "execution", "long-file-name", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(12, tavelin::SortOperationMode::moveOriginals, tavelin::PhotoDecision::keep);
         awaitState("the run allowed to start", [] { return gViewModel->canExecute(); });
         gFakes->execution->runGate = std::make_shared<tavelin::test::Gate>();
         gFakes->execution->holdAfterRecords = 5;
         gFakes->execution->editProgress = [](tavelin::SortProgress& p) {
             p.phase = tavelin::SortPhase::verifying;
             p.currentFilename = QStringLiteral("2024-06-15_Hochzeit_Standesamt_Ringtausch_Nahaufnahme_mit_Blumen_"
                                                "und_Gegenlicht_Variante_final_bearbeitet_IMG_4005.CR3");
             p.completedBytes = 5 * 24'500'000;
             p.totalBytes = 12 * 24'500'000;
             p.bytesPerSecond = 0;
         };
         gViewModel->applySort();
         awaitHeldRun();
     }},
    {"main", "completed", "clean", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) { reachCompleted(8, {}); }},
    {"main", "completed", "notes-21", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachCompleted(3, [](tavelin::SortResult& r) {
             for (int i = 1; i <= 21; ++i)
                 r.errors.append(QStringLiteral("IMG_%1.JPG: Die Datei hat sich seit dem Einlesen ver\u00e4ndert.")
                                     .arg(4000 + i));
         });
     }},
    {"main", "completed", "pending", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachCompleted(6, [](tavelin::SortResult& r) {
             r.organizedCount -= 2;
             r.pendingCount = 2;
         });
     }},
    {"main", "trash-confirmation", "ready", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) { resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) { carryTrashTransaction(fakes); }},
    {"main", "trash-confirmation", "banner", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) { resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransaction(fakes);  // the journal then shows one entry needing review
         fakes.execution->reloaded = [](const tavelin::TrashPreparation& p) {
             tavelin::TrashPreparation copy = p;
             copy.entries.last().state = tavelin::TrashTransactionState::needsReview;
             return copy;
         };
     }},
    {"main", "trash-confirmation", "interrupted", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) { resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransaction(fakes);  // a commit stopped after its first original
         fakes.execution->reloaded = [](const tavelin::TrashPreparation& p) {
             tavelin::TrashPreparation copy = p;
             copy.entries.first().state = tavelin::TrashTransactionState::trashedConfirmed;
             copy.entries.first().receipt = tavelin::TrashReceipt{copy.entries.first().sourceURL,
                                                                  QStringLiteral("/home/anna/.local/share/Trash/files/IMG_4001.JPG"),
                                                                  0, {}};
             return copy;
         };
     }},
    {"main", "trash-confirmation", "journal-damaged", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) { resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransaction(fakes);
         fakes.execution->reloadError = std::make_exception_ptr(tavelin::TrashTransactionError::journalCorrupt(
             QStringLiteral("/home/anna/.local/share/Tavelin/Sessions/3F2A/trash-v1.jsonl"),
             QStringLiteral("die Prüfsummenkette lässt sich in Zeile 7 nicht bestätigen")));
     }},
    {"main", "completed", "trash-committed", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         resumeTrashTransaction();
         gViewModel->setTrashCommitConfirmationAccepted(true);
         awaitState("the trash commit allowed", [] { return gViewModel->canCommitTrash(); });
         gViewModel->commitPreparedTrash();
         awaitState("the completed screen after the trash commit", [] {
             return gViewModel->route() == tavelin::AppRoute::completed && !gViewModel->isApplying();
         });
     },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransaction(fakes);
         tavelin::SortSession s = *fakes.store->latestIncomplete;
         s.operationMode = tavelin::SortOperationMode::organizeAndTrash;
         fakes.store->latestIncomplete = s;
     }},
    {"main", "trash-confirmation", "deferral-busy", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem& root) {
         resumeTrashTransaction();
         // The buttons are below the fold: scrolled to the end, as a person would.
         if (QQuickItem* scroll = findItem(&root, QStringLiteral("trash.scroll")))
             scroll->setProperty("contentY", scroll->property("contentHeight").toReal() - scroll->height());
         gViewModel->setTrashCommitConfirmationAccepted(true);
         gFakes->execution->deferGate = std::make_shared<tavelin::test::Gate>();
         gViewModel->deferPreparedTrash();
         awaitState("the deferral held at its gate", [] {
             return gFakes->execution->deferGate->isWaiting() && gViewModel->isApplying();
         });
     },
     [](tavelin::test::FakeServices& fakes) { carryTrashTransaction(fakes); }},
    // Review screen
    {"main", "review", "landscape", {1240, 820}, nullptr, [](QQuickWindow&, QQuickItem&) { startReview(reviewMotifs()); }},
    {"main", "review", "landscape-minimum", {1060, 720}, nullptr, [](QQuickWindow&, QQuickItem&) { startReview(reviewMotifs()); }},
    {"main", "review", "portrait", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         startReview(reviewMotifs());
         gViewModel->showGroupInMainReview(gViewModel->effectiveReviewGroups().at(1).id);
         awaitPreview("the second motif's preview on the stage");
     }},
    {"main", "review", "panorama", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         startReview({reviewItem(reviewPhoto(QStringLiteral("PANO_0001.JPG"), {2048, 512}, QColor(90, 130, 190), QColor(60, 80, 60)))});
     }},
    {"main", "review", "loading", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         // A large photo, pictured before its preview is decoded.
         gFakes->store->autoRelease = true;
         const QString big = reviewPhoto(QStringLiteral("BIG_0001.JPG"), {7000, 4600}, QColor(30, 30, 30), QColor(90, 90, 90));
         gFakes->folders->insert(QFileInfo(big).absolutePath() + QStringLiteral("/big"), {reviewItem(big)});
         gViewModel->load(QFileInfo(big).absolutePath() + QStringLiteral("/big"));
         awaitState("the end of the scan", [] { return gViewModel->route() != tavelin::AppRoute::scanning; });
         gViewModel->selectOperationMode(tavelin::SortOperationMode::moveOriginals);
         gViewModel->startReviewing();
         // Pictured while its preview is decoded, however long that takes: only the screen is waited for.
         awaitState("the review screen", [] {
             return findItem(gShell->mainWindow()->contentItem(), QStringLiteral("route.reviewing"));
         });
     }},
    {"main", "review", "no-preview", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         startReview({reviewItem(QDir::temp().filePath(QStringLiteral("tavelin-missing/IMG_0042.CR3")), tavelin::PhotoFormatGroup::raw)});
     }},
    {"main", "review", "kept-pair", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         startReview(reviewMotifs());
         decideByKey(window, Qt::Key_Up);
         gViewModel->showGroupInMainReview(gViewModel->effectiveReviewGroups().first().id);
         awaitPreview("the kept pair's preview on the stage");
     }},
    {"main", "review", "feedback-keep", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem&) { startReview(reviewMotifs()); pressKey(window, Qt::Key_Up); }},
    {"main", "review", "feedback-maybe", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem&) { startReview(reviewMotifs()); pressKey(window, Qt::Key_Right); }},
    {"main", "review", "feedback-delete", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem&) { startReview(reviewMotifs()); pressKey(window, Qt::Key_Down); }},
    {"main", "review", "pill-saving", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         startReview(reviewMotifs(), /*autoSave=*/false);
         QTest::keyClick(&window, Qt::Key_Right);  // held by the store: the pill stays
         awaitState("the saving pill shown", [] {
             QQuickItem* pill = findItem(gShell->mainWindow()->contentItem(), QStringLiteral("review.pill.text"));
             return gViewModel->isCommittingDecision() && pill && pill->isVisible() && pill->opacity() > 0;
         });
     }},
    {"main", "review", "dock-hover-selected", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         startReview(reviewMotifs());
         decideByKey(window, Qt::Key_Right);
         gViewModel->showGroupInMainReview(gViewModel->effectiveReviewGroups().first().id);
         awaitPreview("the first motif's preview on the stage again");
         hover(window, root, "review.dock.delete");
     }},
    {"main", "review", "all-decided", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         startReview(reviewMotifs());
         for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Right, Qt::Key_Down}) {
             QTest::keyClick(&window, key);
             awaitState("the decision saved", [] { return !gViewModel->isCommittingDecision(); });
         }
         awaitState("every motif decided, the audit offered", [] {
             QQuickItem* audit = findItem(gShell->mainWindow()->contentItem(), QStringLiteral("review.audit"));
             return audit && audit->isVisible() && !gViewModel->isCommittingDecision();
         });
     }},
    {"main", "review", "inspector", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         startReview(reviewMotifs());
         gViewModel->updateCurrentCategory(QStringLiteral("Hochzeit"));
         gViewModel->setInspectorVisible(true);
         awaitInspector();
     }},
    {"main", "review", "inspector-minimum", {1060, 720}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         startReview(reviewMotifs());
         gViewModel->setInspectorVisible(true);
         awaitInspector();
     }},
    {"main", "review", "long-name", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         const QString name = QStringLiteral("Hochzeit_Anna_und_Markus_Standesamt_Kirche_Empfang_Gruppenbild_"
                                             "mit_allen_Gaesten_und_der_Familie_Abendlicht_Final_0001.JPG");
         startReview({reviewItem(reviewPhoto(name, {1800, 1200}, QColor(200, 150, 120), QColor(60, 40, 60)))});
     }},
    {"main", "review", "fifty-thousand", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         startReview(reviewMotifs());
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
         awaitState("the fifty thousand motifs on the screen", [] {
             return gViewModel->photos().size() == 50000 && gViewModel->isPreviewReady();
         });
     }},
    // The audit window (its window is grabbed instead of the main window).
    {"audit", "review", "mixed", {1180, 780}, nullptr, [](QQuickWindow&, QQuickItem&) { openAudit(); }},
    {"audit", "review", "minimum", {1040, 680}, nullptr, [](QQuickWindow&, QQuickItem&) { openAudit(); }},
    {"audit", "review", "filtered-keep", {1180, 780}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         openAudit();
         auditState()->setProperty("filter", 1);
         awaitAuditPictures("the kept motifs' pictures loaded");
     }},
    {"audit", "review", "empty-search", {1180, 780}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         openAudit();
         auditState()->setProperty("searchText", QStringLiteral("Strand"));
         awaitState("the empty search result", [] {
             QQuickItem* empty = findItem(auditWindow()->contentItem(), QStringLiteral("audit.empty"));
             return auditState()->property("visibleCount").toInt() == 0 && empty && empty->isVisible();
         });
     }},
    {"audit", "review", "saving", {1180, 780}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         openAudit();
         auditState()->setProperty("filter", 1);
         awaitAuditPictures("the kept motifs' pictures loaded");
         gViewModel->reclassify(tavelin::PhotoDecision::maybe, gViewModel->reviewGroups()[2].id);
         awaitState("the audit saving the change", [] { return auditState()->property("isSaving").toBool(); });
     }},
    {"audit", "review", "failed-thumbnail", {1180, 780}, nullptr, [](QQuickWindow&, QQuickItem&) { openAudit(true); }},
    {"audit", "review", "alert", {1180, 780}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         openAudit();
         gViewModel->reclassify(tavelin::PhotoDecision::del, gViewModel->reviewGroups()[0].id);
         gFakes->store->failNext();
         awaitState("the audit's alert for the failed save", [] { return popupOpened("audit.alert", auditWindow()); });
     }},
};

// A main-window state: the application shell on fake services (nothing is read or saved), the
// content area at the state's size below the menu bar.
bool captureMainWindow(const State& state, bool dark, const QString& outDir, const QString& name)
{
    tavelin::Appearance::instance()->setDarkOverride(dark);
    tavelin::test::FakeServices fakes;
    if (state.prepare)
        state.prepare(fakes);
    gFakes = &fakes;
    auto shell = tavelin::ApplicationShell::start({fakes.services(), /*quitOnSignals=*/false, /*show=*/false});
    if (!shell)
        return false;
    QQuickWindow& window = *shell->mainWindow();
    window.setMinimumSize({1, 1});
    window.resize(state.size.width(), state.size.height() + window.property("menuHeight").toInt());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    gViewModel = &shell->viewModel();
    gFakes = &fakes;
    gShell = shell.get();
    gMissed = false;
    if (state.drive)
        state.drive(window, *window.contentItem());
    QQuickWindow* shown = &window;
    if (QLatin1String(state.window) == QLatin1String("audit")) {
        shown = auditWindow();
        if (!shown)
            return false;
        shown->resize(state.size);
        awaitState("the audit window at the state's size", [shown, &state] {
            return shown->size() == state.size && shown->contentItem()->size() == QSizeF(state.size);
        });
        awaitAuditPictures("the audit pictures loaded at the state's size");
    }
    awaitFrame(*shown);
    const bool saved = shown->grabWindow().save(name) && !gMissed;
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(name));
    if (shown != &window)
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
    return saved;
}

QVariantMap initialProperties()
{
    QStringList symbols;
    for (const auto& entry : tavelin::SymbolImages::table())
        symbols.append(QString::fromLatin1(entry.symbol));
    return {{QStringLiteral("symbols"), symbols}};
}

QString fileName(const State& state, bool dark, const QString& outDir, bool ratio2)
{
    return QStringLiteral("%1/%2-%3-%4-%5%6.png")
        .arg(outDir, QLatin1String(state.window), QLatin1String(state.screen), QLatin1String(state.state),
             dark ? QStringLiteral("dark") : QStringLiteral("light"), ratio2 ? QStringLiteral("@2x") : QString());
}

bool capture(const State& state, bool dark, const QString& outDir)
{
    if (!state.qmlFile) {
        const bool ratio2 = qApp->devicePixelRatio() > 1.5;
        return captureMainWindow(state, dark, outDir, fileName(state, dark, outDir, ratio2));
    }
    tavelin::Appearance::instance()->setDarkOverride(dark);
    QQmlEngine engine;
    tavelin::UiSetup::prepareEngine(engine);
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(TAVELIN_SOURCE_DIR "/tests/tools/tour/") +
                                                         QLatin1String(state.qmlFile)));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(initialProperties()));
    auto* root = qobject_cast<QQuickItem*>(object.get());
    if (!root) {
        std::fprintf(stderr, "%s: %s\n", state.qmlFile, qPrintable(component.errorString()));
        return false;
    }
    QQuickWindow window;
    window.setTitle(QStringLiteral("Tavelin"));
    window.resize(state.size);
    root->setParentItem(window.contentItem());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    gMissed = false;
    if (state.drive)
        state.drive(window, *root);
    awaitFrame(window);
    const QImage image = window.grabWindow();
    const bool ratio2 = window.devicePixelRatio() > 1.5;
    const QString name = fileName(state, dark, outDir, ratio2);
    const bool saved = image.save(name) && !gMissed;
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(name));
    // Items first, then one more frame, so the scene graph frees their textures.
    QTest::mouseRelease(&window, Qt::LeftButton);
    object.reset();
    window.grabWindow();
    return saved;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_tour <out dir> [state filter]\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(outDir);
    tavelin::UiSetup::loadBundledFonts();
    // Still pictures: every entrance is shown at its end.
    tavelin::Motion::instance()->setReduceMotionOverride(true);
    bool ok = true;
    for (const State& state : kStates) {
        if (!filter.isEmpty() && !QString::fromLatin1(state.state).contains(filter))
            continue;
        for (const bool dark : {false, true})
            ok = capture(state, dark, outDir) && ok;
    }
    return ok ? 0 : 1;
}
