/*
 * Keeps a snapshot of the current motif, its photo, the operation mode and the decision counts for
 * QML to bind to. Reading a property never queries the view model: the getters return stored
 * members or derive a text from them, and refresh() replaces the whole snapshot before it emits
 * changed(). The width helpers stand apart from this state and compute only from their arguments.
 */
#pragma once

// The review screen's texts for the current motif of a view model, as QML binds to them. The
// texts themselves are the pure functions of ReviewTexts; this object only follows the view model.

#include "controller/TavelinViewModel.h"
#include "ui/design/Vocabulary.h"
#include "ui/review/ReviewTexts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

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
    Q_PROPERTY(tavelin::TavelinViewModel::OperationMode mode READ mode NOTIFY changed)
    Q_PROPERTY(QString modeTitle READ modeTitle NOTIFY changed)
    Q_PROPERTY(QString modeDescription READ modeDescription NOTIFY changed)
    Q_PROPERTY(QString sameDecisionText READ sameDecisionText NOTIFY changed)
    Q_PROPERTY(QVariantList decisionCounts READ decisionCounts NOTIFY changed)

public:
    explicit ReviewScreenState(QObject* parent = nullptr);

    // Null without a view model, and also once the view model has been destroyed.
    QObject* viewModelObject() const { return m_viewModel; }
    void setViewModel(QObject* viewModel);

    // Motif and photo are looked up separately, so this and hasPhoto are separate answers; a
    // binding to photo details should test hasPhoto.
    bool hasMotif() const { return m_hasMotif; }
    // Belongs to the current photo, not the motif, and is empty without a photo.
    QString fileName() const { return m_fileName; }
    QString scopeTitle() const { return m_scopeTitle; }
    QString sizeText() const { return m_sizeText; }
    // The number of files in the current motif, 0 without one.
    int memberCount() const { return m_memberCount; }
    QString counterText() const { return m_counterText; }
    QString openCountText() const { return m_openCountText; }
    bool hasPhoto() const { return m_hasPhoto; }
    QString photoSizeText() const { return m_photoSizeText; }
    QString photoRelativePath() const { return m_photoRelativePath; }
    QString photoCategory() const { return m_photoCategory; }
    // The snapshot keeps the application's enumeration; the conversion to the one QML knows
    // happens on each read.
    TavelinViewModel::OperationMode mode() const { return TavelinViewModel::qmlOperationMode(m_mode); }
    // The top bar's mode label and its help text.
    QString modeTitle() const { return Vocabulary::mode(m_mode).shortTitle; }
    // Title and description are both looked up from the stored mode, so they cannot disagree with
    // `mode`.
    QString modeDescription() const { return Vocabulary::mode(m_mode).description; }
    // Built on reading from the stored member count, so it follows changed() like the stored
    // texts.
    QString sameDecisionText() const { return ReviewTexts::sameDecisionText(m_memberCount); }
    // The top bar's counts: how many motifs carry each decision, at the place of its Decision
    // value, so a chip repeated over `Vocabulary.decisions` reads its own.
    QVariantList decisionCounts() const { return m_decisionCounts; }

    // Static and without a NOTIFY signal: a QML binding calls it again when one of the values it
    // passes in changes.
    Q_INVOKABLE static double timelineWidth(double innerWidth, double othersWidth, double spacings)
    {
        return ReviewTexts::timelineWidth(innerWidth, othersWidth, spacings);
    }
    Q_INVOKABLE static double spacerWidth(double innerWidth, double othersWidth, double spacings)
    {
        return ReviewTexts::spacerWidth(innerWidth, othersWidth, spacings);
    }
    // The caller passes both widths on each call, whether or not motifs are open; the choice is
    // made in ReviewTexts.
    Q_INVOKABLE static double auditSlotWidth(bool hasOpenMotifs, double openCountWidth, double auditButtonWidth)
    {
        return ReviewTexts::auditSlotWidth(hasOpenMotifs, openCountWidth, auditButtonWidth);
    }

signals:
    // Sent when a different view model is set, not when the current one is destroyed.
    void viewModelChanged();
    void changed();

private:
    // Must set each member before it emits changed(), the one signal behind all properties except
    // viewModel.
    void refresh();

    // Does not own the view model and turns null when that is destroyed, which refresh() allows
    // for. The destruction itself does not start a refresh, so the last snapshot stays.
    QPointer<TavelinViewModel> m_viewModel;
    bool m_hasMotif = false;
    QString m_fileName;
    // This and the other initial texts are built with the same zeros refresh() uses without a view
    // model, so the screen reads the same before and after such a refresh.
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
    // Empty until the first refresh(), unlike the list of zeros a refresh without a view model
    // leaves. Setting null on a new object does not refresh, so a reader must allow for the empty
    // list.
    QVariantList m_decisionCounts;
};

}  // namespace tavelin
