#include "ui/ReviewAuditState.h"

#include "platform/ByteFormatter.h"

#include <algorithm>

namespace tavelin {

// --- The list model ------------------------------------------------------------------------------

ReviewAuditListModel::ReviewAuditListModel(ReviewAuditState& state) : m_state(state) {}

int ReviewAuditListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> ReviewAuditListModel::roleNames() const
{
    return {{GroupIDRole, "groupID"},         {FileNameRole, "fileName"},
            {FormatTitleRole, "formatTitle"}, {FileCountTextRole, "fileCountText"},
            {BytesTextRole, "bytesText"},     {MemberLineRole, "memberLine"},
            {CandidatesRole, "candidates"},   {ThumbnailNameRole, "thumbnailName"},
            {DecisionRole, "decision"},       {IsSavingRole, "isSaving"}};
}

QVariant ReviewAuditListModel::data(const QModelIndex& index, int role) const
{
    const TavelinViewModel* viewModel = m_state.m_viewModel;
    if (!viewModel || !index.isValid() || index.row() >= m_rows.size())
        return {};
    const auto& groups = viewModel->reviewGroups();
    const int motif = m_rows[index.row()];
    if (motif < 0 || motif >= groups.size())
        return {};
    const ReviewGroup& group = groups[motif];
    switch (role) {
    case GroupIDRole: return group.id;
    case FileNameRole: return ReviewAudit::fileName(group, viewModel->photo(group));
    case FormatTitleRole: return ReviewAudit::formatTitle(group, viewModel->photo(group));
    case FileCountTextRole: return ReviewAudit::fileCountText(group.memberURLs.size());
    case BytesTextRole: return ByteFormatter::fileSize(viewModel->totalBytes(group));
    case MemberLineRole: return ReviewAudit::memberLine(group);
    case CandidatesRole: return ReviewRules::previewCandidates(group);
    case ThumbnailNameRole: return ReviewAudit::thumbnailName(group);
    case DecisionRole: return int(TavelinViewModel::qmlDecision(viewModel->decision(group)));
    case IsSavingRole: return viewModel->pendingDecisionGroupID() == group.id;
    default: return {};
    }
}

char ReviewAuditListModel::rowMark(int motif) const
{
    const TavelinViewModel* viewModel = m_state.m_viewModel;
    const ReviewGroup& group = viewModel->reviewGroups()[motif];
    char mark = ReviewRules::timelineByte(viewModel->decision(qsizetype(motif)));
    if (viewModel->pendingDecisionGroupID() == group.id)
        mark = char(mark + 4);
    return mark;
}

void ReviewAuditListModel::update(QList<int> rows, Change change)
{
    const bool hasViewModel = m_state.m_viewModel;
    QByteArray marks;
    marks.reserve(rows.size());
    for (int motif : rows)
        marks.append(hasViewModel ? rowMark(motif) : char(0));

    if (change != Change::replaced && rows == m_rows) {
        // The same rows: only those whose decision or saving mark changed are told.
        int first = -1;
        for (int row = 0; row <= int(rows.size()); ++row) {
            const bool changed = row < rows.size() && marks[row] != m_marks[row];
            if (changed && first < 0)
                first = row;
            if (!changed && first >= 0) {
                m_marks = marks;
                emit dataChanged(index(first), index(row - 1), {DecisionRole, IsSavingRole});
                first = -1;
            }
        }
        m_marks = marks;
        return;
    }
    if (change == Change::data && std::abs(rows.size() - m_rows.size()) == 1) {
        // One motif left (its save ended outside the filter) or came back (it is being saved).
        const bool removing = rows.size() < m_rows.size();
        const QList<int>& longer = removing ? m_rows : rows;
        const QList<int>& shorter = removing ? rows : m_rows;
        int at = 0;
        while (at < shorter.size() && shorter[at] == longer[at])
            ++at;
        if (std::equal(shorter.begin() + at, shorter.end(), longer.begin() + at + 1)) {
            QByteArray oldMarks = m_marks;
            if (removing) {
                beginRemoveRows(QModelIndex(), at, at);
                m_rows = rows;
                oldMarks.remove(at, 1);
                m_marks = oldMarks;
                endRemoveRows();
            } else {
                beginInsertRows(QModelIndex(), at, at);
                m_rows = rows;
                oldMarks.insert(at, marks[at]);
                m_marks = oldMarks;
                endInsertRows();
            }
            update(std::move(rows), Change::data);
            return;
        }
    }
    beginResetModel();
    m_rows = std::move(rows);
    m_marks = marks;
    endResetModel();
}

// --- The state -----------------------------------------------------------------------------------

ReviewAuditState::ReviewAuditState(QObject* parent) : QObject(parent) {}

ReviewAuditState::ReviewAuditState(TavelinViewModel* viewModel, AuditWindowServices* services, QObject* parent)
    : QObject(parent), m_services(services)
{
    setViewModelObject(viewModel);
}

void ReviewAuditState::setViewModelObject(QObject* object)
{
    auto* viewModel = qobject_cast<TavelinViewModel*>(object);
    if (m_viewModel == viewModel)
        return;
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
    if (m_services == services)
        return;
    m_services = services;
    emit servicesChanged();
}

void ReviewAuditState::connectViewModel()
{
    if (!m_viewModel)
        return;
    TavelinViewModel* vm = m_viewModel;
    connect(vm, &TavelinViewModel::reviewGroupsChanged, this, [this] {
        m_searchNames.reset();
        scheduleRows(ReviewAuditListModel::Change::replaced);
        emit stateChanged();
    });
    // A decision, a save starting or ending: the same rows, or one leaving or coming back.
    for (auto signal : {&TavelinViewModel::countsChanged, &TavelinViewModel::photosChanged, &TavelinViewModel::auditChanged})
        connect(vm, signal, this, [this] {
            scheduleRows(ReviewAuditListModel::Change::data);
            emit stateChanged();
        });
    for (auto signal : {&TavelinViewModel::isCommittingDecisionChanged, &TavelinViewModel::lastSavedAtChanged,
                        &TavelinViewModel::executionStateChanged})
        connect(vm, signal, this, &ReviewAuditState::stateChanged);
}

void ReviewAuditState::scheduleRows(ReviewAuditListModel::Change change)
{
    const bool queued = m_scheduled.has_value();
    if (!queued || int(change) > int(*m_scheduled))
        m_scheduled = change;
    if (queued)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_scheduled)
                refreshRows(*m_scheduled);
        },
        Qt::QueuedConnection);
}

void ReviewAuditState::motifsReplaced()
{
    m_searchNames.reset();
    refreshRows(ReviewAuditListModel::Change::replaced);
    emit stateChanged();
}

QList<int> ReviewAuditState::computeRows()
{
    if (!m_viewModel)
        return {};
    const auto& groups = m_viewModel->reviewGroups();
    // The names are folded once, when the motif list arrives, so that no keystroke pays for it.
    if (!m_searchNames)
        m_searchNames = ReviewAudit::searchNames(groups);
    const TavelinViewModel* viewModel = m_viewModel;
    return ReviewAudit::visibleGroupIndices(
        groups, m_searchNames ? &*m_searchNames : nullptr,
        [viewModel](int motif) { return viewModel->decision(qsizetype(motif)); }, m_searchText, m_filter,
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
}

void ReviewAuditState::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit searchTextChanged();
    refreshRows(ReviewAuditListModel::Change::filter);
}

void ReviewAuditState::setFilter(ReviewAuditFilter filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    emit filterChanged();
    refreshRows(ReviewAuditListModel::Change::filter);
}

void ReviewAuditState::setFilterIndex(int index)
{
    if (index >= 0 && index < int(allReviewAuditFilters.size()))
        setFilter(allReviewAuditFilters[size_t(index)]);
}

QStringList ReviewAuditState::filterTitles()
{
    QStringList titles;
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
    return m_viewModel && (!m_viewModel->pendingDecisionGroupID().isEmpty() || m_viewModel->isCommittingDecision());
}

bool ReviewAuditState::confirmEnabled() const
{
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
    return m_viewModel ? m_viewModel->counts().value(decision, 0) : 0;
}

QString ReviewAuditState::footerText() const
{
    if (!m_viewModel)
        return ReviewAudit::footerSummary(0, 0);
    return ReviewAudit::footerSummary(m_viewModel->reviewGroups().size(), m_viewModel->executionFileCount());
}

QString AuditTexts::decisionButtonName(int decision, bool selected)
{
    const auto value = TavelinViewModel::photoDecision(decision);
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
    if (m_viewModel && value)
        m_viewModel->reclassify(*value, groupID);
}

}  // namespace tavelin
