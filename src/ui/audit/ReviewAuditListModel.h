#pragma once

// The list model changes with the smallest change that describes what happened, because a list
// view thrown back to the top by a reset would lose the user's place: the same rows get
// dataChanged for the rows whose decision or saving mark changed; one motif leaving (after its
// save) or coming back is one row removed or inserted. A search or filter change gives the rows
// both lists have their new motifs in place (dataChanged) and removes or inserts the rest at the
// end: the list keeps its delegates, which only take the new values, where a reset would have it
// make every visible row again on each keystroke. A new motif list is one reset. After either the
// view restores its position.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

class ReviewAuditState;

// The rows of the audit list: indices into the view model's motifs, with each row's values read
// from the view model's constant-time lookups when the row is built.
class ReviewAuditListModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        GroupIDRole = Qt::UserRole + 1,
        FileNameRole,
        FormatTitleRole,
        FileCountTextRole,
        BytesTextRole,
        MemberLineRole,
        CandidatesRole,
        ThumbnailNameRole,
        DecisionRole,  // a TavelinViewModel::Decision, Undecided for an open motif
        IsSavingRole,
    };

    explicit ReviewAuditListModel(ReviewAuditState& state);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The motif index of each row.
    const QList<int>& rows() const { return m_rows; }

private:
    friend class ReviewAuditState;

    // data: decisions or the saving mark changed; filter: the search or the filter changed;
    // replaced: a new motif list.
    enum class Change { data, filter, replaced };
    void update(QList<int> rows, Change change);
    void replaceInPlace(QList<int> rows, QByteArray marks);
    char rowMark(int motif) const;

    ReviewAuditState& m_state;
    QList<int> m_rows;
    QByteArray m_marks;  // per row: decision byte + 4 when saving
};

}  // namespace tavelin
