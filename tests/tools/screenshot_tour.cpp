// The screenshot tour: every named state of the interface, light and dark, written with
// grabWindow() to <out dir>/<window>-<screen>-<state>-<light|dark>[@2x].png for people to look at
// (never compared pixel by pixel). Run by `make screenshots` under its own Xvfb, once per device
// pixel ratio (QT_SCALE_FACTOR). Usage: screenshot_tour <out dir> [state name filter]
//
// To add a state, add a row to kStates: its window, screen and state names, the window size, the
// QML that builds it (a file below tests/tools/tour/ or inline text) and, where the state needs
// it, a step that drives it after the window is shown (press a button, wait for an animation).
#include "support/TestSupport.h"
#include "support/controller/ControllerFakes.h"
#include "ui/shell/ApplicationShell.h"
#include "ui/audit/AuditWindowServices.h"
#include "ui/shell/MainWindowController.h"
#include "ui/design/Appearance.h"
#include "ui/design/Motion.h"
#include "ui/design/SymbolImages.h"
#include "ui/shell/UiSetup.h"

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

// Holds a button down until its press spring has settled.
void pressAndSettle(QQuickWindow& window, QQuickItem& root, const char* name)
{
    QQuickItem* button = findItem(&root, QString::fromLatin1(name));
    if (!button)
        return;
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mousePress(&window, Qt::LeftButton, {}, centre.toPoint());
    QTest::qWait(600);
}

// The view model of the main-window states, set by capture() before the state's step runs.
tavelin::TavelinViewModel* gViewModel = nullptr;
// Its fakes, for the steps that script a run.
tavelin::test::FakeServices* gFakes = nullptr;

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
    if (!test::waitFor([] { return gViewModel->route() == AppRoute::setup; }))
        std::fprintf(stderr, "never came: gViewModel->route() == AppRoute::setup\n");
    gViewModel->selectOperationMode(mode);
    gViewModel->startReviewing();
    for (qsizetype i = 0; i < gViewModel->effectiveReviewGroups().size(); ++i) {
        test::openGate(*gViewModel);
        gViewModel->classify(decision);
        if (!test::waitFor([] { return !gViewModel->isCommittingDecision(); }))
            std::fprintf(stderr, "never came: !gViewModel->isCommittingDecision()\n");
    }
    gViewModel->beginCompletionFlow();
    QTest::qWait(300);
}

// A run on the confirmation screen's button that ends on the completed screen.
void reachCompleted(int count, std::function<void(tavelin::SortResult&)> edit)
{
    reachConfirmation(count, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
    if (!tavelin::test::waitFor([] { return gViewModel->canExecute(); }))
        std::fprintf(stderr, "never came: gViewModel->canExecute()\n");
    gFakes->execution->editResult = std::move(edit);
    gViewModel->applySort();
    if (!tavelin::test::waitFor([] { return gViewModel->route() == tavelin::AppRoute::completed; }))
        std::fprintf(stderr, "never came: gViewModel->route() == tavelin::AppRoute::completed\n");
    QTest::qWait(300);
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
    if (!tavelin::test::waitFor([] { return gViewModel->showResumeChoice(); }))
        std::fprintf(stderr, "never came: gViewModel->showResumeChoice()\n");
    gViewModel->resumeSavedSession();
    if (!tavelin::test::waitFor([] { return gViewModel->route() == tavelin::AppRoute::trashConfirmation; }))
        std::fprintf(stderr, "never came: gViewModel->route() == tavelin::AppRoute::trashConfirmation\n");
    QTest::qWait(300);
}

// Scrolls a screen's flickable to its end, as a person reaching for the buttons would.
void scrollToEnd(QQuickItem& root, const char* name)
{
    if (QQuickItem* scroll = findItem(&root, QString::fromLatin1(name))) {
        scroll->setProperty("contentY", std::max(0.0, scroll->property("contentHeight").toReal() - scroll->height()));
        QTest::qWait(300);
    }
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
    QTest::qWait(600);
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
void startReview(const QList<tavelin::PhotoItem>& photos, bool autoSave = true)
{
    gFakes->store->autoRelease = autoSave;
    const QString folder = QFileInfo(photos.first().sourceURL).absolutePath();
    gFakes->folders->insert(folder, photos);
    gViewModel->load(folder);
    if (!tavelin::test::waitFor([] { return gViewModel->route() != tavelin::AppRoute::scanning; }))
        std::fprintf(stderr, "never came: gViewModel->route() != tavelin::AppRoute::scanning\n");
    gViewModel->chooseFormatReview(tavelin::FormatReviewChoice::both);
    gViewModel->selectOperationMode(tavelin::SortOperationMode::safeCopy);
    gViewModel->startReviewing();
    if (!tavelin::test::waitFor([] { return gViewModel->isPreviewReady(); }, 30000))
        std::fprintf(stderr, "never came: gViewModel->isPreviewReady()\n");
    QTest::qWait(100);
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

void pressKey(QQuickWindow& window, Qt::Key key, int settle = 150)
{
    QTest::keyClick(&window, key);
    QTest::qWait(settle);
}

void hover(QQuickWindow& window, QQuickItem& root, const char* name)
{
    QQuickItem* item = findItem(&root, QString::fromLatin1(name));
    if (!item)
        return;
    QTest::mouseMove(&window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    QTest::qWait(500);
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
    if (!tavelin::test::waitFor([] { return gViewModel->lastSavedAt().has_value(); }, 30000))
        std::fprintf(stderr, "never came: gViewModel->lastSavedAt().has_value()\n");
    gViewModel->replacePhotosForTesting(photos);
    gFakes->store->autoRelease = false;
    gViewModel->requestReviewAudit();
    QTest::qWait(300);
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

const State kStates[] = {
    {"main", "design", "gallery", {1240, 1060}, "DesignSystemGallery.qml",
     [](QQuickWindow& window, QQuickItem& root) { pressAndSettle(window, root, "gallery.pressed"); }},
    {"main", "welcome", "placeholder", {1240, 820}, nullptr, {}},
    {"main", "welcome", "placeholder-minimum", {1060, 720}, nullptr, {}},
    {"main", "welcome", "alert", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         gViewModel->saveSessionDocument();  // without a session: its message
         QTest::qWait(300);
     }},
    // Start and setup screens.
    {"main", "welcome", "fresh", {1240, 820}, nullptr, {}},
    {"main", "welcome", "fresh-wide", {1600, 1000}, nullptr, {}},
    {"main", "welcome", "resume", {1240, 820}, nullptr, [](QQuickWindow&, QQuickItem&) { QTest::qWait(300); },
     offerSession},
    {"main", "welcome", "resume-wide", {1600, 1000}, nullptr, [](QQuickWindow&, QQuickItem&) { QTest::qWait(300); },
     offerSession},
    {"main", "welcome", "resume-minimum", {1060, 720}, nullptr, [](QQuickWindow&, QQuickItem&) { QTest::qWait(300); },
     offerSession},
    {"main", "scanning", "long-name", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         gViewModel->load(kLongTourFolder);
         QTest::qWait(400);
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
         QTest::qWait(300);
     },
     [](tavelin::test::FakeServices& fakes) { tourPhotos(fakes, kTourFolder, 48); }},
    {"main", "setup", "mode-advanced-minimum", {1060, 720}, nullptr,
     [](QQuickWindow&, QQuickItem& root) {
         openSetup(kTourFolder);
         gViewModel->selectOperationMode(tavelin::SortOperationMode::safeCopy);
         gViewModel->setAdvancedOptionsVisible(true);
         QTest::qWait(300);
         scrollToEnd(root, "setup.scroll");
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
         QTest::qWait(300);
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
    {"main", "confirmation", "sufficient-minimum", {1060, 720}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
     }},
    {"main", "confirmation", "insufficient-minimum-end", {1060, 720}, nullptr,
     [](QQuickWindow&, QQuickItem& root) {
         gFakes->execution->nextEstimate = tavelin::test::FakeExecution::insufficientEstimate();
         reachConfirmation(12, tavelin::SortOperationMode::moveOriginals, tavelin::PhotoDecision::keep);
         scrollToEnd(root, "confirmation.scroll");
     }},
    {"main", "execution", "preparing", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
         if (!tavelin::test::waitFor([] { return gViewModel->canExecute(); }))
             std::fprintf(stderr, "never came: gViewModel->canExecute()\n");
         gFakes->execution->runGate = std::make_shared<tavelin::test::Gate>();
         gFakes->execution->holdAfterRecords = 0;
         gFakes->execution->editProgress = [](tavelin::SortProgress& p) { p.phase = tavelin::SortPhase::preparing; };
         gViewModel->applySort();
         QTest::qWait(300);
     }},
    {"main", "execution", "29-percent", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
         if (!tavelin::test::waitFor([] { return gViewModel->canExecute(); }))
             std::fprintf(stderr, "never came: gViewModel->canExecute()\n");
         gFakes->execution->runGate = std::make_shared<tavelin::test::Gate>();
         gFakes->execution->holdAfterRecords = 3;
         gFakes->execution->editProgress = [](tavelin::SortProgress& p) {
             p.completedBytes = qint64(p.completedFiles) * 116'000'000 / 3;  // 3 of 12 files: 29 %
             p.totalBytes = 400'000'000;
             p.bytesPerSecond = 48'500'000;
         };
         gViewModel->applySort();
         QTest::qWait(400);
     }},
    {"main", "execution", "long-file-name", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(12, tavelin::SortOperationMode::moveOriginals, tavelin::PhotoDecision::keep);
         if (!tavelin::test::waitFor([] { return gViewModel->canExecute(); }))
             std::fprintf(stderr, "never came: gViewModel->canExecute()\n");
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
         QTest::qWait(400);
     }},
    {"main", "execution", "29-percent-minimum", {1060, 720}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         reachConfirmation(12, tavelin::SortOperationMode::safeCopy, tavelin::PhotoDecision::keep);
         if (!tavelin::test::waitFor([] { return gViewModel->canExecute(); }))
             std::fprintf(stderr, "never came: gViewModel->canExecute()\n");
         gFakes->execution->runGate = std::make_shared<tavelin::test::Gate>();
         gFakes->execution->holdAfterRecords = 3;
         gFakes->execution->editProgress = [](tavelin::SortProgress& p) {
             p.completedBytes = qint64(p.completedFiles) * 116'000'000 / 3;
             p.totalBytes = 400'000'000;
             p.bytesPerSecond = 48'500'000;
         };
         gViewModel->applySort();
         QTest::qWait(400);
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
    {"main", "completed", "notes-21-minimum-end", {1060, 720}, nullptr,
     [](QQuickWindow&, QQuickItem& root) {
         reachCompleted(3, [](tavelin::SortResult& r) {
             for (int i = 1; i <= 21; ++i)
                 r.errors.append(QStringLiteral("IMG_%1.JPG: Die Datei hat sich seit dem Einlesen ver\u00e4ndert.")
                                     .arg(4000 + i));
         });
         scrollToEnd(root, "completed.scroll");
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
         if (!tavelin::test::waitFor([] { return gViewModel->canCommitTrash(); }))
             std::fprintf(stderr, "never came: gViewModel->canCommitTrash()\n");
         gViewModel->commitPreparedTrash();
         if (!tavelin::test::waitFor([] {
                 return gViewModel->route() == tavelin::AppRoute::completed && !gViewModel->isApplying();
             }))
             std::fprintf(stderr, "never came: the completed screen after the commit\n");
         QTest::qWait(300);
     },
     [](tavelin::test::FakeServices& fakes) {
         carryTrashTransaction(fakes);
         tavelin::SortSession s = *fakes.store->latestIncomplete;
         s.operationMode = tavelin::SortOperationMode::organizeAndTrash;
         fakes.store->latestIncomplete = s;
     }},
    {"main", "trash-confirmation", "ready-minimum", {1060, 720}, nullptr,
     [](QQuickWindow&, QQuickItem&) { resumeTrashTransaction(); },
     [](tavelin::test::FakeServices& fakes) { carryTrashTransaction(fakes); }},
    {"main", "trash-confirmation", "ready-minimum-end", {1060, 720}, nullptr,
     [](QQuickWindow&, QQuickItem& root) {
         resumeTrashTransaction();
         scrollToEnd(root, "trash.scroll");
     },
     [](tavelin::test::FakeServices& fakes) { carryTrashTransaction(fakes); }},
    {"main", "completed", "trash-committed-minimum", {1060, 720}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         resumeTrashTransaction();
         gViewModel->setTrashCommitConfirmationAccepted(true);
         if (!tavelin::test::waitFor([] { return gViewModel->canCommitTrash(); }))
             std::fprintf(stderr, "never came: gViewModel->canCommitTrash()\n");
         gViewModel->commitPreparedTrash();
         if (!tavelin::test::waitFor([] { return gViewModel->route() == tavelin::AppRoute::completed && !gViewModel->isApplying(); }))
             std::fprintf(stderr, "never came: the completed screen after the trash commit\n");
         QTest::qWait(300);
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
         QTest::qWait(300);
     },
     [](tavelin::test::FakeServices& fakes) { carryTrashTransaction(fakes); }},
    // Review screen
    {"main", "review", "landscape", {1240, 820}, nullptr, [](QQuickWindow&, QQuickItem&) { startReview(reviewMotifs()); }},
    {"main", "review", "landscape-minimum", {1060, 720}, nullptr, [](QQuickWindow&, QQuickItem&) { startReview(reviewMotifs()); }},
    {"main", "review", "portrait", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         startReview(reviewMotifs());
         gViewModel->showGroupInMainReview(gViewModel->effectiveReviewGroups().at(1).id);
         QTest::qWait(400);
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
         if (!tavelin::test::waitFor([] { return gViewModel->route() != tavelin::AppRoute::scanning; }))
             std::fprintf(stderr, "never came: gViewModel->route() != tavelin::AppRoute::scanning\n");
         gViewModel->selectOperationMode(tavelin::SortOperationMode::moveOriginals);
         gViewModel->startReviewing();
     }},
    {"main", "review", "no-preview", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         startReview({reviewItem(QDir::temp().filePath(QStringLiteral("tavelin-missing/IMG_0042.CR3")), tavelin::PhotoFormatGroup::raw)});
     }},
    {"main", "review", "kept-pair", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         startReview(reviewMotifs());
         pressKey(window, Qt::Key_Up, 900);
         gViewModel->showGroupInMainReview(gViewModel->effectiveReviewGroups().first().id);
         QTest::qWait(300);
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
         pressKey(window, Qt::Key_Right, 900);  // held by the store: the pill stays
     }},
    {"main", "review", "dock-hover-selected", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         startReview(reviewMotifs());
         pressKey(window, Qt::Key_Right, 900);
         gViewModel->showGroupInMainReview(gViewModel->effectiveReviewGroups().first().id);
         QTest::qWait(300);
         hover(window, root, "review.dock.delete");
     }},
    {"main", "review", "focus-after-key", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem& root) {
         startReview(reviewMotifs());
         QQuickItem* keep = findItem(&root, QStringLiteral("review.dock.keep"));
         if (QQuickItem* screen = findItem(&root, QStringLiteral("route.reviewing")))
             screen->forceActiveFocus();
         for (int i = 0; i < 8 && keep && !keep->hasActiveFocus(); ++i)
             pressKey(window, Qt::Key_Tab, 50);
         pressKey(window, Qt::Key_Up, 900);  // decided by key: the ring stays on "Behalten"
     }},
    {"main", "review", "all-decided", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         startReview(reviewMotifs());
         for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Right, Qt::Key_Down})
             pressKey(window, key, 400);
         QTest::qWait(900);
     }},
    {"main", "review", "inspector", {1240, 820}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         startReview(reviewMotifs());
         gViewModel->updateCurrentCategory(QStringLiteral("Hochzeit"));
         gViewModel->setInspectorVisible(true);
         QTest::qWait(500);
     }},
    {"main", "review", "inspector-minimum", {1060, 720}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         startReview(reviewMotifs());
         gViewModel->setInspectorVisible(true);
         QTest::qWait(500);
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
         QTest::qWait(400);
     }},
    // The audit window (its window is grabbed instead of the main window).
    {"audit", "review", "mixed", {1180, 780}, nullptr, [](QQuickWindow&, QQuickItem&) { openAudit(); }},
    {"audit", "review", "minimum", {1040, 680}, nullptr, [](QQuickWindow&, QQuickItem&) { openAudit(); }},
    {"audit", "review", "filtered-keep", {1180, 780}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         openAudit();
         auditState()->setProperty("filter", 1);
         QTest::qWait(300);
     }},
    {"audit", "review", "empty-search", {1180, 780}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         openAudit();
         auditState()->setProperty("searchText", QStringLiteral("Strand"));
         QTest::qWait(300);
     }},
    {"audit", "review", "saving", {1180, 780}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         openAudit();
         auditState()->setProperty("filter", 1);
         QTest::qWait(100);
         gViewModel->reclassify(tavelin::PhotoDecision::maybe, gViewModel->reviewGroups()[2].id);
         QTest::qWait(300);
     }},
    {"audit", "review", "failed-thumbnail", {1180, 780}, nullptr, [](QQuickWindow&, QQuickItem&) { openAudit(true); }},
    {"audit", "review", "alert", {1180, 780}, nullptr,
     [](QQuickWindow&, QQuickItem&) {
         openAudit();
         gViewModel->reclassify(tavelin::PhotoDecision::del, gViewModel->reviewGroups()[0].id);
         gFakes->store->failNext();
         QTest::qWait(400);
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
    if (state.drive)
        state.drive(window, *window.contentItem());
    QTest::qWait(200);
    QQuickWindow* shown = &window;
    if (QLatin1String(state.window) == QLatin1String("audit")) {
        shown = auditWindow();
        if (!shown)
            return false;
        shown->resize(state.size);
        QTest::qWait(300);
    }
    const bool saved = shown->grabWindow().save(name);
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
    if (state.drive)
        state.drive(window, *root);
    QTest::qWait(200);  // let images and the last animation frames arrive
    const QImage image = window.grabWindow();
    const bool ratio2 = window.devicePixelRatio() > 1.5;
    const QString name = fileName(state, dark, outDir, ratio2);
    const bool saved = image.save(name);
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
