#pragma once

// The main window brought to each screen on the view model with fake services, for tests that walk
// every screen the same way (scrolling, keyboard focus, accessibility).

#include "MainWindowHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavelin::test {

class ScreenStates : public ::testing::Test {
public:
    void TearDown() override;

    // The window on the welcome screen, at `size` (the window's minimum when empty).
    void make(QSize size = {});
    TavelinViewModel& vm() const { return *h->viewModel; }
    QQuickItem* find(const QString& name) const { return h->find(name); }
    QQuickItem* find(const char* name) const { return h->find(QString::fromLatin1(name)); }

    // The setup screen after a scan of /p with two JPEGs and their RAWs.
    void toSetup();
    // The review of /p in safe-copy mode.
    void toReview();
    // The confirmation screen with every motif kept; waits for the estimate unless it is held.
    void toConfirmation();
    // A run held before its first record.
    void toExecution();
    // The completed screen with the result as `edit` leaves it.
    void toCompleted(std::function<void(SortResult&)> edit);
    // The trash confirmation of a resumed session whose three staged entries are in `states`.
    void toTrashConfirmation(const QList<TrashTransactionState>& states);

    FakeServices fakes;
    ControllerServices services;
    // The window's keys reach the view model through the application's own filter (the menu bar's
    // keyboard mode with them), as MainWindowHarness's `realKeys`.
    bool realKeys = false;
    std::unique_ptr<MainWindowHarness> h;
};

}  // namespace tavelin::test
