/*
 * Brings the main window to a chosen screen on faked services, so that a test can begin there. The
 * steps build on one another: review goes through setup, confirmation through review, and both
 * execution and completion through confirmation, while the trash screen is reached by resuming a
 * stored session. They share one harness and one set of fakes, and each waits for its route's item
 * to appear.
 */
#include "ScreenStates.h"

#include "support/TestSupport.h"
#include "ui/design/Motion.h"

#include <QTest>

namespace tavelin::test {

namespace {

QList<PhotoItem> pairs(const QString& folder, int count)
{
    QList<PhotoItem> photos;
    for (int i = 1; i <= count; ++i)
        for (const char* extension : {"JPG", "CR2"}) {
            PhotoItem photo = photoItem(QStringLiteral("%1/IMG_%2.%3").arg(folder).arg(i).arg(QLatin1String(extension)));
            photo.fileSize = 1000;
            photos.append(photo);
        }
    return photos;
}

// The shared session carrying a trash preparation, grouped by date, its discarded JPEGs on one card.
SortSession carrying(const QList<TrashTransactionState>& states)
{
    SortSession s = sessionCarryingTrash(states);
    s.groupByDate = true;
    SourceVolumeSummary card;
    card.id = QStringLiteral("uuid-card");
    card.name = QStringLiteral("KARTE");
    card.format = QStringLiteral("exfat");
    card.isLocal = true;
    card.isRemovable = true;
    s.trashPreparation->sourceVolumes = {card};
    s.trashPreparation->sameVolumeAsSource = true;
    return s;
}

}  // namespace

void ScreenStates::TearDown()
{
    // Work held at a gate cannot finish, so gates open before settling; one that was not set is
    // null.
    for (const auto& gate : {fakes.execution->runGate, fakes.execution->deferGate, fakes.execution->estimateGate})
        if (gate)
            gate->open();
    fakes.settle();
    if (h && h->window) {
        // Leave the screens while the window still renders, so their textures are freed.
        Motion::instance()->setReduceMotionOverride(true);
        if (vm().route() != AppRoute::welcome)
            vm().newSort();
        // EXPECT, not ASSERT: a failure here must not skip the reset below.
        EXPECT_TRUE(waitFor([&] { return find("route.welcome") != nullptr; })) << "never came: the welcome screen";
        // Qt may put off deleteLater() objects until control returns to an event loop, so they are
        // deleted here, before the last frame is rendered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        h->window->grabWindow();
    }
    h.reset();
    fakes.settle();
}

void ScreenStates::make(QSize size)
{
    fakes.store->autoRelease = true;
    services = fakes.services();
    h = std::make_unique<MainWindowHarness>(true, &services, false, realKeys);
    // QSize counts as empty if either side is zero or less; the window's minimum size then
    // applies.
    if (size.isEmpty())
        size = {h->window->minimumWidth(), h->window->minimumHeight()};
    h->window->resize(size);
    QCoreApplication::processEvents();
}

void ScreenStates::toSetup()
{
    // A window the test already made, perhaps at another size, is kept.
    if (!h)
        make();
    fakes.folders->insert(QStringLiteral("/p"), pairs(QStringLiteral("/p"), 2));
    vm().load(QStringLiteral("/p"));
    ASSERT_EVENTUALLY(find("route.setup"));
    ASSERT_EVENTUALLY(!vm().isTakingChosenBase());
}

void ScreenStates::toReview()
{
    toSetup();
    vm().selectOperationMode(SortOperationMode::safeCopy);
    vm().startReviewing();
    ASSERT_EVENTUALLY(find("route.reviewing"));
}

void ScreenStates::toConfirmation()
{
    toReview();
    for (qsizetype i = 0; i < vm().effectiveReviewGroups().size(); ++i) {
        openGate(vm());
        vm().classify(PhotoDecision::keep);
        ASSERT_EVENTUALLY(!vm().isCommittingDecision());
    }
    vm().beginCompletionFlow();
    ASSERT_EVENTUALLY(find("route.confirmation"));
    // With an estimate gate set, the estimate may still be held, so waiting for canExecute() could
    // time out.
    if (!fakes.execution->estimateGate) {
        ASSERT_EVENTUALLY(vm().canExecute());
    }
}

void ScreenStates::toExecution()
{
    // Set before applySort(), so the run stops at the gate and the executing screen stays;
    // TearDown opens it.
    fakes.execution->runGate = std::make_shared<Gate>();
    fakes.execution->holdAfterRecords = 0;
    toConfirmation();
    vm().applySort();
    ASSERT_EVENTUALLY(fakes.execution->runGate->isWaiting());
    ASSERT_EVENTUALLY(find("route.executing"));
}

void ScreenStates::toCompleted(std::function<void(SortResult&)> edit)
{
    toConfirmation();
    // Must be in place before applySort() starts the run whose result it edits.
    fakes.execution->editResult = std::move(edit);
    vm().applySort();
    ASSERT_EVENTUALLY(vm().route() == AppRoute::completed && !vm().isApplying());
    fakes.settle();
    ASSERT_EVENTUALLY(find("route.completed"));
}

void ScreenStates::toTrashConfirmation(const QList<TrashTransactionState>& states)
{
    fakes.store->latestIncomplete = carrying(states);
    if (!h)
        make();
    ASSERT_EVENTUALLY(vm().showResumeChoice());
    vm().resumeSavedSession();
    fakes.settle();
    ASSERT_EVENTUALLY(find("route.trashConfirmation"));
}

}  // namespace tavelin::test
