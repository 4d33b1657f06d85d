#pragma once

// A view model on fakes, with helpers to bring it into review.

#include "controller/TavelinViewModel.h"
#include "support/controller/ControllerFakes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

namespace tavelin::test {

class ViewModelFixture : public ::testing::Test {
protected:
    FakeServices fakes;
    std::unique_ptr<TavelinViewModel> vm;

    void make(bool withStore = true) { vm = std::make_unique<TavelinViewModel>(fakes.services(withStore)); }

    // Three single JPEGs in /p.
    static QList<PhotoItem> threeJpegs()
    {
        return {photoItem("/p/IMG_1.JPG"), photoItem("/p/IMG_2.JPG"), photoItem("/p/IMG_3.JPG")};
    }
    // A JPEG + RAW pair, then a single JPEG.
    static QList<PhotoItem> pairAndSingle()
    {
        return {photoItem("/p/IMG_1.CR2"), photoItem("/p/IMG_1.JPG"), photoItem("/p/IMG_2.JPG")};
    }

    // Loads /p with these photos, starts the review (store answering at once while setting up),
    // then gates the store again.
    void review(const QList<PhotoItem>& photos, bool gated = true)
    {
        if (!vm)
            make();
        fakes.folders->insert(QStringLiteral("/p"), photos);
        fakes.store->autoRelease = true;
        startReview(*vm, QStringLiteral("/p"));
        ASSERT_EQ(vm->route(), AppRoute::reviewing);
        EXPECT_TRUE(waitFor([&] { return vm->lastSavedAt().has_value(); })) << "never came: vm->lastSavedAt().has_value()";
        // The other snapshots of the start (the base's place, the review's start) are answered by
        // now; their answers are taken in too, so none lands after the test has moved the clock.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        fakes.store->autoRelease = !gated;
        openGate(*vm);
    }

    // Decides the current motif and lets its write finish.
    void decide(PhotoDecision decision)
    {
        openGate(*vm);
        vm->classify(decision);
        if (fakes.store->autoRelease) {
            EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
            return;
        }
        fakes.store->releaseNext();
        EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    }

    std::optional<PhotoDecision> fileDecision(const QString& path) const
    {
        for (const PhotoItem& photo : vm->photos()) {
            if (photo.sourceURL == path)
                return photo.decision;
        }
        return std::nullopt;
    }
};

}  // namespace tavelin::test
