/*
 * Answers QML's row and role queries straight from the view model's effective review groups and
 * keeps no copy of them. A row number is an index into that list at the moment of the call, and
 * the same number is used to ask for the motif's decision and photo. Views learn of a changed row
 * only through motifChanged, and of a new list only through the reset pair.
 */
#include "controller/MotifListModel.h"

#include "controller/TavelinViewModel.h"

#include <QFileInfo>

namespace tavelin {

MotifListModel::MotifListModel(const TavelinViewModel& viewModel, QObject* parent)
    : QAbstractListModel(parent), m_viewModel(viewModel)
{
}

int MotifListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent asks for a row's children, and there are none.
    return parent.isValid() ? 0 : int(m_viewModel.effectiveReviewGroups().size());
}

QVariant MotifListModel::data(const QModelIndex& index, int role) const
{
    const auto& groups = m_viewModel.effectiveReviewGroups();
    if (!index.isValid() || index.row() < 0 || index.row() >= groups.size())
        return {};
    const ReviewGroup& group = groups[index.row()];
    switch (role) {
    case GroupIDRole: return group.id;
    case PreviewURLRole: return group.previewURL;
    case MemberURLsRole: return group.memberURLs;
    case FileNameRole: return QFileInfo(group.previewURL).fileName();
    case FileCountRole: return int(group.memberURLs.size());
    case DecisionRole: return int(TavelinViewModel::qmlDecision(m_viewModel.decision(qsizetype(index.row()))));
    case CategoryRole: {
        const auto photo = m_viewModel.photo(qsizetype(index.row()));
        return photo ? photo->category : QString();
    }
    case CaptureDateRole: {
        const auto photo = m_viewModel.photo(qsizetype(index.row()));
        return photo ? QVariant(photo->captureDate) : QVariant();
    }
    default: return {};
    }
}

QHash<int, QByteArray> MotifListModel::roleNames() const
{
    return {{GroupIDRole, "groupID"},         {PreviewURLRole, "previewURL"}, {MemberURLsRole, "memberURLs"},
            {FileNameRole, "fileName"},       {FileCountRole, "fileCount"},   {DecisionRole, "decision"},
            {CategoryRole, "category"},       {CaptureDateRole, "captureDate"}};
}

void MotifListModel::motifChanged(qsizetype row)
{
    // A row outside the list is ignored, since index() would give no valid index for it. Without a
    // role list, the signal below makes views read all roles again.
    if (row < 0 || row >= rowCount())
        return;
    const QModelIndex at = index(int(row));
    emit dataChanged(at, at);
}

}  // namespace tavelin
