/*
 * Presents the audit list to a view as rows that hold only motif indices, with one mark byte per
 * row from the last update. data() looks each index up in the view model when the view asks, so no
 * text is stored here. update() compares the new rows and marks with the held ones and picks the
 * kind of notification, and replaceInPlace() does the work for a changed search or filter. m_rows
 * and m_marks must keep the same length and change together, between the begin and end calls when
 * the number of rows changes.
 */
#include "ui/audit/ReviewAuditListModel.h"

#include "controller/ReviewRules.h"
#include "controller/TavelinViewModel.h"
#include "platform/ByteFormatter.h"
#include "ui/audit/ReviewAuditRules.h"
#include "ui/audit/ReviewAuditState.h"

#include <algorithm>
#include <cstdlib>

namespace tavelin {

ReviewAuditListModel::ReviewAuditListModel(ReviewAuditState& state) : m_state(state) {}

int ReviewAuditListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and the rows of a flat list have no children.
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
    // The rows are refreshed by a queued call after the motif list changed, so until then a row
    // can hold an index past the end of a shorter list. It then has no value.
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

// Needs a view model and a motif within its groups. Neither is checked here: update() tests for
// the first, and the motifs come from computeRows().
char ReviewAuditListModel::rowMark(int motif) const
{
    const TavelinViewModel* viewModel = m_state.m_viewModel;
    const ReviewGroup& group = viewModel->reviewGroups()[motif];
    char mark = ReviewRules::timelineByte(viewModel->decision(qsizetype(motif)));
    // A decision byte of 2 becomes 6 while its motif is saved, so a save that starts or ends
    // changes the mark even when the decision stays.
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

    // Empty lists compare by size: Qt 6.4 passes a null pointer to memcmp for an empty one.
    const bool sameRows = rows.size() == m_rows.size() && (rows.isEmpty() || rows == m_rows);
    // A new motif list never takes this way: with three motifs the indices are 0, 1, 2 before and
    // after, yet they stand for other groups.
    if (change != Change::replaced && sameRows) {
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
        // Finds the first place where the lists differ. From {0, 1, 2, 3} to {0, 1, 3} that is 2,
        // and the rest {3} is equal on both sides, so row 2 left. When the last row left, both
        // rests are empty and equal. Unequal rests mean more than one row changed.
        while (at < shorter.size() && shorter[at] == longer[at])
            ++at;
        if (std::equal(shorter.begin() + at, shorter.end(), longer.begin() + at + 1)) {
            // Only the row that left or came back is changed in the old marks. The other rows keep
            // theirs, so that the second update() below can still see what differs.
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
            // The rows are now equal, so this call ends in the branch for the same rows and goes
            // no deeper.
            update(std::move(rows), Change::data);
            return;
        }
    }
    if (change == Change::filter) {
        replaceInPlace(std::move(rows), std::move(marks));
        return;
    }
    // Reached by a new motif list, and by a data change that is more than one row leaving or
    // coming back.
    beginResetModel();
    m_rows = std::move(rows);
    m_marks = marks;
    endResetModel();
}

void ReviewAuditListModel::replaceInPlace(QList<int> rows, QByteArray marks)
{
    emit m_state.rowsAboutToBeReplaced();
    // The rows both lists have take the new motifs first, so that every step leaves the model
    // consistent for the view: the rows before a removal or an insertion do not change in it.
    const qsizetype common = std::min(rows.size(), m_rows.size());
    // From {0, 1, 2, 3, 4} to {2, 5, 7} the first three rows take 2, 5 and 7, then rows 3 and 4
    // are removed. dataChanged names no roles, which means all of them, since each row may show
    // another motif.
    if (common > 0) {
        std::copy(rows.cbegin(), rows.cbegin() + common, m_rows.begin());
        std::copy(marks.cbegin(), marks.cbegin() + common, m_marks.begin());
        emit dataChanged(index(0), index(int(common) - 1));
    }
    if (rows.size() < m_rows.size()) {
        beginRemoveRows(QModelIndex(), int(common), int(m_rows.size()) - 1);
        m_rows = std::move(rows);
        m_marks = std::move(marks);
        endRemoveRows();
    } else if (rows.size() > m_rows.size()) {
        beginInsertRows(QModelIndex(), int(common), int(rows.size()) - 1);
        m_rows = std::move(rows);
        m_marks = std::move(marks);
        endInsertRows();
    }
    emit m_state.rowsReplaced();
}

}  // namespace tavelin
