#pragma once

// The motifs of the review as a list model for QML: one row per motif of the effective motif
// list, changed row by row when a decision or a category changes, reset when the list is
// replaced. The screens never receive the whole list as one value.

#include <QAbstractListModel>

namespace tavelin {

class TavelinViewModel;

class MotifListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        GroupIDRole = Qt::UserRole + 1,
        PreviewURLRole,
        MemberURLsRole,
        FileNameRole,
        FileCountRole,
        DecisionRole,  // a TavelinViewModel::Decision, Undecided for an open motif
        CategoryRole,
        CaptureDateRole,
    };
    Q_ENUM(Role)

    explicit MotifListModel(const TavelinViewModel& viewModel, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Called by the view model.
    void beginReplace() { beginResetModel(); }
    void endReplace() { endResetModel(); }
    void motifChanged(qsizetype row);

private:
    const TavelinViewModel& m_viewModel;
};

}  // namespace tavelin
