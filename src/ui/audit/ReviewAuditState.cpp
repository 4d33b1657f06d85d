/*
 * Keeps the audit window's search text, filter and keyboard place, and feeds the list model from
 * the view model. Signals of the view model schedule one queued refresh, while a new search text,
 * filter or view model refreshes at once. Both ways end in refreshRows(), which computes the rows,
 * updates the model and puts the keyboard back on its motif. m_search holds the names of one motif
 * list and must be dropped before rows are computed for another. What the user does goes the other
 * way, to the view model and the window services, and either may be absent.
 */
#include "ui/audit/ReviewAuditState.h"

#include "platform/AssignIfChanged.h"

#include <algorithm>

namespace tavelin {

// --- The state -----------------------------------------------------------------------------------

ReviewAuditState::ReviewAuditState(QObject* parent) : QObject(parent) {}

ReviewAuditState::ReviewAuditState(TavelinViewModel* viewModel, AuditWindowServices* services, QObject* parent)
    : QObject(parent), m_services(services)
{
    setViewModelObject(viewModel);
}

void ReviewAuditState::setViewModelObject(QObject* object)
{
    // Null or an object of another type gives null, which leaves the window without a view model
    // and the list empty.
    auto* viewModel = qobject_cast<TavelinViewModel*>(object);
    if (m_viewModel == viewModel)
        return;
    // Cuts every connection from the old view model to this object, the lambdas included.
    // Otherwise it would go on scheduling refreshes for a list that is no longer shown.
    if (m_viewModel)
        m_viewModel->disconnect(this);
    m_viewModel = viewModel;
    connectViewModel();
    emit viewModelChanged();
    motifsReplaced();
    emit stateChanged();
}

void ReviewAuditState::setServices(AuditWindowServices* services)
{
    if (assignIfChanged(m_services, services))
        emit servicesChanged();
}

void ReviewAuditState::connectViewModel()
{
    if (!m_viewModel)
        return;
    TavelinViewModel* vm = m_viewModel;
    connect(vm, &TavelinViewModel::reviewGroupsChanged, this, [this] {
        // Dropped at once although the rows follow later: a keystroke in between refreshes
        // directly and would otherwise match the old names against the new groups.
        m_search.reset();
        scheduleRows(ReviewAuditListModel::Change::replaced);
        emit stateChanged();
    });
    // A decision, a save starting or ending: the same rows, or one leaving or coming back.
    for (auto signal : {&TavelinViewModel::countsChanged, &TavelinViewModel::photosChanged, &TavelinViewModel::auditChanged})
        connect(vm, signal, this, [this] {
            scheduleRows(ReviewAuditListModel::Change::data);
            emit stateChanged();
        });
    // These change only values read from the view model, not which rows are listed, so no refresh
    // is scheduled.
    for (auto signal : {&TavelinViewModel::isCommittingDecisionChanged, &TavelinViewModel::lastSavedAtChanged,
                        &TavelinViewModel::executionStateChanged})
        connect(vm, signal, this, &ReviewAuditState::stateChanged);
}

void ReviewAuditState::scheduleRows(ReviewAuditListModel::Change change)
{
    const bool queued = m_scheduled.has_value();
    // The order of Change is its strength: data, filter, replaced. A decision and a new motif list
    // that arrive together give one refresh, as replaced, because a weaker change could take equal
    // indices for the same motifs.
    if (!queued || int(change) > int(*m_scheduled))
        m_scheduled = change;
    if (queued)
        return;
    // Queued, so that several signals sent in a row cost one refresh. With `this` as the context
    // the call is dropped if the state is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Empty when a direct refreshRows(), such as from a keystroke, has already taken in
            // the scheduled change.
            if (m_scheduled)
                refreshRows(*m_scheduled);
        },
        Qt::QueuedConnection);
}

void ReviewAuditState::motifsReplaced()
{
    m_search.reset();
    refreshRows(ReviewAuditListModel::Change::replaced);
    emit stateChanged();
}

QList<int> ReviewAuditState::computeRows()
{
    if (!m_viewModel)
        return {};
    const auto& groups = m_viewModel->reviewGroups();
    // The names are folded once, when the motif list arrives, so that no keystroke pays for it; a
    // keystroke that extends the text searches only what matched before, and a filter change
    // searches nothing.
    if (!m_search)
        m_search.emplace(ReviewAudit::searchNames(groups));
    const TavelinViewModel* viewModel = m_viewModel;
    return ReviewAudit::filterMatches(
        groups, m_search->matches(m_searchText),
        [viewModel](int motif) { return viewModel->decision(qsizetype(motif)); }, m_filter,
        m_viewModel->pendingDecisionGroupID());
}

void ReviewAuditState::refreshRows(ReviewAuditListModel::Change change)
{
    // A change still scheduled is covered by this one when it is not stronger.
    if (m_scheduled && int(*m_scheduled) > int(change))
        change = *m_scheduled;
    m_scheduled.reset();
    const int before = visibleCount();
    m_model.update(computeRows(), change);
    if (visibleCount() != before)
        emit visibleCountChanged();
    // The motif is looked up by its ID, since its row number moves when rows before it come or go
    // and its index changes with a new list.
    int motifRow = -1;
    if (!m_currentID.isEmpty())
        for (int row = 0; row < visibleCount() && motifRow < 0; ++row)
            if (groupIDAt(row) == m_currentID)
                motifRow = row;
    // When the motif at row 4 leaves the list, the keyboard stays at row 4 on the motif that moved
    // up, or goes to row 3 if that is now the last. That motif is the one followed from then on.
    setCurrent(ReviewAudit::followedRow(motifRow, m_currentRow, visibleCount()), m_currentControl);
}

QString ReviewAuditState::groupIDAt(int row) const
{
    if (!m_viewModel || row < 0 || row >= visibleCount())
        return {};
    const int motif = m_model.rows()[row];
    const auto& groups = m_viewModel->reviewGroups();
    // Until the queued refresh has run, a row can still hold an index that a new, shorter motif
    // list no longer has.
    return motif >= 0 && motif < groups.size() ? groups[motif].id : QString();
}

void ReviewAuditState::setCurrent(int row, int control)
{
    const int count = visibleCount();
    row = count > 0 ? std::clamp(row, 0, count - 1) : -1;
    control = std::clamp(control, 0, ReviewAudit::auditRowControlCount - 1);
    // Must come before the early return: after a removal the row number can stay the same while
    // another motif stands there, and the next refresh would look for the one that is gone.
    // currentChanged tells only of a new row or control.
    m_currentID = groupIDAt(row);
    if (row == m_currentRow && control == m_currentControl)
        return;
    m_currentRow = row;
    m_currentControl = control;
    emit currentChanged();
}

void ReviewAuditState::moveCurrent(int rowStep, int controlStep)
{
    // Steps past either end are held by setCurrent(), so Up on the first row stays there.
    setCurrent(m_currentRow + rowStep, m_currentControl + controlStep);
}

void ReviewAuditState::keepCurrentInView(qreal viewTop, qreal viewHeight, qreal rowHeight, qreal pitch)
{
    setCurrent(ReviewAudit::rowInView(m_currentRow, visibleCount(), viewTop, viewHeight, rowHeight, pitch),
               m_currentControl);
}

bool ReviewAuditState::movePaged(int key, qreal viewHeight, qreal rowHeight, qreal pitch)
{
    const std::optional<int> row = ReviewAudit::pagedRow(key, m_currentRow, visibleCount(), viewHeight, rowHeight, pitch);
    // False tells the caller that the key did nothing here: it is no paging key, or the list is
    // empty.
    if (!row)
        return false;
    setCurrent(*row, m_currentControl);
    return true;
}

void ReviewAuditState::setSearchText(const QString& text)
{
    if (!assignIfChanged(m_searchText, text))
        return;
    // Sent before the refresh, so whoever reacts to it directly still finds the old rows.
    emit searchTextChanged();
    refreshRows(ReviewAuditListModel::Change::filter);
}

void ReviewAuditState::setFilter(ReviewAuditFilter filter)
{
    if (!assignIfChanged(m_filter, filter))
        return;
    emit filterChanged();
    refreshRows(ReviewAuditListModel::Change::filter);
}

void ReviewAuditState::setFilterIndex(int index)
{
    // An index outside the list, such as -1 for no selection, leaves the filter as it is.
    if (index >= 0 && index < int(allReviewAuditFilters.size()))
        setFilter(allReviewAuditFilters[size_t(index)]);
}

QStringList ReviewAuditState::filterTitles()
{
    QStringList titles;
    // The position of a title is the index that setFilterIndex() takes, so both must go through
    // the same list.
    for (ReviewAuditFilter filter : allReviewAuditFilters)
        titles.append(ReviewAudit::title(filter));
    return titles;
}

QStringList ReviewAuditState::visibleGroupIDs() const
{
    QStringList ids;
    if (!m_viewModel)
        return ids;
    for (int motif : m_model.rows())
        ids.append(m_viewModel->reviewGroups()[motif].id);
    return ids;
}

bool ReviewAuditState::controlsDisabled() const
{
    // Wider than isSaving(): the controls are also locked while the view model commits a decision
    // without a pending group ID.
    return m_viewModel && (!m_viewModel->pendingDecisionGroupID().isEmpty() || m_viewModel->isCommittingDecision());
}

bool ReviewAuditState::confirmEnabled() const
{
    // A single open motif or a running save keeps the confirmation off.
    return m_viewModel && m_viewModel->openGroupCount() == 0 && m_viewModel->pendingDecisionGroupID().isEmpty();
}

bool ReviewAuditState::isSaving() const
{
    return m_viewModel && !m_viewModel->pendingDecisionGroupID().isEmpty();
}

QString ReviewAuditState::savedStatusText() const
{
    return m_viewModel ? m_viewModel->savedStatusText() : QString();
}

qint64 ReviewAuditState::count(PhotoDecision decision) const
{
    return m_viewModel ? m_viewModel->decisionCounts().value(decision, 0) : 0;
}

QVariantList ReviewAuditState::decisionCounts() const
{
    QVariantList counts(qsizetype(allPhotoDecisions.size()));
    // The place in the list is the QML value of the decision, not its place in allPhotoDecisions.
    // Those values must therefore lie between 0 and the number of decisions less one.
    for (const PhotoDecision decision : allPhotoDecisions)
        counts[int(TavelinViewModel::qmlDecision(decision))] = int(count(decision));
    return counts;
}

QString ReviewAuditState::footerText() const
{
    if (!m_viewModel)
        return ReviewAudit::footerSummary(0, 0);
    // The number of files comes from the view model's executionFileCount(), not from adding up the
    // members of the motifs.
    return ReviewAudit::footerSummary(m_viewModel->reviewGroups().size(), m_viewModel->executionFileCount());
}

QString AuditTexts::decisionButtonName(int decision, bool selected)
{
    const auto value = TavelinViewModel::photoDecision(decision);
    // A number that stands for no decision gives an empty name.
    return value ? ReviewAudit::decisionButtonName(*value, selected) : QString();
}

QString AuditTexts::countBadgeName(int decision, qint64 count)
{
    const auto value = TavelinViewModel::photoDecision(decision);
    return value ? ReviewAudit::countBadgeName(*value, count) : QString();
}

void ReviewAuditState::close()
{
    if (m_viewModel)
        m_viewModel->setReviewAuditPresented(false);
    if (m_services)
        m_services->ops().closeAuditWindow();
}

// Leaves the audit window open when the flow refuses, with search, filter and keyboard place
// unchanged here. The view model is tested again after the call before its route is read.
void ReviewAuditState::confirm()
{
    if (!m_viewModel)
        return;
    m_viewModel->beginCompletionFlow();
    // The flow sets the route before it returns; any other route means it refused.
    if (m_viewModel && m_viewModel->route() == AppRoute::confirmation && m_services) {
        m_services->ops().closeAuditWindow();
        m_services->ops().bringMainWindowForward();
    }
}

void ReviewAuditState::showLarge(const QString& groupID)
{
    // The motif is handed over before the windows change, so the main window comes forward after
    // it was told what to show.
    if (m_viewModel)
        m_viewModel->showGroupInMainReview(groupID);
    if (m_services) {
        m_services->ops().closeAuditWindow();
        m_services->ops().bringMainWindowForward();
    }
}

void ReviewAuditState::decide(int decision, const QString& groupID)
{
    const auto value = TavelinViewModel::photoDecision(decision);
    // No row is changed here. The list follows through the signals connected in
    // connectViewModel(), which schedule a data refresh.
    if (m_viewModel && value)
        m_viewModel->reclassify(*value, groupID);
}

}  // namespace tavelin
