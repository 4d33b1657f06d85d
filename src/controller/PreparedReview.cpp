/*
 * Turns a photo list and a format choice into the structures the review works with.
 * DerivedReview::build groups the photos, indexes them and tallies the decisions;
 * PreparedReview::of adds the session's own lists and the format counts. isFor later tells whether
 * such a result still belongs to a given session.
 */
#include "controller/PreparedReview.h"

namespace tavelin {

namespace {

bool sameList(const QList<PhotoItem>& a, const QList<PhotoItem>& b)
{
    // Compares buffers, not contents: Qt lists that share one buffer have not been changed since
    // the copy. Equal photos in separate buffers count as different. Two empty lists are equal
    // whatever their pointers say.
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

}  // namespace

DerivedReview DerivedReview::build(const QList<PhotoItem>& photos, std::optional<FormatReviewChoice> choice)
{
    DerivedReview derived;
    derived.groups = ReviewGroup::build(photos, choice);
    // Must come before recount, which finds each member's decision through this index.
    derived.photoIndex.rebuild(photos);
    indexMotifs(derived.groups, derived.motifOfPath, derived.motifIndexByID);
    derived.tally = ReviewRules::recount(derived.groups, photos, derived.photoIndex);
    return derived;
}

void DerivedReview::indexMotifs(const QList<ReviewGroup>& groups, QHash<QString, qsizetype>& motifOfPath,
                                QHash<QString, qsizetype>& motifIndexByID)
{
    motifOfPath.clear();
    motifIndexByID.clear();
    qsizetype files = 0;
    // One entry per member file, so the sum over the groups is the room motifOfPath needs at most.
    for (const ReviewGroup& group : groups)
        files += group.memberURLs.size();
    motifOfPath.reserve(files);
    motifIndexByID.reserve(groups.size());
    // Backwards, so the first motif of an id (or of a file) is the one that stays.
    for (qsizetype i = groups.size() - 1; i >= 0; --i) {
        motifIndexByID.insert(groups[i].id, i);
        for (const QString& member : groups[i].memberURLs)
            motifOfPath.insert(member, i);
    }
}

std::shared_ptr<const PreparedReview> PreparedReview::of(const SortSession& session)
{
    auto prepared = std::make_shared<PreparedReview>();
    prepared->photos = session.photos;
    prepared->passThroughPhotos = session.passThroughPhotos;
    prepared->choice = session.selectedReviewChoice;
    prepared->scannedInventory = session.photos + session.passThroughPhotos;
    for (const PhotoItem& photo : std::as_const(prepared->scannedInventory)) {
        // Each comparison adds 0 or 1; files of another format raise neither count.
        prepared->jpegCount += photo.formatGroup == PhotoFormatGroup::jpeg;
        prepared->rawCount += photo.formatGroup == PhotoFormatGroup::raw;
    }
    prepared->review = DerivedReview::build(session.photos, session.selectedReviewChoice);
    return prepared;
}

bool PreparedReview::isFor(const SortSession& session) const
{
    return sameList(photos, session.photos) && sameList(passThroughPhotos, session.passThroughPhotos) &&
           choice == session.selectedReviewChoice;
}

}  // namespace tavelin
