// The counts, timeline and open count kept up per changed motif equal a full recount after every
// step of a random review (decisions, undos, corrections, failed writes, format changes).
#include "ViewModelFixture.h"

#include <random>

using namespace tavelin;
using namespace tavelin::test;

namespace {

class IncrementalCountsTest : public ViewModelFixture {};

QList<PhotoItem> mixedFolder()
{
    QList<PhotoItem> photos;
    for (int i = 0; i < 8; ++i) {
        photos.append(photoItem(QStringLiteral("/p/P%1.CR2").arg(i)));
        photos.append(photoItem(QStringLiteral("/p/P%1.JPG").arg(i)));
    }
    for (int i = 0; i < 5; ++i)
        photos.append(photoItem(QStringLiteral("/p/S%1.JPG").arg(i)));
    for (int i = 0; i < 3; ++i)
        photos.append(photoItem(QStringLiteral("/p/R%1.NEF").arg(i)));
    return photos;
}

}  // namespace

TEST_F(IncrementalCountsTest, EqualsTheFullRecountAfterEveryStep)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    review(mixedFolder());
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };

    for (int step = 0; step < 400; ++step) {
        const int op = pick(100);
        const PhotoDecision decision = PhotoDecision(pick(3));
        if (op < 55) {
            openGate(*vm);
            vm->classify(decision);
        } else if (op < 75) {
            vm->undoLastDecision();
        } else if (op < 90) {
            const auto& groups = vm->effectiveReviewGroups();
            if (!groups.isEmpty())
                vm->reclassify(decision, groups[pick(int(groups.size()))].id);
        } else if (op < 94) {
            vm->chooseFormatReview(FormatReviewChoice(pick(3)));
        } else {
            vm->showGroupInMainReview(vm->effectiveReviewGroups().value(pick(5)).id);
        }
        // Let every write of this step finish, some of them failing.
        while (fakes.store->pendingCount() > 0 || vm->isCommittingDecision()) {
            if (fakes.store->pendingCount() > 0) {
                if (pick(6) == 0)
                    fakes.store->failNext();
                else
                    fakes.store->releaseNext();
            }
            ASSERT_TRUE(waitFor([&] { return fakes.store->pendingCount() > 0 || !vm->isCommittingDecision(); }));
        }
        const auto& groups = vm->effectiveReviewGroups();
        const ReviewRules::Tally full = ReviewRules::recount(groups, vm->photos(), PhotoIndex(vm->photos()));
        QMap<PhotoDecision, qint64> expected;
        for (PhotoDecision d : allPhotoDecisions) {
            if (full.counts[size_t(d)] > 0)
                expected.insert(d, full.counts[size_t(d)]);
        }
        ASSERT_EQ(vm->decisionCounts(), expected) << "step " << step;
        ASSERT_EQ(vm->decisionTimeline(), full.timeline) << "step " << step;
        ASSERT_EQ(vm->openGroupCount(), groups.size() - (full.counts[0] + full.counts[1] + full.counts[2]));
        for (qsizetype i = 0; i < groups.size(); ++i)
            ASSERT_EQ(vm->decision(i), vm->decision(groups[i]));
    }
}
