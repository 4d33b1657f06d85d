#pragma once

// The review screen's derived texts and the top bar's width rules, one pure function each,
// `ReviewScreenState`, which publishes them for the current motif of a view model to QML, and
// `DockTexts`, the decision dock's wording for QML.

#include "controller/TavelinViewModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavelin::ReviewTexts {

// "Motiv <min(index + 1, max(count, 1))> von <count>", plain digits.
QString counterText(qint64 currentIndex, qint64 count);
// "Noch <n> offen".
QString openCountText(qint64 openCount);
// The last path component; empty for an empty path.
QString fileName(const QString& path);
// "JPEG + RAW" for a pair, "1 Datei" for everything else (a single file, no motif).
QString scopeTitle(qsizetype memberCount);
// The motif's total size as the byte formatter writes it; the members that are no photo count 0.
QString sizeText(qint64 bytes);
// The mode label of the top bar: its title and its help text.
QString modeTitle(SortOperationMode mode);
QString modeDescription(SortOperationMode mode);
// The inspector's note under a motif: "<n> Datei(en) erhalten dieselbe Entscheidung.", the
// count as it is (the wording stays the same for one file and for none).
QString sameDecisionText(qint64 memberCount);
// The timeline's width in the top bar: the bar's free width (inner width less every other
// element's natural width, the spacings and the two spacers' minimum of 8 each), kept in 240…500.
double timelineWidth(double innerWidth, double othersWidth, double spacings);
// Each of the two spacers around the timeline and the counts: half of what the timeline leaves of
// the free width, at least 8.
double spacerWidth(double innerWidth, double othersWidth, double spacings);
// The top bar's last slot holds the open count while motifs are open, else the audit button; it
// is as wide as the element it shows, at least 120, so the bar does not jump for short texts.
double auditSlotWidth(bool hasOpenMotifs, double openCountWidth, double auditButtonWidth);
// A dock button's help: "<title> · Taste <key>".
QString dockHelp(const QString& title, const QString& key);
// A dock button's accessible name: its title, marked as the current decision when it is one.
QString dockAccessibleName(const QString& title, bool selected);

}  // namespace tavelin::ReviewTexts

namespace tavelin {

class ReviewScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* viewModel READ viewModelObject WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(bool hasMotif READ hasMotif NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(QString scopeTitle READ scopeTitle NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(int memberCount READ memberCount NOTIFY changed)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed)
    Q_PROPERTY(QString openCountText READ openCountText NOTIFY changed)
    Q_PROPERTY(bool hasPhoto READ hasPhoto NOTIFY changed)
    Q_PROPERTY(QString photoSizeText READ photoSizeText NOTIFY changed)
    Q_PROPERTY(QString photoRelativePath READ photoRelativePath NOTIFY changed)
    Q_PROPERTY(QString photoCategory READ photoCategory NOTIFY changed)
    Q_PROPERTY(int mode READ mode NOTIFY changed)
    Q_PROPERTY(QString modeTitle READ modeTitle NOTIFY changed)
    Q_PROPERTY(QString modeDescription READ modeDescription NOTIFY changed)
    Q_PROPERTY(QString sameDecisionText READ sameDecisionText NOTIFY changed)

public:
    explicit ReviewScreenState(QObject* parent = nullptr);

    QObject* viewModelObject() const { return m_viewModel; }
    void setViewModel(QObject* viewModel);

    bool hasMotif() const { return m_hasMotif; }
    QString fileName() const { return m_fileName; }
    QString scopeTitle() const { return m_scopeTitle; }
    QString sizeText() const { return m_sizeText; }
    int memberCount() const { return m_memberCount; }
    QString counterText() const { return m_counterText; }
    QString openCountText() const { return m_openCountText; }
    bool hasPhoto() const { return m_hasPhoto; }
    QString photoSizeText() const { return m_photoSizeText; }
    QString photoRelativePath() const { return m_photoRelativePath; }
    QString photoCategory() const { return m_photoCategory; }
    int mode() const { return int(m_mode); }
    QString modeTitle() const { return ReviewTexts::modeTitle(m_mode); }
    QString modeDescription() const { return ReviewTexts::modeDescription(m_mode); }
    QString sameDecisionText() const { return ReviewTexts::sameDecisionText(m_memberCount); }

    Q_INVOKABLE static double timelineWidth(double innerWidth, double othersWidth, double spacings)
    {
        return ReviewTexts::timelineWidth(innerWidth, othersWidth, spacings);
    }
    Q_INVOKABLE static double spacerWidth(double innerWidth, double othersWidth, double spacings)
    {
        return ReviewTexts::spacerWidth(innerWidth, othersWidth, spacings);
    }
    Q_INVOKABLE static double auditSlotWidth(bool hasOpenMotifs, double openCountWidth, double auditButtonWidth)
    {
        return ReviewTexts::auditSlotWidth(hasOpenMotifs, openCountWidth, auditButtonWidth);
    }

signals:
    void viewModelChanged();
    void changed();

private:
    void refresh();

    QPointer<TavelinViewModel> m_viewModel;
    bool m_hasMotif = false;
    QString m_fileName;
    QString m_scopeTitle = ReviewTexts::scopeTitle(0);
    QString m_sizeText = ReviewTexts::sizeText(0);
    int m_memberCount = 0;
    QString m_counterText = ReviewTexts::counterText(0, 0);
    QString m_openCountText = ReviewTexts::openCountText(0);
    bool m_hasPhoto = false;
    QString m_photoSizeText;
    QString m_photoRelativePath;
    QString m_photoCategory;
    SortOperationMode m_mode = SortOperationMode::safeCopy;
};

// The decision dock's wording; each button passes its own title and key.
class DockTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QString help(const QString& title, const QString& key)
    {
        return ReviewTexts::dockHelp(title, key);
    }
    Q_INVOKABLE static QString accessibleName(const QString& title, bool selected)
    {
        return ReviewTexts::dockAccessibleName(title, selected);
    }
};

}  // namespace tavelin
