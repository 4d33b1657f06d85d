#pragma once

// The audit window's state, made afresh each time the window is shown: the search text, the
// decision filter, the rows the list shows, and the values the sections read. Its operations run
// the window's sequences in C++ (close, confirm, show one motif large, change a decision), so
// their order is testable without QML.

#include "controller/TavelinViewModel.h"
#include "ui/audit/AuditWindowServices.h"
#include "ui/audit/ReviewAuditListModel.h"
#include "ui/audit/ReviewAuditRules.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// The row and badge texts for QML (decisions as TavelinViewModel::Decision values).
class AuditTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QString decisionButtonName(int decision, bool selected);
    Q_INVOKABLE static QString countBadgeName(int decision, qlonglong count);
};

class ReviewAuditState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* viewModel READ viewModelObject WRITE setViewModelObject NOTIFY viewModelChanged)
    Q_PROPERTY(tavelin::AuditWindowServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int filter READ filterIndex WRITE setFilterIndex NOTIFY filterChanged)
    Q_PROPERTY(QStringList filterTitles READ filterTitles CONSTANT)
    Q_PROPERTY(QAbstractListModel* visibleGroups READ visibleGroups CONSTANT)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY visibleCountChanged)
    Q_PROPERTY(bool controlsDisabled READ controlsDisabled NOTIFY stateChanged)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)
    Q_PROPERTY(QString savedStatusText READ savedStatusText NOTIFY stateChanged)
    Q_PROPERTY(QVariantList decisionCounts READ decisionCounts NOTIFY stateChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY stateChanged)
    Q_PROPERTY(int currentRow READ currentRow NOTIFY currentChanged)
    Q_PROPERTY(int currentControl READ currentControl NOTIFY currentChanged)

public:
    explicit ReviewAuditState(QObject* parent = nullptr);
    ReviewAuditState(TavelinViewModel* viewModel, AuditWindowServices* services, QObject* parent = nullptr);

    TavelinViewModel* viewModel() const { return m_viewModel; }
    QObject* viewModelObject() const { return m_viewModel; }
    void setViewModelObject(QObject* viewModel);
    AuditWindowServices* services() const { return m_services; }
    void setServices(AuditWindowServices* services);

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    ReviewAuditFilter filter() const { return m_filter; }
    void setFilter(ReviewAuditFilter filter);
    int filterIndex() const { return int(m_filter); }
    void setFilterIndex(int index);
    // The filter segment beside the current one (Left -1, Right +1), as the arrow keys choose it.
    Q_INVOKABLE void stepFilter(int step) { setFilter(ReviewAudit::neighbourFilter(m_filter, step)); }
    static QStringList filterTitles();

    ReviewAuditListModel* visibleGroups() { return &m_model; }
    int visibleCount() const { return int(m_model.rows().size()); }
    // The motifs the list shows, by id.
    QStringList visibleGroupIDs() const;

    // A change of this window being saved, or a decision of the main window.
    bool controlsDisabled() const;
    // Every motif decided and no change of this window being saved.
    bool confirmEnabled() const;
    bool isSaving() const;
    QString savedStatusText() const;
    // Ints, as the badges show them: qmllint knows no 64-bit integer type, and no review comes
    // near 2^31 motifs.
    // The header's counts, at the place of each decision's Decision value, so a badge repeated
    // over `Vocabulary.decisions` reads its own.
    QVariantList decisionCounts() const;
    QString footerText() const;

    // The keyboard's place in the list: a row (-1 while no row is listed) and one of its controls
    // in the row's order. It stays with its motif while the rows change, and goes to the row that
    // took its place when the motif leaves the list (ReviewAudit::followedRow).
    int currentRow() const { return m_currentRow; }
    int currentControl() const { return m_currentControl; }
    // Up and Down (rowStep ±1), Left and Right (controlStep ±1), held at the first and the last.
    Q_INVOKABLE void moveCurrent(int rowStep, int controlStep);
    // The view was scrolled, or the keyboard came into the list: the current row becomes the one
    // nearest to it that the view shows whole (ReviewAudit::rowInView).
    Q_INVOKABLE void keepCurrentInView(qreal viewTop, qreal viewHeight, qreal rowHeight, qreal pitch);
    // Page Up, Page Down, Home and End (Qt key codes) in a view `viewHeight` high
    // (ReviewAudit::pagedRow), keeping the row's control; false for any other key.
    Q_INVOKABLE bool movePaged(int key, qreal viewHeight, qreal rowHeight, qreal pitch);

    // "Schließen": not presented, then the window closes.
    Q_INVOKABLE void close();
    // "Auswahl bestätigen": the completion flow; only when it reached the confirmation screen does
    // the window close and the main window come forward.
    Q_INVOKABLE void confirm();
    // "Groß ansehen": the motif in the main window's review, the window closes, the main window
    // comes forward; all three whatever the first one did.
    Q_INVOKABLE void showLarge(const QString& groupID);
    // A decision button (also the one already selected), with a TavelinViewModel::Decision.
    Q_INVOKABLE void decide(int decision, const QString& groupID);

signals:
    void viewModelChanged();
    void servicesChanged();
    void searchTextChanged();
    void filterChanged();
    void visibleCountChanged();
    void stateChanged();
    void currentChanged();
    // Around a search or filter change, which the rows take in place: the list keeps its place.
    void rowsAboutToBeReplaced();
    void rowsReplaced();

private:
    friend class ReviewAuditListModel;
    qint64 count(PhotoDecision decision) const;
    void connectViewModel();
    QList<int> computeRows();
    void motifsReplaced();
    void refreshRows(ReviewAuditListModel::Change change);
    // The view model tells of a change before its lookups are rebuilt (a new photo list is
    // announced before its index), so the rows follow one turn later, once, with the strongest
    // change asked for meanwhile.
    void scheduleRows(ReviewAuditListModel::Change change);
    void setCurrent(int row, int control);
    QString groupIDAt(int row) const;

    QPointer<TavelinViewModel> m_viewModel;
    QPointer<AuditWindowServices> m_services;
    QString m_searchText;
    ReviewAuditFilter m_filter = ReviewAuditFilter::all;
    ReviewAuditListModel m_model{*this};
    // The search over the motif list (its names folded once, when the list arrives), and the
    // matches of the texts typed so far.
    std::optional<ReviewAudit::AuditSearch> m_search;
    std::optional<ReviewAuditListModel::Change> m_scheduled;
    int m_currentRow = -1;
    int m_currentControl = 0;
    QString m_currentID;  // the motif of the current row
};

}  // namespace tavelin
