// The four run screens in the real main window on the view model with fake services: the
// confirmation screen and its Return key, the execution screen's figures and cancel, the completed
// screen's outcome and actions, and the trash confirmation with its tick, commit and deferral.
#include "MainWindowHarness.h"
#include "UiTestSupport.h"

#include "platform/ByteFormatter.h"
#include "support/TrashReceipts.h"
#include "ui/design/Motion.h"
#include "ui/run/RunScreenRules.h"
#include "ui/design/TavelinTheme.h"

#include <QFile>
#include <QQmlContext>
#include <QQmlProperty>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// A null item gives a marker string instead of a crash, so a failed comparison reads as an absent
// element. Empty text stays distinct from it: an element that exists but shows nothing equals
// QString(), which ExecutionWithoutProgress relies on for the file name.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// Null counts as not shown, so a negative check passes both for a hidden element and for one that
// was not created. isVisible() is the effective value in Qt Quick: an item inside a hidden parent
// is not visible either.
bool shown(QQuickItem* item)
{
    return item && item->isVisible();
}

// Sets a known size, so that totals on the screens can be predicted: files of 1'000'000 and
// 2'000'000 bytes must show up as the formatted 3'000'000.
PhotoItem sized(const QString& path, qint64 size)
{
    PhotoItem photo = photoItem(path);
    photo.fileSize = size;
    return photo;
}

// The shared session carrying a trash preparation, its discarded JPEGs on two volumes.
SortSession carrying(const QList<TrashTransactionState>& states, bool sameVolume = true)
{
    // The preparation must be set on the returned session, as its volume fields are written
    // through s.trashPreparation further down.
    SortSession s = sessionCarryingTrash(states);
    SourceVolumeSummary a;
    a.id = QStringLiteral("uuid-a");
    a.name = QStringLiteral("A");
    a.format = QStringLiteral("exfat");
    a.isLocal = true;
    a.isRemovable = true;
    // B starts as a copy of A and so stays local; id, name, format and removability are what set
    // the two apart.
    SourceVolumeSummary b = a;
    b.id = QStringLiteral("uuid-b");
    b.name = QStringLiteral("B");
    b.format = QStringLiteral("ext4");
    // A is removable and B is not, so one session covers both cases: the unplug control and
    // warning icon for volume 0, the internal drive icon without that control for volume 1.
    b.isRemovable = false;
    s.trashPreparation->sourceVolumes = {a, b};
    // Decides the icon of the trash screen's row 3: true expects the drive with an exclamation
    // mark, false the one with a check mark.
    s.trashPreparation->sameVolumeAsSource = sameVolume;
    return s;
}

// Fixture that drives a real window over fakes. Tests set gates, errors and edit hooks on the
// fakes, then walk to a screen with confirm(), confirmed(), complete() or resume(), which build on
// one another and on make(). The declaration order matters: members are destroyed in reverse, so
// the harness goes before the services it was given by pointer, and those go before the fakes.
class RunScreensTest : public ::testing::Test {
protected:
    FakeServices fakes;
    ControllerServices services;
    // Null until make() runs. confirm() and resume() create it if it is still null, so a test that
    // needs other arguments calls make() first, and one that must change what the view model sees
    // at start-up sets up the fakes before that.
    std::unique_ptr<MainWindowHarness> h;

    void TearDown() override
    {
        // A gate can still be closed here, because an ASSERT ended the test early or because the
        // test ends on purpose while something is held, as
        // ConfirmationBackToTheReviewWhileChecking does with the estimate. Tests that set no gate
        // leave the pointer null.
        if (fakes.execution->runGate)
            fakes.execution->runGate->open();
        if (fakes.execution->deferGate)
            fakes.execution->deferGate->open();
        if (fakes.execution->estimateGate)
            fakes.execution->estimateGate->open();
        // Has to follow the opening of the gates: work that still waits at a closed one could not
        // come to its end.
        fakes.settle();
        // Both can be missing if the test stopped before it had built a window; then there is no
        // screen to leave.
        if (h && h->window) {
            // Leave the screens while the window still renders: an unloaded screen is deleted
            // later (here, at once), and the next frame frees its images' textures, which a
            // hidden software window would drop unfreed.
            Motion::instance()->setReduceMotionOverride(true);  // no fade left running
            if (vm().route() != AppRoute::welcome)
                vm().newSort();
            // Waits for the loaded screen and not for the route, since the route lives in the view
            // model and the window's items follow it.
            EXPECT_TRUE(waitFor([&] { return find("route.welcome") != nullptr; })) << "never came: find(\"route.welcome\") != nullptr";
            // A null receiver makes Qt handle the pending deleteLater() of all objects in this
            // thread. It comes before the grab, because the frame that the grab renders is the one
            // that releases the textures of the deleted images.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            h->window->grabWindow();
        }
        // The harness is taken down by hand while the fakes still exist, and the second settle
        // lets them finish whatever was left over by that.
        h.reset();
        fakes.settle();
    }

    // Builds the window on the current state of the fakes. Reduced motion is the default, so that
    // screens change without a fade; tests about input or looks during a fade pass false. The
    // trash mode has to be allowed explicitly and is set before the services are made, so the view
    // model has it from the start.
    void make(bool reduceMotion = true, bool allowTrash = false)
    {
        fakes.allowOrganizeAndTrash = allowTrash;
        services = fakes.services();
        // The harness gets the address of the member, not of a local, so the services stay valid
        // for as long as the window uses them.
        h = std::make_unique<MainWindowHarness>(reduceMotion, &services);
        // Tall enough that every element of the longest screen is on screen without scrolling.
        h->window->resize(1240, 1400);
        // Lets the resize reach the window before a test looks up items or clicks at their
        // positions.
        QCoreApplication::processEvents();
    }
    TavelinViewModel& vm() { return *h->viewModel; }
    // Gives null for a name that is not in the window at the moment; several tests use that to
    // prove that an element or a whole screen is absent.
    QQuickItem* find(const char* name) const { return h->find(QString::fromLatin1(name)); }

    // Loads /p, sets the mode, decides every motif and opens the confirmation screen. The
    // estimate answers at once unless the test holds it.
    void confirm(const QList<PhotoItem>& photos, SortOperationMode mode, PhotoDecision decision = PhotoDecision::keep,
                 std::optional<FormatReviewChoice> format = std::nullopt)
    {
        // A window that the test has already made, for instance with motion or with the trash mode
        // allowed, is kept.
        if (!h)
            make();
        // The folder must have its photos before load() asks for it.
        fakes.folders->insert(QStringLiteral("/p"), photos);
        fakes.store->autoRelease = true;
        vm().load(QStringLiteral("/p"));
        // Loading finishes later, and the mode can be chosen only once the setup screen is
        // reached. A failed ASSERT in this helper returns from the helper alone; the calling test
        // runs on with the failure recorded.
        ASSERT_TRUE(waitFor([&] { return vm().route() == AppRoute::setup; }));
        // Needed for folders where one motif has several formats, such as IMG_1.JPG with
        // IMG_1.CR2; the choice is made before reviewing starts.
        if (format)
            vm().chooseFormatReview(*format);
        vm().selectOperationMode(mode);
        vm().startReviewing();
        ASSERT_EQ(vm().route(), AppRoute::reviewing);
        // One decision per review group, not per file: a JPG and CR2 pair reviewed as both formats
        // is one pass through the loop.
        for (qsizetype i = 0; i < vm().effectiveReviewGroups().size(); ++i) {
            openGate(vm());
            vm().classify(decision);
            // The decision is committed asynchronously. Without the wait the next classify(), or
            // the completion flow after the last one, would come while the commit is still under
            // way.
            ASSERT_TRUE(waitFor([&] { return !vm().isCommittingDecision(); }));
        }
        vm().beginCompletionFlow();
        ASSERT_EQ(vm().route(), AppRoute::confirmation);
        ASSERT_TRUE(find("route.confirmation"));
    }

    // Goes one step further than confirm() and waits until the run may start, which includes a
    // sufficient storage estimate. It cannot be used while estimateGate is closed, as the wait
    // would then run out.
    void confirmed(const QList<PhotoItem>& photos, SortOperationMode mode = SortOperationMode::safeCopy)
    {
        confirm(photos, mode);
        ASSERT_TRUE(waitFor([&] { return vm().canExecute(); }));
    }

    // Numbers from 1 and gives every file 1000 bytes: jpegs(3) is IMG_1.JPG to IMG_3.JPG with 3000
    // bytes in all.
    static QList<PhotoItem> jpegs(int n)
    {
        QList<PhotoItem> list;
        for (int i = 1; i <= n; ++i)
            list.append(sized(QStringLiteral("/p/IMG_%1.JPG").arg(i), 1000));
        return list;
    }

    // A run of `photos` that ends on the completed screen with the result as `edit` leaves it.
    void complete(const QList<PhotoItem>& photos, std::function<void(SortResult&)> edit)
    {
        // The order counts: the edit has to be in place before the click, because the click starts
        // the run whose result it changes.
        confirmed(photos);
        fakes.execution->editResult = std::move(edit);
        h->click(find("confirmation.primary"));
        // Reaching the route is not enough; the view model must also have stopped applying, so
        // that the checks that follow see the final result.
        ASSERT_TRUE(waitFor([&] { return vm().route() == AppRoute::completed && !vm().isApplying(); }));
        fakes.settle();
        ASSERT_TRUE(find("route.completed"));
    }

    // Resumes `session` at start-up; the route follows the journal's reload.
    void resume(const SortSession& session, bool reduceMotion = true)
    {
        // Set before the window is made, as the saved session is looked for at start-up. With a
        // window that already exists, as on a second call in one test, it replaces the session on
        // offer.
        fakes.store->latestIncomplete = session;
        if (!h)
            make(reduceMotion);
        fakes.store->autoRelease = true;
        ASSERT_TRUE(waitFor([&] { return vm().showResumeChoice(); }));
        vm().resumeSavedSession();
        fakes.settle();
        // Waits for the screen itself, so that callers can look up its elements straight away.
        ASSERT_TRUE(waitFor([&] { return find("route.trashConfirmation") != nullptr; }));
    }

    // Goes to the window and not to a button, so that the screen's own handling of the key is
    // tested, whichever item has the focus.
    void pressReturn() { QTest::keyClick(h->window.get(), Qt::Key_Return); }

    void doubleClick(QQuickItem* item)
    {
        ASSERT_TRUE(item);
        // The point is worked out once, before the first click. The second click lands on the same
        // spot even if the first has already begun to change the screen.
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(h->window.get(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(h->window.get(), Qt::LeftButton, {}, centre);
    }
};

}  // namespace

// --- Confirmation ---------------------------------------------------------------------------------

TEST_F(RunScreensTest, ConfirmationWaitsForTheEstimateThenReturnStartsTheRunLikeAClick)
{
    make();
    // Closed before confirm() opens the screen, so that the very first estimate is held and the
    // waiting state can be checked at leisure. confirm() itself does not wait for the estimate and
    // therefore gets through.
    fakes.execution->estimateGate = std::make_shared<Gate>();
    confirm(jpegs(2), SortOperationMode::moveOriginals);
    QQuickItem* primary = find("confirmation.primary");
    ASSERT_TRUE(primary);
    EXPECT_EQ(textOf(find("hero.title")), QStringLiteral("Originale verschieben"));
    // The button is wider in the trash mode, where the matching test expects 310.
    EXPECT_EQ(primary->width(), 250);
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_DOUBLE_EQ(primary->opacity(), 0.48);
    EXPECT_TRUE(shown(find("storage.spinner")));
    EXPECT_EQ(textOf(find("storage.text")), QStringLiteral("Freier Speicher wird geprüft \u2026"));
    EXPECT_EQ(find("confirmation.row.originals")->property("value").toString(),
              QStringLiteral("Originale werden verschoben"));
    EXPECT_FALSE(shown(find("confirmation.trashNotice")));

    pressReturn();  // disabled: nothing
    EXPECT_EQ(vm().route(), AppRoute::confirmation);
    // The route alone would not show a run that was planned and then dropped, so the counter of
    // plans is checked too.
    EXPECT_EQ(fakes.execution->plans.load(), 0);

    // The answer arrives asynchronously after the gate opens, hence the wait for the button before
    // the other checks.
    fakes.execution->estimateGate->open();
    ASSERT_EVENTUALLY(primary->isEnabled());
    EXPECT_DOUBLE_EQ(primary->opacity(), 1.0);
    EXPECT_EQ(textOf(find("storage.text")), FakeExecution::sufficientEstimate().message);
    EXPECT_EQ(find("storage.symbol")->property("name").toString(), QStringLiteral("checkmark.circle.fill"));

    // The same key that did nothing while the button was disabled now starts the run. The route is
    // checked without waiting, so it has to change within the handling of the key.
    pressReturn();
    EXPECT_EQ(vm().route(), AppRoute::executing);
    ASSERT_TRUE(waitFor([&] { return !vm().isApplying(); }));
    EXPECT_EQ(fakes.execution->runs.load(), 1);
}

TEST_F(RunScreensTest, ConfirmationStoragePanelFollowsTheViewModel)
{
    confirmed(jpegs(1));
    // Symbol and text are looked up once and read again after every change, so the panel has to
    // update these items in place and not replace them.
    QQuickItem* symbol = find("storage.symbol");
    QQuickItem* text = find("storage.text");
    ASSERT_TRUE(symbol && text);

    // The screen already has a sufficient estimate from confirmed(); the new answer counts only
    // from the next check, which the refresh asks for.
    fakes.execution->nextEstimate = FakeExecution::insufficientEstimate();
    vm().refreshStorageEstimate();
    ASSERT_EVENTUALLY(!vm().isCheckingStorage());
    EXPECT_EQ(symbol->property("name").toString(), QStringLiteral("xmark.octagon.fill"));
    EXPECT_EQ(textOf(text), FakeExecution::insufficientEstimate().message);
    // Too little space locks the start just as a check still under way does.
    EXPECT_FALSE(find("confirmation.primary")->isEnabled());

    // Choosing a mode drops the estimate: no check yet.
    vm().selectOperationMode(SortOperationMode::safeCopy);
    EXPECT_EQ(symbol->property("name").toString(), QStringLiteral("externaldrive.badge.questionmark"));
    EXPECT_EQ(textOf(text), QStringLiteral("Speicherprüfung steht aus"));
    EXPECT_FALSE(shown(find("storage.spinner")));
}

TEST_F(RunScreensTest, ConfirmationRowsOfAPairAndALongResultPath)
{
    // A result folder whose path needs more than two lines at the row's width.
    QString base = QStringLiteral("/home/anna");
    // The start has 10 characters and each round adds 29: after nine rounds it is 271, after ten
    // 300, where the loop ends. The later check for more than 300 thus holds only if the
    // destination adds something to this base.
    while (base.size() < 280)
        base += QStringLiteral("/Verzeichnis-mit-langem-Namen");
    // Has to be set before make(), so that the services start with this folder as the base for
    // results.
    fakes.pictures = base;
    make();
    // Same name with two extensions: one motif with two files. This tells the motif count from the
    // file count, which would be equal for single photos.
    confirm({sized(QStringLiteral("/p/IMG_1.JPG"), 1'000'000), sized(QStringLiteral("/p/IMG_1.CR2"), 2'000'000)},
            SortOperationMode::safeCopy, PhotoDecision::keep, FormatReviewChoice::both);

    // Both files count towards the size: 1'000'000 and 2'000'000 bytes make 3'000'000. The
    // expected text uses the same formatter as the application, so it does not depend on how sizes
    // are written.
    EXPECT_EQ(find("confirmation.row.scope")->property("value").toString(),
              QStringLiteral("1 Motive · 2 Dateien · ") + ByteFormatter::fileSize(3'000'000));
    EXPECT_EQ(textOf(find("hero.motifs")), QStringLiteral("1"));
    EXPECT_EQ(textOf(find("hero.files")), QStringLiteral("2"));
    EXPECT_EQ(find("confirmation.row.source")->property("value").toString(), QStringLiteral("/p"));
    EXPECT_EQ(find("confirmation.row.originals")->property("value").toString(), QStringLiteral("Originale bleiben"));

    const QString path = vm().destinationFolder();
    ASSERT_GT(path.size(), 300);
    QQuickItem* value = find("confirmation.row.destination.value");
    ASSERT_TRUE(value);
    const QString shownText = value->property("text").toString();
    // The path is shortened in the middle: exactly one ellipsis, with the start and the whole last
    // folder name kept, since these tell the user where the results go.
    EXPECT_EQ(shownText.count(QChar(0x2026)), 1) << shownText.toStdString();
    EXPECT_TRUE(shownText.startsWith(QStringLiteral("/home/anna/Verzeichnis"))) << shownText.toStdString();
    // Taken from the last slash on, slash included, so a last folder name cut at its front would
    // fail.
    EXPECT_TRUE(shownText.endsWith(path.mid(path.lastIndexOf(QLatin1Char('/'))))) << shownText.toStdString();
    EXPECT_LE(value->property("lineCount").toInt(), 2);
}

TEST_F(RunScreensTest, ConfirmationBackToTheReviewWhileChecking)
{
    make();
    fakes.execution->estimateGate = std::make_shared<Gate>();
    confirm(jpegs(1), SortOperationMode::safeCopy);
    // Makes sure that the estimate is really still held; otherwise the test would go back from a
    // finished check and prove nothing about leaving during one.
    ASSERT_TRUE(vm().isCheckingStorage());
    h->click(find("confirmation.back"));
    EXPECT_EQ(vm().route(), AppRoute::reviewing);
}

TEST_F(RunScreensTest, ConfirmationInOrganizeAndTrashModeShowsTheNoticeAndIgnoresReturn)
{
    make(true, /*allowTrash=*/true);
    QList<PhotoItem> photos = jpegs(2);
    // Decides every motif as del, so both files are sorted out and the notice has to speak of 2.
    confirm(photos, SortOperationMode::organizeAndTrash, PhotoDecision::del);
    ASSERT_TRUE(waitFor([&] { return vm().canExecute(); }));
    QQuickItem* primary = find("confirmation.primary");
    EXPECT_EQ(primary->width(), 310);
    EXPECT_TRUE(shown(find("confirmation.trashNotice")));
    EXPECT_EQ(textOf(find("confirmation.trashNotice.text")),
              QStringLiteral("2 aussortierte Dateien werden vollständig kopiert und mit SHA-256 geprüft. Noch nichts "
                             "landet im Papierkorb."));
    EXPECT_EQ(textOf(find("hero.title")), QStringLiteral("Aufräumen & Papierkorb"));
    EXPECT_EQ(find("confirmation.row.originals")->property("value").toString(),
              QStringLiteral("Aussortierte in Papierkorb"));
    // The wait above ensures that the run could start, so Return is ignored because of the mode
    // and not because the button is locked. A click is required here, unlike in the other modes.
    pressReturn();
    EXPECT_EQ(vm().route(), AppRoute::confirmation);
    EXPECT_EQ(fakes.execution->preparations.load(), 0);
}

// The second click of a double click (and a second Return) lands while the screen fades out.
TEST_F(RunScreensTest, ADoubleClickOrADoubleReturnStartsOneRun)
{
    // With real fades the confirmation screen is still there when the second click comes; with
    // reduced motion that overlap would not arise.
    make(/*reduceMotion=*/false);
    fakes.execution->runGate = std::make_shared<Gate>();
    // Holds the run before its first record, so it cannot end before the second click has been
    // dealt with.
    fakes.execution->holdAfterRecords = 0;
    confirmed(jpegs(2));
    doubleClick(find("confirmation.primary"));
    EXPECT_EQ(vm().route(), AppRoute::executing);
    ASSERT_EVENTUALLY(fakes.execution->runGate->isWaiting());
    fakes.execution->runGate->open();
    ASSERT_TRUE(waitFor([&] { return !vm().isApplying(); }));
    fakes.settle();
    // Plans and runs are counted separately: a second click that planned again without running
    // would pass the check on runs alone. The missing alert shows that the second click is dropped
    // silently and not rejected with a message.
    EXPECT_EQ(fakes.execution->plans.load(), 1);
    EXPECT_EQ(fakes.execution->runs.load(), 1);
    EXPECT_FALSE(vm().alertMessage().has_value());
}

TEST_F(RunScreensTest, TwoReturnsStartOneRun)
{
    make(/*reduceMotion=*/false);
    fakes.execution->runGate = std::make_shared<Gate>();
    fakes.execution->holdAfterRecords = 0;
    confirmed(jpegs(2));
    // Both presses are sent without a wait in between, so the second arrives while the first has
    // only just changed the route.
    pressReturn();
    pressReturn();
    ASSERT_EVENTUALLY(fakes.execution->runGate->isWaiting());
    fakes.execution->runGate->open();
    ASSERT_TRUE(waitFor([&] { return !vm().isApplying(); }));
    fakes.settle();
    EXPECT_EQ(fakes.execution->plans.load(), 1);
    EXPECT_EQ(fakes.execution->runs.load(), 1);
}

// --- Execution ------------------------------------------------------------------------------------

TEST_F(RunScreensTest, ExecutionWithoutProgress)
{
    make();
    // Loads the screen on its own while the view model has no run, a state that the normal route
    // does not stop at. The local pointer owns the item, which is thus gone before TearDown
    // removes the window; lookups go through findItem() with this item as the root.
    const std::unique_ptr<QQuickItem> loaded = h->loadScreen(QStringLiteral("ExecutionScreen.qml"));
    QQuickItem* screen = loaded.get();
    ASSERT_TRUE(screen);
    EXPECT_EQ(textOf(findItem(screen, QStringLiteral("execution.headline"))), QStringLiteral("Vorbereitung"));
    EXPECT_EQ(textOf(findItem(screen, QStringLiteral("execution.file"))), QString());
    EXPECT_EQ(textOf(findItem(screen, QStringLiteral("execution.percent"))), QStringLiteral("0"));
    // The ring takes a fraction from 0 to 1, while the percent text shows whole numbers: 29
    // percent is 0.29 here.
    EXPECT_DOUBLE_EQ(findItem(screen, QStringLiteral("execution.arc"))->property("trimTo").toDouble(), 0.0);
    EXPECT_FALSE(findItem(screen, QStringLiteral("execution.metrics"))->isVisible());
    EXPECT_TRUE(findItem(screen, QStringLiteral("execution.cancel"))->isVisible());
    EXPECT_EQ(textOf(findItem(screen, QStringLiteral("execution.drivesNotice"))),
              QStringLiteral("Bitte Laufwerke verbunden lassen"));
}

TEST_F(RunScreensTest, ExecutionShowsTheHeldRunsExactFiguresAndCancelEndsIt)
{
    make();
    fakes.execution->runGate = std::make_shared<Gate>();
    // Stops the run after one of three files, which keeps the figures still while they are
    // compared.
    fakes.execution->holdAfterRecords = 1;
    // Changes just the report with one completed file; all others pass as the fake made them.
    fakes.execution->editProgress = [](SortProgress& p) {
        if (p.completedFiles != 1)
            return;
        // 29 of 100 is a telling pair: as a double, 0.29 times 100 comes out slightly below 29, so
        // a percentage cut off instead of rounded would read 28.
        p.completedBytes = 29;
        p.totalBytes = 100;
        // Without a speed no remaining time can be worked out, so the text must end in the rate
        // and leave out the "noch ca." part.
        p.bytesPerSecond = 0;
        // Holds markup, a placeholder and a percent sign, all of which must appear literally. Rich
        // text would swallow the tag, and a name inserted before a later arg() call would lose its
        // %1.
        p.currentFilename = QStringLiteral("<b>%1 100% IMG.jpg");
    };
    confirmed(jpegs(3));
    h->click(find("confirmation.primary"));
    ASSERT_EVENTUALLY(fakes.execution->runGate->isWaiting());
    // The progress reaches the screen some time after the run has stopped at the gate, so this
    // wait comes first; the figures after it belong to the same report.
    ASSERT_EVENTUALLY(textOf(find("execution.percent")) == QStringLiteral("29"));
    EXPECT_EQ(textOf(find("execution.headline")), QStringLiteral("Kopieren"));
    EXPECT_EQ(textOf(find("execution.file")), QStringLiteral("<b>%1 100% IMG.jpg"));
    EXPECT_DOUBLE_EQ(find("execution.arc")->property("trimTo").toDouble(), 0.29);
    EXPECT_EQ(textOf(find("execution.metric.files.value")), QStringLiteral("1 von 3"));
    EXPECT_EQ(textOf(find("execution.metric.bytes.value")),
              ByteFormatter::fileSize(29) + QStringLiteral(" / ") + ByteFormatter::fileSize(100));
    const QString speed = textOf(find("execution.metric.speed.value"));
    EXPECT_TRUE(speed.endsWith(QStringLiteral("/s"))) << speed.toStdString();
    EXPECT_FALSE(speed.contains(QStringLiteral("noch ca."))) << speed.toStdString();
    EXPECT_EQ(textOf(find("topBar.title")), QStringLiteral("Dateien werden organisiert"));

    // Cancelling is a request: the fake run is held at the gate and can react to it only once that
    // opens.
    h->click(find("execution.cancel"));
    EXPECT_EQ(vm().route(), AppRoute::executing);  // the screen stays until the run ends
    fakes.execution->runGate->open();
    ASSERT_TRUE(waitFor([&] { return vm().route() == AppRoute::completed; }));
    fakes.settle();
    ASSERT_TRUE(vm().lastResult().has_value());
    // A cancelled run still ends on the completed screen with a result, and the message there
    // tells the user that it can be resumed.
    EXPECT_TRUE(vm().lastResult()->errors.contains(
        QStringLiteral("Die Sortierung wurde abgebrochen und kann später fortgesetzt werden.")));
}

TEST_F(RunScreensTest, TheLastFrameOfARunReadsFertigWithAFullRingAndTheCancelDrawnAsBefore)
{
    // The execution screen fades out over the completed one; its last frame is what the run
    // reported last, and leaving takes the cancel's input, not its look.
    SteppedAnimationDriver driver;
    // Installed before the window is made, so that its animations run on the stepped clock. Fades
    // then advance only through step() and can be caught halfway.
    driver.install();
    make(/*reduceMotion=*/false);
    // The bytes stand at 3000 of 3000 from the first report on, while the phase becomes finished
    // only with the third file. The last frame must take its headline and file count from that
    // final report.
    fakes.execution->editProgress = [](SortProgress& p) {
        p.totalBytes = 3000;
        p.completedBytes = 3000;  // every byte written before the files are done
        if (p.completedFiles == p.totalFiles)
            p.phase = SortPhase::finished;
    };
    confirmed(jpegs(3));
    // Carries the fade into the confirmation screen to its end before the click, as the one after
    // the click does for the execution screen.
    driver.step(1000);
    h->click(find("confirmation.primary"));
    ASSERT_EVENTUALLY(find("route.executing"));
    driver.step(1000);
    QQuickItem* cancel = find("execution.cancel");
    ASSERT_TRUE(cancel);
    // Remembers the look of the button during the run; the comparison after the end then shows
    // that losing its input did not dim it.
    const qreal running = cancel->opacity();
    // Waiting handles events but does not move the stepped clock, so the fade stands still and the
    // leaving screen can still be found.
    ASSERT_TRUE(waitFor([&] { return vm().route() == AppRoute::completed; }));

    QQuickItem* leaving = find("route.executing");
    ASSERT_TRUE(leaving) << "the execution screen is still fading out";
    EXPECT_EQ(textOf(findItem(leaving, QStringLiteral("execution.headline"))), QStringLiteral("Fertig"));
    EXPECT_EQ(textOf(findItem(leaving, QStringLiteral("execution.metric.files.value"))), QStringLiteral("3 von 3"));
    EXPECT_EQ(textOf(findItem(leaving, QStringLiteral("execution.percent"))), QStringLiteral("100"));
    EXPECT_DOUBLE_EQ(findItem(leaving, QStringLiteral("execution.cancel"))->opacity(), running);
    EXPECT_DOUBLE_EQ(running, 1.0);
    driver.step(1000);  // the fade ends while the stepped clock is still installed
}

// --- Completed ------------------------------------------------------------------------------------

TEST_F(RunScreensTest, CompletedCleanResult)
{
    complete(jpegs(8), [](SortResult& r) {
        // 5 organised and 3 skipped make up the 8 files of the run. Skipped files alone do not
        // make the outcome one with hints: the headline stays the clean one and the hint figure
        // stays 0.
        r.organizedCount = 5;
        r.skippedCount = 3;
    });
    EXPECT_EQ(textOf(find("completed.headline")), QStringLiteral("Deine Fotos sind sortiert."));
    EXPECT_EQ(find("completed.markSymbol")->property("name").toString(), QStringLiteral("checkmark"));
    EXPECT_EQ(find("completed.figure.1")->property("value").toString(), QStringLiteral("8"));
    QQuickItem* hints = find("completed.figure.3");
    EXPECT_EQ(hints->property("value").toString(), QStringLiteral("0"));
    EXPECT_TRUE(colorNear(hints->property("color").value<QColor>(), TavelinTheme::aqua()));
    EXPECT_TRUE(shown(find("completed.log")));
    EXPECT_TRUE(shown(find("completed.newSort")));
    EXPECT_FALSE(shown(find("completed.continue")));
    EXPECT_FALSE(shown(find("completed.notes")));
    EXPECT_FALSE(shown(find("completed.pending")));
    EXPECT_EQ(textOf(find("completed.folder")), vm().destinationFolder());

    h->click(find("completed.reveal"));
    ASSERT_EQ(fakes.revealer->calls.size(), 1);
    EXPECT_EQ(fakes.revealer->calls.first(), QStringList{vm().destinationFolder()});

    // No log file in the fake store's folder.
    h->click(find("completed.log"));
    ASSERT_EVENTUALLY(vm().alertMessage().has_value());
    EXPECT_EQ(vm().alertMessage(), QStringLiteral("Für diese Sitzung wurde noch kein Ausführungslog angelegt."));
    // Clears the alert, so that it does not stand in the way of the next clicks.
    vm().setAlertMessage(std::nullopt);

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("Bericht.txt"));
    // The answer of the file panel is prepared before the click that asks for it.
    fakes.panels->answer(report);
    h->click(find("completed.report"));
    ASSERT_FALSE(fakes.panels->requests().isEmpty());
    const FilePanelRequest& asked = fakes.panels->requests().last();
    EXPECT_EQ(asked.title, QStringLiteral("Bericht speichern"));
    EXPECT_EQ(asked.proposedFileName, QStringLiteral("Tavelin-Bericht.txt"));
    EXPECT_EQ(asked.nameFilters, QStringList{QStringLiteral("Textdateien (*.txt)")});
    EXPECT_EQ(asked.defaultSuffix, QStringLiteral("txt"));
    // The file is written some time after the click, so its existence is awaited before it is
    // opened.
    ASSERT_EVENTUALLY(QFile::exists(report));
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // split() keeps empty parts, so a line break at the end of the report would count as one more,
    // empty entry among the nine.
    EXPECT_EQ(lines.size(), 9);
    EXPECT_EQ(lines.first(), QStringLiteral("Tavelin 0.6.3 Bericht"));

    h->click(find("completed.newSort"));
    EXPECT_EQ(vm().route(), AppRoute::welcome);
}

TEST_F(RunScreensTest, CompletedWithAPendingFileOffersToContinue)
{
    // A single pending file is enough to change the headline and the mark and to put the continue
    // button in the place of the one for a new sort.
    complete(jpegs(2), [](SortResult& r) { r.pendingCount = 1; });
    EXPECT_EQ(textOf(find("completed.headline")), QStringLiteral("Sortierung mit Hinweisen beendet."));
    EXPECT_EQ(find("completed.markSymbol")->property("name").toString(), QStringLiteral("exclamationmark"));
    EXPECT_EQ(textOf(find("completed.pendingText")),
              QStringLiteral("1 Dateien sind ausstehend und können fortgesetzt werden."));
    EXPECT_TRUE(shown(find("completed.continue")));
    EXPECT_FALSE(shown(find("completed.newSort")));

    // Set only now, after the first run has had its estimate, so that it holds the check which
    // continuing starts. Without it the check could be over before it is looked at.
    fakes.execution->estimateGate = std::make_shared<Gate>();
    h->click(find("completed.continue"));
    EXPECT_EQ(vm().route(), AppRoute::confirmation);
    EXPECT_TRUE(vm().isCheckingStorage());
}

TEST_F(RunScreensTest, CompletedShowsTwentyNotesOfTwentyOne)
{
    complete(jpegs(1), [](SortResult& r) {
        // One more than the 20 notes that are shown, numbered from 0: note 19 is the last, note 20
        // must not exist at all, and the overflow line stands in for it. The hint figure still
        // counts all 21. arg() fills both places of %1, so the first note ends in 1.
        for (int i = 1; i <= 21; ++i)
            r.errors.append(QStringLiteral("IMG_%1.JPG: <b>kaputt</b> %1").arg(i));
    });
    EXPECT_TRUE(shown(find("completed.notes")));
    EXPECT_EQ(textOf(find("completed.note.0")), QStringLiteral("\u2022 IMG_1.JPG: <b>kaputt</b> 1"));
    EXPECT_TRUE(shown(find("completed.note.19")));
    EXPECT_FALSE(find("completed.note.20"));
    EXPECT_TRUE(shown(find("completed.overflow")));
    EXPECT_EQ(find("completed.figure.3")->property("value").toString(), QStringLiteral("21"));
    EXPECT_TRUE(shown(find("completed.newSort")));
}

TEST_F(RunScreensTest, CompletedWithoutAResultShowsTheFallback)
{
    make();
    // With no run behind it the screen has no result to show. The fallback brings its own button
    // for a new sort, and the regular one is hidden with the rest of the content.
    const std::unique_ptr<QQuickItem> loaded = h->loadScreen(QStringLiteral("CompletedScreen.qml"));
    QQuickItem* screen = loaded.get();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(findItem(screen, QStringLiteral("completed.fallback"))->isVisible());
    EXPECT_TRUE(findItem(screen, QStringLiteral("completed.fallbackNewSort"))->isVisible());
    EXPECT_FALSE(findItem(screen, QStringLiteral("completed.mark"))->isVisible());
    EXPECT_FALSE(findItem(screen, QStringLiteral("completed.newSort"))->isVisible());
    EXPECT_FALSE(findItem(screen, QStringLiteral("completed.modeCard"))->isVisible());
}

// --- Trash confirmation ---------------------------------------------------------------------------

TEST_F(RunScreensTest, TrashConfirmationRowsVolumesAndTheTick)
{
    resume(carrying({TrashTransactionState::deferred, TrashTransactionState::stagedVerified,
                     TrashTransactionState::stagedVerified}));
    EXPECT_EQ(textOf(find("trash.heading")), QStringLiteral("Sicherheitskopien sind bereit."));
    EXPECT_FALSE(shown(find("trash.banner")));
    EXPECT_EQ(find("trash.row.0")->property("value").toString(), QStringLiteral("A, B"));
    EXPECT_EQ(find("trash.row.1")->property("value").toString(), vm().trashPreparation()->stagingRoot);
    // The safety folder is the one path: it breaks after a "/" before it would at a hyphen.
    EXPECT_TRUE(find("trash.row.1")->property("valueIsPath").toBool());
    EXPECT_FALSE(find("trash.row.0")->property("valueIsPath").toBool());
    // The deferred entry counts as well: three files and their 3'000'000 bytes, although only two
    // are staged.
    EXPECT_EQ(find("trash.row.2")->property("value").toString(),
              QStringLiteral("3 Dateien · ") + ByteFormatter::fileSize(3'000'000) + QStringLiteral(" · SHA-256"));
    EXPECT_EQ(find("trash.row.3.icon")->property("name").toString(), QStringLiteral("externaldrive.badge.exclamationmark"));
    EXPECT_EQ(find("trash.volume.0.icon")->property("name").toString(),
              QStringLiteral("externaldrive.badge.exclamationmark"));
    EXPECT_EQ(find("trash.volume.1.icon")->property("name").toString(), QStringLiteral("internaldrive"));
    EXPECT_TRUE(shown(find("trash.volume.0.unplug")));
    EXPECT_FALSE(shown(find("trash.volume.1.unplug")));

    QQuickItem* commit = find("trash.commit");
    QQuickItem* consent = find("trash.consent");
    EXPECT_FALSE(consent->property("checked").toBool());
    EXPECT_FALSE(commit->isEnabled());
    h->click(consent);
    EXPECT_TRUE(vm().trashCommitConfirmationAccepted());
    EXPECT_TRUE(commit->isEnabled());
    // Pressed while the box is ticked and the commit enabled, so the key is ignored by rule and
    // not for want of consent.
    pressReturn();  // no key commits
    EXPECT_EQ(vm().route(), AppRoute::trashConfirmation);
    // Consent can be taken back, and the commit locks again at once.
    h->click(consent);
    EXPECT_FALSE(vm().trashCommitConfirmationAccepted());
    EXPECT_FALSE(commit->isEnabled());

    h->click(find("trash.reveal"));
    ASSERT_EQ(fakes.revealer->calls.size(), 1);
    EXPECT_EQ(fakes.revealer->calls.first(), QStringList{vm().trashPreparation()->stagingRoot});
}

TEST_F(RunScreensTest, TrashConfirmationWithAnEntryToReviewKeepsTheCommitLocked)
{
    // This hook stands in for what reading the journal again finds: the saved session says that
    // the second copy is verified, the reload says that it needs review. The screen has to follow
    // the reload.
    fakes.execution->reloaded = [](const TrashPreparation& p) {
        TrashPreparation copy = p;
        copy.entries[1].state = TrashTransactionState::needsReview;
        copy.entries[1].message = QStringLiteral("Die Sicherheitskopie „/r/K.JPG“ wurde nach ihrer Prüfung verändert.");
        return copy;
    };
    // Here the copies lie on another volume than the source, so row 3 gets the check mark icon and
    // not the warning.
    resume(carrying({TrashTransactionState::deferred, TrashTransactionState::stagedVerified,
                     TrashTransactionState::stagedVerified}, /*sameVolume=*/false));
    ASSERT_EVENTUALLY(shown(find("trash.banner")));
    EXPECT_EQ(textOf(find("trash.bannerText")),
              QStringLiteral("1 Datei(en) benötigen eine manuelle Prüfung. Automatische Aktionen sind gesperrt."));
    // Why it waits and what happens next are shown and said.
    const QString causes = textOf(find("trash.reviewCauses"));
    const QString next = textOf(find("trash.reviewNext"));
    EXPECT_TRUE(shown(find("trash.reviewCauses")));
    EXPECT_TRUE(causes.endsWith(QStringLiteral(": Die Sicherheitskopie „/r/K.JPG“ wurde nach ihrer Prüfung verändert.")))
        << causes.toStdString();
    EXPECT_TRUE(next.contains(QStringLiteral("„Nicht jetzt“"))) << next.toStdString();
    QQuickItem* banner = find("trash.banner");
    // Accessible.name is an attached property, which a plain property() call does not reach;
    // QQmlProperty resolves it with the context of the item.
    const QString said = QQmlProperty(banner, QStringLiteral("Accessible.name"), qmlContext(banner)).read().toString();
    EXPECT_TRUE(said.contains(causes) && said.contains(next)) << said.toStdString();
    EXPECT_EQ(find("trash.row.3.icon")->property("name").toString(), QStringLiteral("externaldrive.badge.checkmark"));
    // The tick is still accepted, but it does not outweigh the entry under review: the commit
    // needs both consent and a state that allows it.
    h->click(find("trash.consent"));
    EXPECT_TRUE(vm().trashCommitConfirmationAccepted());
    EXPECT_FALSE(find("trash.commit")->isEnabled());
}

TEST_F(RunScreensTest, TrashConfirmationWithoutAPreparation)
{
    make();
    const std::unique_ptr<QQuickItem> loaded = h->loadScreen(QStringLiteral("TrashConfirmationScreen.qml"));
    QQuickItem* screen = loaded.get();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(findItem(screen, QStringLiteral("trash.emblem"))->isVisible());
    EXPECT_TRUE(findItem(screen, QStringLiteral("trash.warning"))->isVisible());
    EXPECT_FALSE(findItem(screen, QStringLiteral("trash.banner"))->isVisible());
    EXPECT_FALSE(findItem(screen, QStringLiteral("trash.summary"))->isVisible());
    EXPECT_FALSE(findItem(screen, QStringLiteral("trash.volumes"))->isVisible());
    // Without a preparation there is nothing to commit, so the button is locked, while the emblem
    // and the general warning need no data and stay.
    EXPECT_FALSE(findItem(screen, QStringLiteral("trash.commit"))->isEnabled());
    EXPECT_EQ(textOf(findItem(screen, QStringLiteral("trash.warningBody"))),
              QStringLiteral("Unmittelbar vor jeder Aktion werden Original und Sicherheitskopie erneut vollständig "
                             "geprüft. Tavelin verwendet ausschließlich den Papierkorb und niemals eine permanente "
                             "Löschung als Ersatz."));
    EXPECT_EQ(textOf(findItem(screen, QStringLiteral("trash.guarantee"))),
              QStringLiteral("Keine 100-%-Garantie \u2013 aber Tavelin entfernt nie absichtlich die letzte bekannte, "
                             "vollständig verifizierte logische Kopie."));
}

// A commit stopped partway: the heading says how far it got and the rest can be committed.
TEST_F(RunScreensTest, TrashConfirmationAfterAnInterruptedCommitSaysHowFarItGot)
{
    // Takes the preparation by value, so it can be changed and returned without touching the one
    // that the fake holds.
    fakes.execution->reloaded = [](TrashPreparation p) {
        p.entries[0].state = TrashTransactionState::trashedConfirmed;
        // A confirmed entry gets a receipt for its place in the trash along with the state, so
        // that the reload shows a finished move and not one in doubt. That leaves 1 of 3 done and
        // 2 to go, without a banner.
        giveReceipt(p.entries[0], QStringLiteral("/t/files/x"));
        return p;
    };
    resume(carrying({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                     TrashTransactionState::stagedVerified}));
    ASSERT_EVENTUALLY(textOf(find("trash.heading")) == QStringLiteral("Der Papierkorb-Schritt wurde unterbrochen."));
    EXPECT_EQ(textOf(find("trash.subheading")),
              QStringLiteral("Bereits im Papierkorb: 1 von 3 Originalen. Noch zu verschieben: 2. Jetzt folgt deine "
                             "zweite Bestätigung für den Rest."));
    EXPECT_FALSE(shown(find("trash.banner")));
    h->click(find("trash.consent"));
    EXPECT_TRUE(find("trash.commit")->isEnabled());
}

// A commit stopped once every original was in the trash: the screen says so and how many safety
// copies are left, shows no destructive step and no tick, and one action finishes the clean-up;
// deciding later still works.
TEST_F(RunScreensTest, TrashConfirmationWithOnlyTheCleanUpLeftFinishesIt)
{
    // stageCleaned means that the original is in the trash and its copy is already gone, so it
    // counts among the 3 of 3; the two confirmed entries are the ones with copies still to be
    // removed.
    const SortSession session = carrying({TrashTransactionState::stageCleaned, TrashTransactionState::trashedConfirmed,
                                          TrashTransactionState::trashedConfirmed});
    resume(session);
    ASSERT_EVENTUALLY(vm().canCommitTrash());
    EXPECT_EQ(textOf(find("trash.heading")), QStringLiteral("Die Originale liegen im Papierkorb."));
    EXPECT_EQ(textOf(find("trash.subheading")),
              QStringLiteral("Bereits im Papierkorb: 3 von 3 Originalen. Noch zu entfernen: 2 Sicherheitskopien. "
                             "Vorher wird jedes Original erneut im Papierkorb nachgewiesen."));
    // Wrapped to the screen's 820 px column like the sections below it, not one line across the window.
    QQuickItem* subheading = find("trash.subheading");
    // The window must be wider than the column and its margins, 888 px together. In a narrower one
    // the limit of 820 would hold anyway and prove nothing.
    ASSERT_GT(h->window->width(), 820 + 2 * 34);
    EXPECT_LE(subheading->width(), 820);
    EXPECT_GE(subheading->property("lineCount").toInt(), 2);
    EXPECT_FALSE(shown(find("trash.warning")));
    EXPECT_FALSE(shown(find("trash.consent")));
    // The commit is enabled although nothing was ticked: consent guards the move of originals, and
    // none is left to move.
    EXPECT_FALSE(vm().trashCommitConfirmationAccepted());
    EXPECT_EQ(find("trash.commit")->property("text").toString(), QStringLiteral("Aufräumen abschließen"));
    EXPECT_TRUE(find("trash.commit")->isEnabled());

    h->click(find("trash.defer"));
    ASSERT_EVENTUALLY(vm().route() == AppRoute::welcome);
    fakes.settle();
    EXPECT_TRUE(vm().showResumeChoice());
    // The window exists already, so this goes through the resume choice a second time with the
    // same session and shows that deferring lost nothing.
    resume(session);
    ASSERT_EVENTUALLY(find("trash.commit") != nullptr && find("trash.commit")->isEnabled());

    h->click(find("trash.commit"));
    ASSERT_EVENTUALLY(find("route.completed") != nullptr && !vm().isApplying());
    // One commit finishes the clean-up, and the result then has neither pending files nor errors.
    EXPECT_EQ(fakes.execution->commits.load(), 1);
    EXPECT_FALSE(vm().alertMessage().has_value());
    ASSERT_TRUE(vm().lastResult());
    EXPECT_EQ(vm().lastResult()->pendingCount, 0);
    EXPECT_TRUE(vm().lastResult()->errors.isEmpty());
}

// One byte of the trash journal changed: the alert names the journal and its broken chain, the
// files in doubt are named, and both other ways on work.
TEST_F(RunScreensTest, DamagedTrashJournalIsNoDeadEnd)
{
    // Written out in full and apart from the exception below, which gets just the path and the
    // reason. The comparison thus also covers the sentence built around the two.
    const QString journalError = QStringLiteral(
        "Das Sicherheitsjournal „/store/S/trash-v1.jsonl“ ist unvollständig oder beschädigt: die Prüfsummenkette "
        "lässt sich in Zeile 2 nicht bestätigen. Es wird nichts automatisch verändert.");
    fakes.execution->reloadError =
        std::make_exception_ptr(TrashTransactionError::journalCorrupt(QStringLiteral("/store/S/trash-v1.jsonl"),
                                                                      QStringLiteral("die Prüfsummenkette lässt sich in "
                                                                                     "Zeile 2 nicht bestätigen")));
    resume(carrying({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified}));
    ASSERT_EVENTUALLY(find("alert.message") != nullptr);
    EXPECT_EQ(textOf(find("alert.message")),
              QStringLiteral("Das Papierkorb-Journal konnte nicht sicher fortgesetzt werden: ") + journalError);
    // The alert has to be closed before the screen below it can be used.
    h->click(find("alert.ok"));
    ASSERT_EVENTUALLY(!vm().alertMessage().has_value());

    EXPECT_EQ(textOf(find("trash.heading")), QStringLiteral("Bitte prüfe diese Papierkorb-Aktion."));
    EXPECT_FALSE(textOf(find("trash.subheading")).contains(QStringLiteral("unangetastet")));
    EXPECT_TRUE(shown(find("trash.banner")));
    // Names both files of the session: with a broken chain no entry can be relied on, whatever
    // state it was saved in.
    EXPECT_EQ(textOf(find("trash.reviewNames")), QStringLiteral("Zu prüfen: „IMG_1.JPG“, „IMG_2.JPG“"));
    // As with an entry under review, consent does not open the commit while the journal is in
    // doubt.
    h->click(find("trash.consent"));
    EXPECT_FALSE(find("trash.commit")->isEnabled());

    h->click(find("trash.reveal"));
    ASSERT_EQ(fakes.revealer->calls.size(), 1);
    EXPECT_EQ(fakes.revealer->calls.first(), QStringList{vm().trashPreparation()->stagingRoot});

    h->click(find("trash.defer"));
    ASSERT_EVENTUALLY(vm().route() == AppRoute::welcome);
    fakes.settle();
    EXPECT_FALSE(vm().alertMessage().has_value());
    // Leaving takes another way here than a normal deferral: the execution service is not asked to
    // defer, so the damaged journal is left alone, and the session is still offered for resuming.
    EXPECT_EQ(fakes.execution->deferrals.load(), 0);
    EXPECT_TRUE(vm().showResumeChoice());
}

// After the commit of a transaction a resumed session carried, the completed screen names the mode
// it was prepared in, never the safe copy that keeps originals unchanged.
TEST_F(RunScreensTest, CompletedTrashCommitNamesItsOwnMode)
{
    SortSession session = carrying({TrashTransactionState::stagedVerified, TrashTransactionState::deferred});
    // Only the session carries the trash mode; the selection in the view model stays at safeCopy,
    // as checked below. A completed screen that read the selection would name the wrong mode.
    session.operationMode = SortOperationMode::organizeAndTrash;
    resume(session);
    h->click(find("trash.consent"));
    h->click(find("trash.commit"));
    ASSERT_EVENTUALLY(find("route.completed") != nullptr && !vm().isApplying());
    fakes.settle();
    EXPECT_EQ(vm().selectedOperationMode(), SortOperationMode::safeCopy);
    EXPECT_EQ(textOf(find("completed.modeLine")), QStringLiteral("Aufräumen & Papierkorb"));
    EXPECT_EQ(textOf(find("completed.modeDescription")),
              RunScreenRules::modePresentation(SortOperationMode::organizeAndTrash).description);
    EXPECT_FALSE(textOf(find("completed.modeDescription")).contains(QStringLiteral("unverändert")));
}

// A deferral shows itself busy, runs once, and locks the commit meanwhile.
TEST_F(RunScreensTest, DeferringIsBusyOnceAndThenWelcomesTheSessionBack)
{
    // Holds the deferral halfway, so that the busy state lasts long enough to be checked.
    fakes.execution->deferGate = std::make_shared<Gate>();
    resume(carrying({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                     TrashTransactionState::stagedVerified}));
    h->click(find("trash.consent"));
    QQuickItem* defer = find("trash.defer");
    QQuickItem* commit = find("trash.commit");
    ASSERT_TRUE(commit->isEnabled());
    h->click(defer);
    // The second click comes while the first deferral is still open; the count of 1 at the end
    // shows that it started nothing.
    h->click(defer);
    ASSERT_EVENTUALLY(fakes.execution->deferGate->isWaiting());
    EXPECT_TRUE(vm().isApplying());
    EXPECT_FALSE(defer->isEnabled());
    EXPECT_FALSE(commit->isEnabled());
    EXPECT_TRUE(shown(find("trash.defer.busy")));
    // Just the two actions that would change the transaction are locked; looking at the folder and
    // changing the tick remain possible.
    EXPECT_TRUE(find("trash.reveal")->isEnabled());
    EXPECT_TRUE(find("trash.consent")->isEnabled());

    fakes.execution->deferGate->open();
    ASSERT_EVENTUALLY(vm().route() == AppRoute::welcome);
    fakes.settle();
    EXPECT_EQ(fakes.execution->deferrals.load(), 1);
    EXPECT_EQ(fakes.execution->commits.load(), 0);
    EXPECT_TRUE(vm().showResumeChoice());
}

TEST_F(RunScreensTest, AFailedDeferralIsAlertedAndCanBeRetried)
{
    // The error stays set on the fake, so the retry fails too. This shows that the button works
    // again after a failure, not that a second attempt succeeds.
    fakes.execution->deferError = std::make_exception_ptr(std::runtime_error("Journal nicht beschreibbar"));
    resume(carrying({TrashTransactionState::stagedVerified}));
    h->click(find("trash.defer"));
    ASSERT_EVENTUALLY(!vm().isApplying() && vm().alertMessage().has_value());
    EXPECT_EQ(vm().route(), AppRoute::trashConfirmation);
    EXPECT_FALSE(vm().alertMessage()->isEmpty());
    // Has to be cleared before the retry, otherwise the second wait could be satisfied by the
    // first alert.
    vm().setAlertMessage(std::nullopt);
    EXPECT_TRUE(find("trash.defer")->isEnabled());
    EXPECT_FALSE(shown(find("trash.defer.busy")));
    h->click(find("trash.defer"));
    ASSERT_EVENTUALLY(!vm().isApplying() && vm().alertMessage().has_value());
    EXPECT_EQ(fakes.execution->deferrals.load(), 2);
}

TEST_F(RunScreensTest, ADoubleClickOnTheCommitCommitsOnce)
{
    // With real fades the trash screen is still there for the second click, as in the double click
    // test of the confirmation.
    resume(carrying({TrashTransactionState::stagedVerified, TrashTransactionState::deferred}), /*reduceMotion=*/false);
    h->click(find("trash.consent"));
    doubleClick(find("trash.commit"));
    ASSERT_TRUE(waitFor([&] { return !vm().isApplying(); }));
    fakes.settle();
    EXPECT_EQ(vm().route(), AppRoute::completed);
    // The missing alert belongs to this check: the second click must be dropped without a message.
    EXPECT_EQ(fakes.execution->commits.load(), 1);
    EXPECT_FALSE(vm().alertMessage().has_value());
}
