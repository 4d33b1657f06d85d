// Building the execution plan of a sort run.

#include "execution/FileSystem.h"
#include "execution/ResumableSortExecutor.h"
#include "photo/DestinationPlanner.h"
#include "platform/DurableIO.h"
#include "platform/FinderOrder.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace tavelin {

QString toRaw(PlannedActionKind kind)
{
    return kind == PlannedActionKind::copy ? QStringLiteral("copy") : QStringLiteral("move");
}

std::optional<PlannedActionKind> plannedActionKindFromRaw(const QString& raw)
{
    if (raw == QLatin1String("copy"))
        return PlannedActionKind::copy;
    if (raw == QLatin1String("move"))
        return PlannedActionKind::move;
    return std::nullopt;
}

// Both name every mode, so the compiler asks a new one's answer here.
RunShare runShare(const PhotoItem& item, SortOperationMode mode)
{
    if (!item.decision)
        return RunShare::untouched;
    bool trashesDiscards = false;
    switch (mode) {
    case SortOperationMode::safeCopy:
    case SortOperationMode::moveOriginals: trashesDiscards = false; break;
    case SortOperationMode::organizeAndTrash: trashesDiscards = true; break;
    }
    return trashesDiscards && *item.decision == PhotoDecision::del ? RunShare::trashed : RunShare::placed;
}

PlannedActionKind placement(SortOperationMode mode)
{
    switch (mode) {
    case SortOperationMode::safeCopy: return PlannedActionKind::copy;
    case SortOperationMode::moveOriginals:
    case SortOperationMode::organizeAndTrash: return PlannedActionKind::move;
    }
    return PlannedActionKind::copy;
}

namespace ResumableSortExecutor {

namespace {

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The indices of items, stably sorted by relative path in the Finder's order.
std::vector<qsizetype> planOrder(const QList<PhotoItem>& items, const std::function<bool(const PhotoItem&)>& select)
{
    std::vector<qsizetype> order;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (select(items[i]))
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return FinderOrder::less(items[a].relativePath, items[b].relativePath);
    });
    return order;
}

// Linux file systems refuse longer file names.
constexpr qsizetype maxNameBytes = 255;

// The first free name for the photo in folder: "<name>", then "<base> 2.<ext>", "<base> 3.<ext>", …
// (no dot without an extension), the base shortened where a numbered name would be longer than a
// file name may be. Free means nothing exists there (lstat) and no other action of
// the plan has it. folder is already standardized, so the candidates are too.
QString uniqueDestination(const PhotoItem& item, const QString& folder, const QSet<QString>& reserved,
                          bool folderExists)
{
    const QString name = lastComponent(item.sourceURL);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    auto isFree = [&](const QString& candidate) {
        // In a folder that does not exist yet nothing can be in the way on disk.
        return !reserved.contains(candidate) && !(folderExists && FileSystem::exists(candidate));
    };
    const QString first = prefix + name;
    if (isFree(first))
        return first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot only ("." files) is part of the name, not an extension separator.
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot + 1) : QString();
    const qsizetype baseBytes = base.toUtf8().size();
    for (qint64 counter = 2;; ++counter) {
        QString suffix = QLatin1Char(' ') + QString::number(counter);
        if (hasExtension)
            suffix += QLatin1Char('.') + extension;
        // A numbered name must still be a valid file name: the base gives way at a character
        // boundary, the counter and the extension never do.
        const qsizetype suffixBytes = suffix.toUtf8().size();
        const QString fitting = baseBytes + suffixBytes <= maxNameBytes
            ? base
            : DestinationPlanner::shortened(base, std::max<qsizetype>(0, maxNameBytes - suffixBytes));
        const QString candidate = prefix + fitting + suffix;
        if (isFree(candidate))
            return candidate;
    }
}

}  // namespace

qint64 fileSize(const QString& path)
{
    return FileSystem::fileSize(path);
}

qint64 expectedSize(const PhotoItem& item)
{
    return item.fileSize > 0 ? item.fileSize : fileSize(item.sourceURL);
}

qint64 expectedSize(const PhotoItem& item, const QString& destination)
{
    const qint64 expected = expectedSize(item);
    if (expected < 0 && item.fileSize == 0 && !FileSystem::exists(item.sourceURL) && fileSize(destination) == 0)
        return 0;
    return expected;
}

bool isTemporaryCopyName(const QString& name)
{
    static const QLatin1String prefix(".tavelin-");
    static const QLatin1String suffix(".partial");
    if (name.size() != prefix.size() + 36 + suffix.size() || !name.startsWith(prefix) || !name.endsWith(suffix))
        return false;
    const QString uuid = name.mid(prefix.size(), 36);
    for (qsizetype i = 0; i < uuid.size(); ++i) {
        const QChar c = uuid[i];
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? c != QLatin1Char('-')
                        : !((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}

SortExecutionPlan buildPlan(const QList<PhotoItem>& items, const SortOptions& options,
                            const ExecutionRecords& existingRecords)
{
    SortExecutionPlan plan;
    plan.options = options;
    const SortOperationMode mode = options.operationMode;
    const PlannedActionKind kind = placement(mode);
    auto sharing = [mode](RunShare share) {
        return [mode, share](const PhotoItem& item) { return runShare(item, mode) == share; };
    };

    const std::vector<qsizetype> selected = planOrder(items, sharing(RunShare::placed));
    for (qsizetype index : planOrder(items, sharing(RunShare::trashed)))
        plan.deletions.append(items[index]);
    plan.deletionGroups = TrashGroupPlanner::build(items);
    plan.untouchedCount = std::count_if(items.begin(), items.end(), sharing(RunShare::untouched));

    const QString root = FileSystem::standardized(options.destinationRoot);
    struct Slot {
        const PhotoItem* item;
        QString folder;
        const ExecutionRecord* record = nullptr;
        QString destination;  // empty until chosen
    };
    std::vector<Slot> planned;
    planned.reserve(selected.size());
    for (qsizetype index : selected) {
        const PhotoItem& item = items[index];
        const QString relative = DestinationPlanner::relativeDirectory(item, options);
        // The planner's folder names are sanitized single components (never "." or ".."), so
        // appending them to the standardized root keeps the path standardized.
        const QString folder =
            relative.isEmpty() ? root : (root == QLatin1String("/") ? root : root + QLatin1Char('/')) + relative;
        Slot slot{&item, folder, nullptr, {}};
        if (auto it = existingRecords.constFind(item.sourceURL); it != existingRecords.constEnd())
            slot.record = &*it;
        planned.push_back(std::move(slot));
    }

    // First pass: destinations that earlier runs recorded are taken over, and reserved before any
    // fresh name is chosen, so that a fresh name can never land on a file another action still
    // owns. A recorded destination counts only when it lies strictly inside the result folder
    // after lexical clean-up (session files can be edited or imported). One that is still only
    // planned (pending or failed) counts only while it is in the photo's current folder, so a
    // changed decision moves the photo to its new decision folder. When two records claim one
    // file, the first in plan order keeps it.
    QSet<QString> reserved;
    reserved.reserve(qsizetype(planned.size()));
    for (Slot& slot : planned) {
        if (!slot.record || !slot.record->destinationPath)
            continue;
        const QString recorded = FileSystem::standardized(*slot.record->destinationPath);
        if (!FileSystem::isStrictlyInside(recorded, root))
            continue;
        const ExecutionActionStatus status = slot.record->status;
        const bool finished = status == ExecutionActionStatus::completed || status == ExecutionActionStatus::skipped;
        if (!finished && DurableIO::parentDirectory(recorded) != slot.folder)
            continue;
        if (reserved.contains(recorded))
            continue;
        reserved.insert(recorded);
        slot.destination = recorded;
    }

    // Second pass: everything else gets the first free name in its folder.
    QHash<QString, bool> folderExists;
    for (Slot& slot : planned) {
        if (!slot.destination.isEmpty())
            continue;
        auto known = folderExists.constFind(slot.folder);
        if (known == folderExists.constEnd())
            known = folderExists.insert(slot.folder, FileSystem::exists(slot.folder));
        slot.destination = uniqueDestination(*slot.item, slot.folder, reserved, *known);
        reserved.insert(slot.destination);
    }

    plan.actions.reserve(qsizetype(planned.size()));
    for (const Slot& slot : planned) {
        const PhotoItem& item = *slot.item;
        bool skip = false;
        bool doneBefore = false;
        if (const ExecutionRecord* record = slot.record) {
            const ExecutionActionStatus status = record->status;
            // A failed record may still have its file in place (the drive went after the copy was
            // named and before its folder was synced): it is proven like a pending one, never copied
            // again onto a name it already holds.
            const bool unproven = status == ExecutionActionStatus::pending || status == ExecutionActionStatus::failed;
            const bool statusAllows =
                status == ExecutionActionStatus::completed || status == ExecutionActionStatus::skipped || unproven;
            const qint64 expected = expectedSize(item, slot.destination);
            const bool sizeAllows = unproven || record->verifiedSize == expected;
            const bool sameDestination = record->destinationPath
                && FileSystem::standardized(*record->destinationPath) == slot.destination;
            // An unknown size (-1) matches nothing, not even a missing destination's -1.
            skip = statusAllows && sizeAllows && sameDestination && expected >= 0
                && fileSize(slot.destination) == expected;
            doneBefore = skip && !unproven;
        }
        plan.actions.append(PlannedAction{item.sourceURL, item, slot.destination, kind, skip, doneBefore});
        plan.totalBytes += expectedSize(item);
    }
    return plan;
}

}  // namespace ResumableSortExecutor
}  // namespace tavelin
