#pragma once

// The keys of the buttons that decide a motif (the review's dock, an audit row's decisions): an
// application-wide event filter that carries out Space, Return and Enter on such a button itself,
// in every window of the application, once per press. A button marks itself with the QML property
// `decides`; Qt Quick would press it on Space's press and click it on Space's release, and a held
// key's repeats come as release/press pairs, so each repeat clicked again and a held Space decided
// motif after motif. Here a press decides on its way down, and repeats (marked by Qt, or found by
// HeldKeys when they come split and unmarked) and releases decide nothing (ReviewRules::
// decisionKeyAction). Other buttons keep Qt's own handling.

#include "ui/shell/HeldKeys.h"

#include <QObject>

class QQuickItem;

namespace tavelin {

class DecisionKeyFilter final : public QObject {
    Q_OBJECT
public:
    // Installs itself on the application, for as long as it exists.
    explicit DecisionKeyFilter(QObject* parent = nullptr);
    ~DecisionKeyFilter() override;

    // Whether `item` is a button that decides a motif.
    static bool decides(const QQuickItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HeldKeys m_keys;
};

}  // namespace tavelin
