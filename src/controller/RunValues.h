/*
 * Each class holds one core struct by value and hands its fields to QML through getters that
 * nothing here can change afterwards. The structs come in through the explicit constructors, and
 * the properties read them through Qt's meta-object system. As gadgets the classes have no
 * signals, so a new state reaches a binding only when whoever holds the value replaces it whole
 * and announces that itself. Four of the five also give C++ callers the struct back through
 * value(), which QML cannot reach because it is neither a property nor invokable.
 */
#pragma once

// The run's records as QML reads them: read-only value types wrapping the core's structs.

#include "execution/trash/TrashModel.h"
#include "photo/PhotoModel.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>

namespace tavelin {

// A snapshot of one moment: a later SortProgress needs a new SortProgressValue, as this one never
// follows the run.
class SortProgressValue {
    Q_GADGET
    Q_PROPERTY(int phase READ phase CONSTANT)
    Q_PROPERTY(qlonglong completedFiles READ completedFiles CONSTANT)
    Q_PROPERTY(qlonglong totalFiles READ totalFiles CONSTANT)
    Q_PROPERTY(qlonglong completedBytes READ completedBytes CONSTANT)
    Q_PROPERTY(qlonglong totalBytes READ totalBytes CONSTANT)
    Q_PROPERTY(QString currentFilename READ currentFilename CONSTANT)
    Q_PROPERTY(double bytesPerSecond READ bytesPerSecond CONSTANT)
public:
    SortProgressValue() = default;
    // Taken by value and moved in, so a caller passing a temporary avoids a copy of the strings;
    // explicit keeps a core struct from turning into a QML value unnoticed.
    explicit SortProgressValue(SortProgress value) : m_value(std::move(value)) {}
    // QML receives the enumerator's bare number, so reordering the core's phases changes what QML
    // compares against without any compile error.
    int phase() const { return int(m_value.phase); }
    qint64 completedFiles() const { return m_value.completedFiles; }
    qint64 totalFiles() const { return m_value.totalFiles; }
    qint64 completedBytes() const { return m_value.completedBytes; }
    qint64 totalBytes() const { return m_value.totalBytes; }
    QString currentFilename() const { return m_value.currentFilename; }
    double bytesPerSecond() const { return m_value.bytesPerSecond; }
    // Refers into this object: copy the struct if it must outlive the wrapper.
    const SortProgress& value() const { return m_value; }

private:
    SortProgress m_value;
};

// The counts are passed on as the core holds them; nothing here adds them up or checks them
// against each other.
class SortResultValue {
    Q_GADGET
    Q_PROPERTY(qlonglong organizedCount READ organizedCount CONSTANT)
    Q_PROPERTY(qlonglong skippedCount READ skippedCount CONSTANT)
    Q_PROPERTY(qlonglong pendingCount READ pendingCount CONSTANT)
    Q_PROPERTY(qlonglong trashedCount READ trashedCount CONSTANT)
    Q_PROPERTY(qlonglong retainedDiscardCount READ retainedDiscardCount CONSTANT)
    Q_PROPERTY(qlonglong untouchedCount READ untouchedCount CONSTANT)
    Q_PROPERTY(QStringList errors READ errors CONSTANT)
public:
    SortResultValue() = default;
    explicit SortResultValue(SortResult value) : m_value(std::move(value)) {}
    qint64 organizedCount() const { return m_value.organizedCount; }
    qint64 skippedCount() const { return m_value.skippedCount; }
    qint64 pendingCount() const { return m_value.pendingCount; }
    qint64 trashedCount() const { return m_value.trashedCount; }
    qint64 retainedDiscardCount() const { return m_value.retainedDiscardCount; }
    qint64 untouchedCount() const { return m_value.untouchedCount; }
    // The texts themselves, where the saved report gives only their number.
    QStringList errors() const { return m_value.errors; }
    const SortResult& value() const { return m_value; }

private:
    SortResult m_value;
};

class StorageEstimateValue {
    Q_GADGET
    Q_PROPERTY(qlonglong requiredBytes READ requiredBytes CONSTANT)
    Q_PROPERTY(qlonglong reserveBytes READ reserveBytes CONSTANT)
    Q_PROPERTY(QVariant availableBytes READ availableBytes CONSTANT)
    Q_PROPERTY(bool sameVolumeMove READ sameVolumeMove CONSTANT)
    Q_PROPERTY(bool isSufficient READ isSufficient CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
public:
    StorageEstimateValue() = default;
    explicit StorageEstimateValue(StorageEstimate value) : m_value(std::move(value)) {}
    qint64 requiredBytes() const { return m_value.requiredBytes; }
    qint64 reserveBytes() const { return m_value.reserveBytes; }
    // An unknown amount becomes an invalid QVariant, which QML sees as undefined, while a full
    // volume stays the number 0. QML must therefore test for undefined before comparing: a plain
    // truth test would treat both alike.
    QVariant availableBytes() const
    {
        return m_value.availableBytes ? QVariant::fromValue(*m_value.availableBytes) : QVariant();
    }
    bool sameVolumeMove() const { return m_value.sameVolumeMove; }
    // The core's own verdict, not worked out here from the byte counts, so QML need not repeat
    // that rule.
    bool isSufficient() const { return m_value.isSufficient; }
    QString message() const { return m_value.message; }
    const StorageEstimate& value() const { return m_value; }

private:
    StorageEstimate m_value;
};

// One source volume of a trash transaction, as the trash confirmation screen lists it.
class SourceVolumeValue {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool isRemovable READ isRemovable CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
public:
    SourceVolumeValue() = default;
    explicit SourceVolumeValue(SourceVolumeSummary value) : m_value(std::move(value)) {}
    QString id() const { return m_value.id; }
    QString name() const { return m_value.name; }
    bool isRemovable() const { return m_value.isRemovable; }
    // Asked of the struct at each read, unlike the plain fields above.
    QString description() const { return m_value.description(); }

private:
    SourceVolumeSummary m_value;
};

// Holds the whole preparation, entries included, though QML is given only the number of entries
// and not the list.
class TrashPreparationValue {
    Q_GADGET
    Q_PROPERTY(QString stagingRoot READ stagingRoot CONSTANT)
    Q_PROPERTY(int entryCount READ entryCount CONSTANT)
    Q_PROPERTY(qlonglong needsReviewCount READ needsReviewCount CONSTANT)
    Q_PROPERTY(qlonglong totalBytes READ totalBytes CONSTANT)
    Q_PROPERTY(bool sameVolumeAsSource READ sameVolumeAsSource CONSTANT)
    // A few volumes at most: a plain list of SourceVolumeValue, in the transaction's order.
    Q_PROPERTY(QVariantList sourceVolumes READ sourceVolumes CONSTANT)
public:
    TrashPreparationValue() = default;
    explicit TrashPreparationValue(TrashPreparation value) : m_value(std::move(value)) {}
    QString stagingRoot() const { return m_value.stagingRoot; }
    int entryCount() const { return int(m_value.entries.size()); }
    qint64 needsReviewCount() const { return m_value.needsReviewCount(); }
    qint64 totalBytes() const { return m_value.totalBytes(); }
    bool sameVolumeAsSource() const { return m_value.sameVolumeAsSource; }
    // Builds a new list at each read, so QML code that loops over it should keep it in a variable
    // first. Two volumes give a list of length 2 with the transaction's first at index 0; no
    // volumes give an empty list, never undefined.
    QVariantList sourceVolumes() const
    {
        QVariantList volumes;
        // Each summary is wrapped as a gadget before it goes into the QVariant, since QML finds
        // id, name and the rest through the gadget's properties.
        for (const SourceVolumeSummary& volume : m_value.sourceVolumes)
            volumes.append(QVariant::fromValue(SourceVolumeValue(volume)));
        return volumes;
    }
    const TrashPreparation& value() const { return m_value; }

private:
    TrashPreparation m_value;
};

}  // namespace tavelin
