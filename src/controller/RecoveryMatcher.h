#pragma once

// Matches the rows of a recovery list to the files of a scanned folder: every row must name
// exactly one file that no earlier row claimed, or nothing is taken over at all. Pure; runs on a
// worker next to the parse and the scan, so applying the outcome on the main thread costs no search.

#include "photo/PhotoModel.h"
#include "session/RecoveryCSVImporter.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tavelin {

struct RecoveryMatch {
    // The scanned files in scan order, each named file carrying its row's decision.
    QList<PhotoItem> inventory;
    // The JPEG and RAW files of inventory, in the same order (what the review shows).
    QList<PhotoItem> photos;
    qint64 ignoredPhotoCount = 0;  // files of the inventory that are neither JPEG nor RAW
    qint64 jpegCount = 0;
    qint64 rawCount = 0;
    // One record per row, keyed by the matched file's path.
    QMap<QString, ExecutionRecord> records;
};

namespace RecoveryMatcher {

// Throws SessionStoreError::csvInvalid naming the first row that matches no file, several files, or
// a file an earlier row already claimed; later rows are not looked at.
//
// A row with a relative path is matched by that path, otherwise by file name and format. Both sides
// are compared in composed Unicode form (a list written on a Mac carries decomposed umlauts) and
// without regard to case. Linux keeps "IMG_1.JPG" and "img_1.jpg" apart as two files, so a row
// naming either matches both and is refused as ambiguous rather than guessed.
RecoveryMatch match(const QList<RecoveryCSVRow>& rows, const QList<PhotoItem>& inventory);

// A copy status that says the file was copied and checked.
bool countsAsDone(const QString& copyStatus);

// The evidence as a recorded destination, only when it is a plain absolute path: no "." or ".."
// component, no doubled or trailing "/", no control character. Anything else could steer a later
// run's "already done" check to a file outside the result folder.
std::optional<QString> evidenceDestination(const QString& evidence);

}  // namespace RecoveryMatcher
}  // namespace tavelin
