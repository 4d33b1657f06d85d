// The counts, timeline and open count kept up per changed motif equal a full recount after every
// step of a random review (decisions, undos, corrections, failed writes, format changes).
#include "ViewModelFixture.h"

#include <random>

using namespace tavelin;
using namespace tavelin::test;

namespace {

class IncrementalCountsTest : public ViewModelFixture {};

// One review per decision kind, every motif decided with it, and one (-1) with the kinds in turn.
class EveryDecisionKind : public ViewModelFixture, public testing::WithParamInterface<int> {
protected:
    PhotoDecision decisionOf(qsizetype motif) const
    {
        return GetParam() < 0 ? allPhotoDecisions[size_t(motif) % allPhotoDecisions.size()]
                              : allPhotoDecisions[size_t(GetParam())];
    }
};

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
        const PhotoDecision decision = allPhotoDecisions[size_t(pick(int(allPhotoDecisions.size())))];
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
            vm->chooseFormatReview(allFormatReviewChoices[size_t(pick(int(allFormatReviewChoices.size())))]);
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
        ASSERT_EQ(vm->openGroupCount(), groups.size() - ReviewRules::decidedCount(full.counts));
        for (qsizetype i = 0; i < groups.size(); ++i)
            ASSERT_EQ(vm->decision(i), vm->decision(groups[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(IncrementalCounts, EveryDecisionKind, testing::Range(-1, int(allPhotoDecisions.size())),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? std::string("KindsInTurn")
                                                   : toRaw(allPhotoDecisions[size_t(info.param)]).toStdString();
                         });

// Every decision kind closes its motifs, counts and shows on the timeline like the others: a place
// that names the decisions by hand (an array of counts, a sum, a bound, a count property, a timeline
// byte) falls short for the kind it forgot and shows here.
TEST_P(EveryDecisionKind, DecidesEveryMotif)
{
    review(mixedFolder(), false);
    const QList<ReviewGroup> groups = vm->effectiveReviewGroups();
    ASSERT_GT(groups.size(), qsizetype(allPhotoDecisions.size()));
    for (qsizetype motif = 0; motif < groups.size(); ++motif) {
        ASSERT_EQ(vm->currentIndex(), motif);
        decide(decisionOf(motif));
    }

    QMap<PhotoDecision, qint64> expected;
    for (qsizetype motif = 0; motif < groups.size(); ++motif)
        ++expected[decisionOf(motif)];
    EXPECT_EQ(vm->openGroupCount(), 0);
    EXPECT_EQ(vm->classifiedCount(), groups.size());
    EXPECT_EQ(vm->decisionCounts(), expected);
    for (const PhotoDecision kind : allPhotoDecisions) {
        // QML reads each kind's count by its stored name: keepCount, maybeCount, deleteCount.
        const QByteArray property = toRaw(kind).toLatin1() + "Count";
        EXPECT_EQ(vm->property(property.constData()), QVariant(qlonglong(expected.value(kind))))
            << property.constData();
    }
    const QByteArray timeline = vm->decisionTimeline();
    ASSERT_EQ(timeline.size(), groups.size());
    for (qsizetype motif = 0; motif < groups.size(); ++motif) {
        SCOPED_TRACE(testing::Message() << "motif " << motif);
        EXPECT_EQ(vm->decision(motif), decisionOf(motif));
        EXPECT_EQ(ReviewRules::timelineDecision(timeline[motif]), decisionOf(motif));
    }
    const ReviewRules::Tally full = ReviewRules::recount(groups, vm->photos(), PhotoIndex(vm->photos()));
    EXPECT_EQ(full.timeline, timeline);
    EXPECT_EQ(ReviewRules::decidedCount(full.counts), groups.size());
}
