#pragma once

// What the review derives from a photo list and a format choice (the motifs, the lookups into
// them and the decision tally), built from plain values. A session of tens of thousands of photos
// takes a noticeable time to derive, so the worker that reads a session builds it too, and the
// view model takes the finished structures over in one swap.

#include "controller/ReviewRules.h"
#include "photo/PhotoModel.h"
#include "session/SortSession.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tavelin {

struct DerivedReview {
    QList<ReviewGroup> groups;
    PhotoIndex photoIndex;
    QHash<QString, qsizetype> motifOfPath;     // file → its motif
    QHash<QString, qsizetype> motifIndexByID;  // motif id → first index
    ReviewRules::Tally tally;

    static DerivedReview build(const QList<PhotoItem>& photos, std::optional<FormatReviewChoice> choice);
    // The two motif lookups of `groups`; the first motif of an id (or of a file) is the one kept.
    static void indexMotifs(const QList<ReviewGroup>& groups, QHash<QString, qsizetype>& motifOfPath,
                            QHash<QString, qsizetype>& motifIndexByID);
};

// A session's review state, ready to be applied.
struct PreparedReview {
    // The lists it was built from, shared with the session rather than copied.
    QList<PhotoItem> photos;
    QList<PhotoItem> passThroughPhotos;
    std::optional<FormatReviewChoice> choice;

    QList<PhotoItem> scannedInventory;  // photos, then the pass-through files
    qint64 jpegCount = 0;
    qint64 rawCount = 0;
    DerivedReview review;

    static std::shared_ptr<const PreparedReview> of(const SortSession& session);
    // Whether it was built from this session's very lists (shared, so unchanged since) and choice.
    bool isFor(const SortSession& session) const;
};

}  // namespace tavelin
