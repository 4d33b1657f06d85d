// The audit window's state on the real view model with fake services and recording window
// operations: the order of its sequences (close, confirm, show large), the guards during a run,
// and its list model, which must change by the smallest step so the list never jumps.
#include "FakeAuditServices.h"
#include "controller/ViewModelFixture.h"
#include "ui/audit/ReviewAuditState.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <functional>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// The window operations write their names into ops->calls; tests that care about order let view
// model signals write into the same list and compare it as a whole. reviewDecided() has to come
// first in a test, since it creates state. TearDown() ends a run that a test has left standing.
class ReviewAuditStateTest : public ViewModelFixture {
protected:
    std::shared_ptr<RecordingWindowOps> ops = std::make_shared<RecordingWindowOps>();
    std::shared_ptr<FakeThumbnailSource> thumbnails = std::make_shared<FakeThumbnailSource>();
    AuditWindowServices services{ops, thumbnails};
    // Is given plain pointers to the view model and to services. As the last member it is
    // destroyed first, before either of them.
    std::unique_ptr<ReviewAuditState> state;

    void TearDown() override
    {
        // A test may end with its run still held at the gate, and the wait below would then time
        // out.
        if (fakes.execution->runGate)
            fakes.execution->runGate->open();
        if (vm) {
            EXPECT_TRUE(waitFor([&] { return !vm->isApplying(); })) << "never came: !vm->isApplying()";
        }
        fakes.settle();
    }

    // Six motifs, every one decided: keep, maybe (pair), delete, keep, maybe, keep.
    static QList<PhotoItem> sixMotifs()
    {
        // Seven photos make six motifs, as b.JPG and b.NEF are one. Places in the photo list and
        // in the motif list therefore differ from c.jpg on: it is photo 3 but motif 2.
        return {photoItem("/p/a.jpg"), photoItem("/p/b.JPG"), photoItem("/p/b.NEF"), photoItem("/p/c.jpg"),
                photoItem("/p/d.jpg"), photoItem("/p/e f.jpg"), photoItem("/p/g.jpg")};
    }
    // Brings the view model to a review in which every motif is decided and then makes state on
    // it. Tests that release saves one by one leave gated on; with false a save goes through by
    // itself unless the test holds the store back.
    void reviewDecided(bool gated = true)
    {
        review(sixMotifs(), gated);
        QList<PhotoItem> photos = vm->photos();
        // One decision for each photo, not for each motif: places 1 and 2 are the pair b.JPG and
        // b.NEF. They have to agree, or that motif would count as undecided and openGroupCount()
        // would not be 0.
        const PhotoDecision decisions[] = {PhotoDecision::keep, PhotoDecision::maybe, PhotoDecision::maybe,
                                           PhotoDecision::del,  PhotoDecision::keep,  PhotoDecision::maybe,
                                           PhotoDecision::keep};
        for (qsizetype i = 0; i < photos.size(); ++i)
            photos[i].decision = decisions[i];
        vm->replacePhotosForTesting(photos);
        ASSERT_EQ(vm->reviewGroups().size(), 6);
        ASSERT_EQ(vm->openGroupCount(), 0);
        state = std::make_unique<ReviewAuditState>(vm.get(), &services);
    }
    // Looks a motif up by the end of its preview's path, so the pair is found as b.JPG and not by
    // its other file. A file no longer in the list gives an empty id.
    QString idOf(const QString& file) const
    {
        for (const ReviewGroup& group : vm->reviewGroups())
            if (group.previewURL.endsWith(file))
                return group.id;
        return {};
    }
    // The rows follow the view model one turn later.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST_F(ReviewAuditStateTest, ConfirmClosesAndRaisesOnlyWhenTheConfirmationScreenOpened)
{
    reviewDecided(false);
    // A decision of the main window still being saved: the flow refuses silently, the window stays.
    fakes.store->autoRelease = false;
    QList<PhotoItem> photos = vm->photos();
    // a.jpg is opened again so that classify() can decide it and leave a save held in the store.
    // All motifs are decided while it waits, so the save alone is what holds confirm() back.
    photos[0].decision = std::nullopt;
    vm->replacePhotosForTesting(photos);
    openGate(*vm);
    vm->classify(PhotoDecision::keep);
    ASSERT_TRUE(vm->isCommittingDecision());
    ASSERT_EQ(vm->openGroupCount(), 0);
    EXPECT_TRUE(state->confirmEnabled());  // stays enabled, a press does nothing
    state->confirm();
    EXPECT_EQ(vm->route(), AppRoute::reviewing);
    EXPECT_FALSE(vm->alertMessage());
    EXPECT_TRUE(ops->calls->isEmpty());
    fakes.store->releaseAll();
    ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
    fakes.store->autoRelease = true;

    state->confirm();
    EXPECT_EQ(vm->route(), AppRoute::confirmation);
    EXPECT_EQ(*ops->calls, QStringList({"close", "raise"}));
}

TEST_F(ReviewAuditStateTest, CloseReportsNotPresentedBeforeTheWindowCloses)
{
    reviewDecided();
    // Set before the signal is connected, so that only the change made by close() gets into the
    // list.
    vm->setReviewAuditPresented(true);
    QObject::connect(vm.get(), &TavelinViewModel::auditChanged, [this] {
        ops->calls->append(QStringLiteral("presented=") + (vm->isReviewAuditPresented() ? "true" : "false"));
    });
    state->close();
    EXPECT_EQ(*ops->calls, QStringList({"presented=false", "close"}));
    EXPECT_EQ(vm->route(), AppRoute::reviewing);
}

TEST_F(ReviewAuditStateTest, ShowLargeShowsTheMotifThenClosesAndRaisesWhateverTheId)
{
    reviewDecided();
    QObject::connect(vm.get(), &TavelinViewModel::currentIndexChanged,
                     [this] { ops->calls->append(QStringLiteral("index=") + QString::number(vm->currentIndex())); });
    vm->setReviewAuditPresented(true);
    // d.jpg is the fourth motif, hence index 3; counted in photos it would be 4, because of the
    // pair before it.
    state->showLarge(idOf("d.jpg"));
    EXPECT_EQ(*ops->calls, QStringList({"index=3", "close", "raise"}));
    EXPECT_FALSE(vm->isReviewAuditPresented());

    ops->calls->clear();
    state->showLarge(QStringLiteral("no such motif"));
    EXPECT_EQ(*ops->calls, QStringList({"close", "raise"}));
    EXPECT_EQ(vm->route(), AppRoute::reviewing);
    EXPECT_EQ(vm->currentIndex(), 3);
}

TEST_F(ReviewAuditStateTest, DuringARunTheHandOverActionsChangeNothingButTheWindow)
{
    reviewDecided(false);
    vm->beginCompletionFlow();
    ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage(); }));
    ASSERT_TRUE(vm->canExecute());
    // Gate and count have to be set before applySort(): the run stops at the gate after its first
    // record, which keeps the route at executing for the rest of the test. TearDown() opens the
    // gate.
    fakes.execution->runGate = std::make_shared<Gate>();
    fakes.execution->holdAfterRecords = 1;
    vm->applySort();
    ASSERT_TRUE(waitFor([&] { return fakes.execution->runGate->isWaiting(); }));
    ASSERT_EQ(vm->route(), AppRoute::executing);
    // The audit window may be open meanwhile (a loaded session went on to a run).
    auto running = std::make_unique<ReviewAuditState>(vm.get(), &services);
    const qsizetype snapshots = fakes.store->snapshotsAsked.size();
    const qsizetype appends = fakes.store->appendsAsked.size();

    running->confirm();
    EXPECT_EQ(vm->route(), AppRoute::executing);
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), snapshots);
    EXPECT_FALSE(vm->alertMessage());
    EXPECT_TRUE(ops->calls->isEmpty());  // the window stays open

    running->showLarge(idOf("a.jpg"));
    EXPECT_EQ(vm->route(), AppRoute::executing);
    EXPECT_EQ(*ops->calls, QStringList({"close", "raise"}));

    running->decide(int(PhotoDecision::del), idOf("a.jpg"));
    EXPECT_EQ(vm->decision(vm->reviewGroups()[0]), PhotoDecision::keep);
    EXPECT_EQ(fakes.store->appendsAsked.size(), appends);
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), snapshots);
}

TEST_F(ReviewAuditStateTest, AMotifChangedOutOfTheFilterStaysWhileSavingThenLeavesByOneRemoval)
{
    reviewDecided();
    state->setFilter(ReviewAuditFilter::keep);
    ASSERT_EQ(state->visibleGroupIDs(), QStringList({idOf("a.jpg"), idOf("d.jpg"), idOf("g.jpg")}));
    QSignalSpy resets(state->visibleGroups(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(state->visibleGroups(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(state->visibleGroups(), &QAbstractItemModel::dataChanged);

    // d.jpg is row 1 of the three. Its new decision no longer fits the filter, but the motif whose
    // save is pending stays visible, so the count is still 3 and only that row changes.
    state->decide(int(PhotoDecision::maybe), idOf("d.jpg"));
    settle();
    EXPECT_EQ(state->visibleCount(), 3);
    EXPECT_TRUE(state->controlsDisabled());
    EXPECT_FALSE(state->confirmEnabled());
    EXPECT_TRUE(state->isSaving());
    const QModelIndex row = state->visibleGroups()->index(1);
    EXPECT_EQ(row.data(ReviewAuditListModel::DecisionRole).toInt(), int(PhotoDecision::maybe));
    EXPECT_TRUE(row.data(ReviewAuditListModel::IsSavingRole).toBool());
    EXPECT_FALSE(state->visibleGroups()->index(0).data(ReviewAuditListModel::IsSavingRole).toBool());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    // the badges count at once, before the save
    EXPECT_EQ(state->decisionCounts().value(int(TavelinViewModel::Decision::Keep)).toInt(), 2);

    fakes.store->releaseNext();
    ASSERT_EVENTUALLY(state->visibleCount() == 2);
    EXPECT_EQ(state->visibleGroupIDs(), QStringList({idOf("a.jpg"), idOf("g.jpg")}));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_FALSE(state->controlsDisabled());
    EXPECT_TRUE(state->confirmEnabled());
}

TEST_F(ReviewAuditStateTest, TypingOnDeletingAndChangingTheFilterDuringASearchShowTheMatchingMotifs)
{
    reviewDecided();
    // keep a.jpg, maybe b.JPG + b.NEF, delete c.jpg, keep d.jpg, maybe "e f.jpg", keep g.jpg.
    struct Step {
        const char* search;
        ReviewAuditFilter filter;
        // Each motif is named by its preview, so the text "b.n", which is found in b.NEF, is
        // expected as b.JPG.
        QStringList files;
    };
    // Run in this order on one state, so every search starts from the one before it. The two rows
    // with "f" matter most: under keep it shows nothing, and the change to maybe has to find b.JPG
    // and "e f.jpg" again, which fails if a search is narrowed from the visible rows instead of
    // from its own matches.
    const Step steps[] = {
        {"j", ReviewAuditFilter::all, {"a.jpg", "b.JPG", "c.jpg", "d.jpg", "e f.jpg", "g.jpg"}},
        {"jp", ReviewAuditFilter::keep, {"a.jpg", "d.jpg", "g.jpg"}},
        {"jpg", ReviewAuditFilter::keep, {"a.jpg", "d.jpg", "g.jpg"}},
        {"f", ReviewAuditFilter::keep, {}},
        {"f", ReviewAuditFilter::maybe, {"b.JPG", "e f.jpg"}},  // ".NEF" holds an f
        {"", ReviewAuditFilter::maybe, {"b.JPG", "e f.jpg"}},
        {"b", ReviewAuditFilter::maybe, {"b.JPG"}},
        {"b.n", ReviewAuditFilter::maybe, {"b.JPG"}},
        {"b.n", ReviewAuditFilter::all, {"b.JPG"}},
        {"b", ReviewAuditFilter::all, {"b.JPG"}},
        {"", ReviewAuditFilter::del, {"c.jpg"}},
        {"C", ReviewAuditFilter::all, {"c.jpg"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.search) + "|" + toRaw(step.filter).toStdString());
        state->setFilter(step.filter);
        state->setSearchText(QString::fromUtf8(step.search));
        QStringList expected;
        for (const QString& file : step.files)
            expected.append(idOf(file));
        // No settle() is needed: a new filter or text takes effect within the call.
        EXPECT_EQ(state->visibleGroupIDs(), expected);
        EXPECT_EQ(state->visibleCount(), expected.size());
    }
}

TEST_F(ReviewAuditStateTest, ASearchOrFilterChangeReplacesTheRowsInPlaceAndOnlyANewMotifListResets)
{
    reviewDecided();
    ReviewAuditListModel* model = state->visibleGroups();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy replaced(state.get(), &ReviewAuditState::rowsReplaced);
    // The rows both lists have are changed in place, the rest removed or inserted at the end;
    // -1: no such signal.
    struct Step {
        const char* search;
        ReviewAuditFilter filter;
        int lastChanged;
        int removedFrom;
        int insertedFrom;
    };
    // The numbers follow from the row before, so the order counts. From 6 rows to 3, rows 0 to 2
    // are changed in place and 3 to 5 removed. Each step alters the filter or the text but not
    // both; the other call below changes nothing, which is why one rowsReplaced is enough.
    const Step steps[] = {
        {"", ReviewAuditFilter::keep, 2, 3, -1},   // 6 rows → 3
        {"", ReviewAuditFilter::maybe, 1, 2, -1},  // 3 → 2
        {"", ReviewAuditFilter::all, 1, -1, 2},    // 2 → 6
        {"jpg", ReviewAuditFilter::all, -1, -1, -1},  // the same 6 rows: nothing to tell
        {"zz", ReviewAuditFilter::all, -1, 0, -1},  // 6 → none
        {"j", ReviewAuditFilter::all, -1, -1, 0},   // none → 6
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.search) + "|" + toRaw(step.filter).toStdString());
        for (QSignalSpy* spy : {&changed, &removed, &inserted, &replaced})
            spy->clear();
        state->setFilter(step.filter);
        state->setSearchText(QString::fromUtf8(step.search));
        const bool moved = step.lastChanged >= 0 || step.removedFrom >= 0 || step.insertedFrom >= 0;
        EXPECT_EQ(replaced.size(), moved ? 1 : 0);
        ASSERT_EQ(changed.size(), step.lastChanged >= 0 ? 1 : 0);
        if (step.lastChanged >= 0) {
            EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
            EXPECT_EQ(changed[0][1].toModelIndex().row(), step.lastChanged);
        }
        ASSERT_EQ(removed.size(), step.removedFrom >= 0 ? 1 : 0);
        if (step.removedFrom >= 0) {
            EXPECT_EQ(removed[0][1].toInt(), step.removedFrom);
        }
        ASSERT_EQ(inserted.size(), step.insertedFrom >= 0 ? 1 : 0);
        if (step.insertedFrom >= 0) {
            EXPECT_EQ(inserted[0][1].toInt(), step.insertedFrom);
        }
    }
    EXPECT_EQ(resets.size(), 0);

    // A new motif list is one reset.
    QList<PhotoItem> photos = vm->photos();
    // The last photo is g.jpg, a motif of its own. The search "j" still matches the five that
    // remain.
    photos.removeLast();
    vm->replacePhotosForTesting(photos);
    settle();
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(state->visibleCount(), 5);
}

// The keyboard's place, (row, control), through the keys, the rows changing under it, and the view
// scrolling: it is held at the ends, stays with its motif, and goes to the row that took its place
// when its motif leaves.
TEST_F(ReviewAuditStateTest, TheKeyboardsPlaceFollowsItsMotifAndStaysWithinTheRows)
{
    reviewDecided(false);
    // keep a.jpg, maybe b.JPG + b.NEF, delete c.jpg, keep d.jpg, maybe "e f.jpg", keep g.jpg.
    struct Step {
        const char* name;
        std::function<void()> change;
        QString file;  // of the current row; empty: none
        int control;
    };
    const auto search = [this](const char* text) { return [this, text] { state->setSearchText(QString::fromUtf8(text)); }; };
    const auto filter = [this](ReviewAuditFilter f) { return [this, f] { state->setFilter(f); }; };
    const auto move = [this](int rows, int controls) { return [this, rows, controls] { state->moveCurrent(rows, controls); }; };
    // A view 450 high shows two rows whole: they take 212 + 200 = 412, a third would need 624.
    // moves is what movePaged() has to return, false for a key that does not page.
    const auto page = [this](Qt::Key key, bool moves) {
        return [this, key, moves] { EXPECT_EQ(state->movePaged(key, 450, 200, 212), moves); };
    };
    // Each step goes on from the one before. Where a motif disappears, its row number decides:
    // under keep d.jpg is row 1 of three, the search "g.jpg" leaves a single row, and the place is
    // held at row 0. The control lives through all of this, even while there is no row.
    const Step steps[] = {
        {"opened", [] {}, "a.jpg", 0},
        {"held at the first", move(-1, -1), "a.jpg", 0},
        {"down and right", move(3, 2), "d.jpg", 2},
        {"held at the last", move(9, 9), "g.jpg", 3},
        {"up", move(-2, 0), "d.jpg", 3},
        {"a filter moves the motif's row", filter(ReviewAuditFilter::keep), "d.jpg", 3},
        {"a search hides it: the row in its place", search("g.jpg"), "g.jpg", 3},
        {"no row left", search("zz"), "", 3},
        {"rows again: the first", search(""), "a.jpg", 3},
        {"its motif leaves after its save: the next row",
         [this] {
             state->decide(int(TavelinViewModel::Decision::Maybe), idOf("a.jpg"));
             ASSERT_TRUE(waitFor([&] { return state->visibleCount() == 2; }));
         },
         "d.jpg", 3},
        {"a new motif list keeps the motif",
         [this] {
             // a.jpg is dropped for the rest of the steps. With all rows shown d.jpg is then row
             // 2, its top at 212 * 2 = 424, which is where the view of the later step begins.
             QList<PhotoItem> photos = vm->photos();
             photos.removeFirst();
             vm->replacePhotosForTesting(photos);
             settle();
         },
         "d.jpg", 3},
        {"all rows: the motif's row", filter(ReviewAuditFilter::all), "d.jpg", 3},
        {"a view showing it whole keeps it", [this] { state->keepCurrentInView(212 * 2, 450, 200, 212); }, "d.jpg", 3},
        {"a view above it: its last row shown whole", [this] { state->keepCurrentInView(0, 450, 200, 212); }, "c.jpg", 3},
        {"Page Up in a view of two rows: held at the first", page(Qt::Key_PageUp, true), "b.JPG", 3},
        {"End: the last row", page(Qt::Key_End, true), "g.jpg", 3},
        {"any other key: no move", page(Qt::Key_Space, false), "g.jpg", 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        settle();
        EXPECT_EQ(state->currentRow(), step.file.isEmpty() ? -1 : int(state->visibleGroupIDs().indexOf(idOf(step.file))));
        if (!step.file.isEmpty()) {
            // indexOf() gives -1 for a motif that is not visible, which would match a missing
            // current row; this makes sure the motif is really there.
            EXPECT_EQ(state->visibleGroupIDs().value(state->currentRow()), idOf(step.file));
        }
        EXPECT_EQ(state->currentControl(), step.control);
    }
}

TEST_F(ReviewAuditStateTest, ModelStaysConsistentOverRandomSteps)
{
    reviewDecided();
    QAbstractItemModelTester tester(state->visibleGroups(), QAbstractItemModelTester::FailureReportingMode::Warning);
    // The fixed seed gives the same steps on every run, so a failing step number can be reached
    // again.
    QRandomGenerator random(17);
    const QStringList searches{"", "", "j", "jp", "jpg", "B", "b.", "nef", " ", "zz", "a"};
    QStringList files{"a.jpg", "b.JPG", "c.jpg", "d.jpg", "e f.jpg", "g.jpg"};
    for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE(step);
        switch (random.bounded(6)) {
        case 0: state->setSearchText(searches[random.bounded(searches.size())]); break;
        // 4 is the number of filters and has to grow with the list, or a new one would not be
        // drawn.
        case 1: state->setFilter(allReviewAuditFilters[random.bounded(4)]); break;
        // The file may have been dropped by case 5; idOf() then gives an empty id, and decide()
        // has to cope with it.
        case 2: state->decide(random.bounded(3), idOf(files[random.bounded(files.size())])); break;
        case 3:
            if (fakes.store->pendingCount() > 0)
                fakes.store->releaseNext();
            break;
        case 4:
            if (fakes.store->pendingCount() > 0)
                fakes.store->failNext();
            break;
        case 5: {
            // The list is exchanged only while no save is held, so the motif being saved is not
            // taken away.
            if (fakes.store->pendingCount() > 0)
                break;
            // A new motif list: one file dropped or all of them back.
            QList<PhotoItem> photos = vm->photos();
            // At most one photo goes at a time and at least four remain. The full list comes back
            // without the decisions that reviewDecided() has set.
            if (photos.size() > 4 && random.bounded(2) == 0)
                photos.removeAt(random.bounded(photos.size()));
            else
                photos = sixMotifs();
            vm->replacePhotosForTesting(photos);
            break;
        }
        }
        // Waits until a save is held by the store or none is under way, so the view model does not
        // change between the two readings below.
        EXPECT_TRUE(waitFor([&] { return fakes.store->pendingCount() > 0 || !vm->isCommittingDecision(); }, 30000)) << "never came: fakes.store->pendingCount() > 0 || !vm->isCommittingDecision()";
        settle();
        // The rows are exactly what the rules give for the view model as it is now.
        const auto expected = ReviewAudit::visibleGroupIndices(
            vm->reviewGroups(), nullptr, [&](int i) { return vm->decision(vm->reviewGroups()[i]); },
            state->searchText(), state->filter(), vm->pendingDecisionGroupID());
        ASSERT_EQ(state->visibleGroups()->rows(), expected);
        // The rows being right does not show that their data was refreshed, so the decision of
        // each is compared too; -1 stands for undecided.
        for (int row = 0; row < state->visibleCount(); ++row) {
            const ReviewGroup& group = vm->reviewGroups()[expected[row]];
            const auto decision = vm->decision(group);
            ASSERT_EQ(state->visibleGroups()->index(row).data(ReviewAuditListModel::DecisionRole).toInt(),
                      decision ? int(*decision) : -1);
        }
    }
    vm->setAlertMessage(std::nullopt);
    fakes.store->releaseAll();
}
