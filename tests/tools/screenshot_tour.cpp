// The screenshot tour: every named state of the interface, light and dark, written with
// grabWindow() to <out dir>/<window>-<screen>-<state>-<light|dark>[@2x].png for people to look at
// (never compared pixel by pixel). Run by `make screenshots` under its own Xvfb, once per device
// pixel ratio (QT_SCALE_FACTOR). Usage: screenshot_tour <out dir> [state name filter]
//
// To add a state, add a row to kStates: its window, screen and state names, the window size, the
// QML that builds it (a file below tests/tools/tour/ or inline text) and, where the state needs
// it, a step that drives it after the window is shown (press a button, wait for an animation).
#include "support/controller/ControllerFakes.h"
#include "ui/ApplicationShell.h"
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
// The fake services and the shell of the main-window states, for the audit window's states.
tavelin::test::FakeServices* gFakes = nullptr;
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
    tavelin::test::waitFor([] { return gViewModel->lastSavedAt().has_value(); }, 3000);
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
    {"main", "welcome", "menu-open", {1240, 820}, nullptr,
     [](QQuickWindow& window, QQuickItem&) {
         // Without a window manager the window is not active by itself, and Alt+D needs an active one.
         window.requestActivate();
         QTest::qWaitForWindowActive(&window);
         QTest::keyClick(&window, Qt::Key_D, Qt::AltModifier);
         QTest::qWait(300);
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
