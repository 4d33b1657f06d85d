/*
 * Rebuilds a session's decisions and execution records from recovery rows and scanned files. match
 * looks up each row through an index over the inventory, writes the row's decision into its own
 * copy of the list and adds a record that is either completed or pending. Only when all rows have
 * found their file are the JPEG and RAW files picked out for the review. The first row without a
 * unique, unclaimed file ends the work with an exception, so a partial result never leaves match.
 */
#include "controller/RecoveryMatcher.h"

#include "session/SessionStoreError.h"
#include "session/SortSession.h"

#include <QDir>
#include <QHash>

namespace tavelin::RecoveryMatcher {

namespace {

// Canonically equivalent texts, and texts that differ only in case, give the same key.
QString comparisonKey(const QString& text)
{
    // Case folding can leave text that is no longer composed, hence the second normalization.
    return text.normalized(QString::NormalizationForm_C).toCaseFolded().normalized(QString::NormalizationForm_C);
}

QString fileNameOf(const QString& path)
{
    // "a/b.jpg" has its last slash at 1, so the name starts at 2. Without a slash the index is -1
    // and the whole text is returned.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

struct NameKey {
    QString name;
    PhotoFormatGroup format;
    bool operator==(const NameKey&) const = default;
};

size_t qHash(const NameKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.name, int(key.format));
}

// The first position of a key, and whether there are more: a second one is all it takes to call
// a row ambiguous.
struct Slot {
    // -1 means no file. A lookup of an absent key returns a default Slot, so it reads as "not
    // found" as well.
    qsizetype first = -1;
    bool several = false;
    void add(qsizetype position)
    {
        if (first < 0)
            first = position;
        else
            several = true;
    }
};
template <typename Key>
using Positions = QHash<Key, Slot>;

[[noreturn]] void refuse(const RecoveryCSVRow& row)
{
    throw SessionStoreError::csvInvalid(QStringLiteral("„") + row.filename + QStringLiteral("“ ist nicht eindeutig zuordenbar."));
}

}  // namespace

bool countsAsDone(const QString& copyStatus)
{
    // Composed first, so that a "ü" written as "u" plus a combining mark still matches "geprüft"
    // below.
    const QString status = copyStatus.normalized(QString::NormalizationForm_C).toLower();
    return status.contains(QStringLiteral("erfolgreich")) || status.contains(QStringLiteral("geprüft"));
}

std::optional<QString> evidenceDestination(const QString& evidence)
{
    // For example "/out/../x.jpg" cleans to "/x.jpg", differs from the input and is rejected.
    if (!isNormalAbsolutePath(evidence) || QDir::cleanPath(evidence) != evidence)
        return std::nullopt;
    for (const QChar c : evidence) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return evidence;
}

RecoveryMatch match(const QList<RecoveryCSVRow>& rows, const QList<PhotoItem>& inventory)
{
    RecoveryMatch result;
    result.inventory = inventory;

    // The indexes are built only when some row needs them.
    Positions<QString> byPath;
    Positions<NameKey> byName;
    bool pathsIndexed = false;
    bool namesIndexed = false;
    const auto candidates = [&](const RecoveryCSVRow& row) -> Slot {
        // A row with a relative path is looked up by that path alone; if it is not found, the file
        // name is not tried.
        if (row.relativePath) {
            if (!pathsIndexed) {
                byPath.reserve(inventory.size());
                for (qsizetype i = 0; i < inventory.size(); ++i)
                    byPath[comparisonKey(inventory[i].relativePath)].add(i);
                pathsIndexed = true;
            }
            return byPath.value(comparisonKey(*row.relativePath));
        }
        if (!namesIndexed) {
            byName.reserve(inventory.size());
            for (qsizetype i = 0; i < inventory.size(); ++i)
                byName[NameKey{comparisonKey(fileNameOf(inventory[i].sourceURL)), inventory[i].formatGroup}].add(i);
            namesIndexed = true;
        }
        return byName.value(NameKey{comparisonKey(row.filename), row.format});
    };

    std::vector<bool> claimed(size_t(inventory.size()), false);
    for (const RecoveryCSVRow& row : rows) {
        const Slot found = candidates(row);
        // The order matters: first may be -1 and must be ruled out before it serves as an index
        // into claimed.
        if (found.first < 0 || found.several || claimed[size_t(found.first)])
            refuse(row);
        const qsizetype position = found.first;
        claimed[size_t(position)] = true;

        // Writing here detaches result.inventory from the caller's list, which stays as scanned.
        PhotoItem& item = result.inventory[position];
        item.decision = row.decision;
        ExecutionRecord record;
        record.sourcePath = item.sourceURL;
        if (countsAsDone(row.copyStatus)) {
            record.status = ExecutionActionStatus::completed;
            record.destinationPath = evidenceDestination(row.evidence);
            // The size comes from the scan; the destination file is not measured here, and its
            // path may be empty if the evidence was rejected.
            record.verifiedSize = item.fileSize;
        } else {
            record.status = ExecutionActionStatus::pending;
            // Keeps the list's own wording as the reason why the file is still open.
            record.errorMessage = row.copyStatus;
        }
        result.records.insert(record.sourcePath, record);
    }

    // Runs after the rows, so the copied photos already carry their decisions.
    result.photos.reserve(result.inventory.size());
    for (const PhotoItem& item : result.inventory) {
        if (item.formatGroup == PhotoFormatGroup::other)
            continue;
        result.photos.append(item);
        (item.formatGroup == PhotoFormatGroup::jpeg ? result.jpegCount : result.rawCount) += 1;
    }
    result.ignoredPhotoCount = result.inventory.size() - result.photos.size();
    return result;
}

}  // namespace tavelin::RecoveryMatcher
