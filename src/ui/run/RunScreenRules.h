#pragma once

// What the four run screens (confirmation, execution, completed, trash confirmation) show, decided
// here from the view model's state so the QML only binds. Every figure is a plain decimal number,
// every byte text the display formatters'; texts from data pass through unchanged.

#include "execution/trash/TrashModel.h"
#include "photo/PhotoModel.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavelin::RunScreenRules {

// Colours by role; the screens resolve them for the current appearance.
enum class ColorRole { indigo, aqua, coral, sky, orange, green, red, primary, secondary };
QString roleName(ColorRole role);

// Everything on the confirmation and completed screens that follows the run mode.
struct ModePresentation {
    ColorRole accent = ColorRole::aqua;
    QString symbol;
    QString title;
    QString description;
    QString originals;  // the "Originale" row
    QString primaryTitle;
    QString primarySymbol;
    int primaryWidth = 250;
    bool returnActivates = true;
    bool showsTrashNotice = false;
};
ModePresentation modePresentation(SortOperationMode mode);

// The free-space panel; the first state that holds wins, in this order.
enum class StorageCheckState { checking, enough, notEnough, none };
StorageCheckState storageCheckState(bool isCheckingStorage, const std::optional<StorageEstimate>& estimate);

// "<motifs> Motive · <files> Dateien · <bytes>", the words plural also for 1.
QString scopeText(qint64 motifs, qint64 files, qint64 bytes);
// The path as it is, or "–" for none.
QString pathOrDash(const QString& path);

// How far a run is, 0 … 1: bytes when a byte total exists, else files, else 0. Only the ring uses
// the fraction; the percentage is computed in integers so an exact step (29 of 100) never reads
// one lower, and it stays at 99 until the run is complete.
double progressFraction(const std::optional<SortProgress>& progress);
int progressPercent(const std::optional<SortProgress>& progress);
// "<done> von <total>".
QString filesText(const SortProgress& progress);
// The phase's German label; "Vorbereitung" without progress.
QString phaseHeadline(const std::optional<SortProgress>& progress);

struct Figure {
    QString value;
    QString title;
    ColorRole color = ColorRole::primary;
};

inline constexpr int kShownNotes = 20;

struct CompletedSummary {
    enum class Outcome { none, clean, withNotes };
    Outcome outcome = Outcome::none;
    ColorRole accent = ColorRole::aqua;
    QString markSymbol;
    QString headline;
    QString modeLine;
    QString modeDescription;
    QString folder;  // the result folder or "–"
    QList<Figure> figures;
    QStringList notes;     // "• " + text, at most 20
    QString overflowLine;  // beyond 20 notes, else empty
    QString pendingLine;   // with pending files, else empty
    bool showsLog = false;
    bool showsContinue = false;  // "Fortsetzen" in place of "Neue Sortierung"
};
CompletedSummary completedSummary(const std::optional<SortResult>& lastResult, qint64 motifCount,
                                  SortOperationMode mode, const QString& destination);

struct SummaryRow {
    QString icon;
    QString title;
    QString value;
};

struct VolumeRow {
    QString id;
    QString name;
    QString description;
    QString symbol;
    ColorRole symbolColor = ColorRole::secondary;
    bool showsDoNotUnplug = false;
};

struct TrashConfirmationSummary {
    bool hasPreparation = false;
    // What the transaction's entries say: the heading and the line below it ("unangetastet" only
    // while no original has gone to the trash and none is in doubt).
    QString heading;
    QString subheading;
    QString banner;  // empty when no entry needs review
    QString reviewNames;  // "Zu prüfen: „…“, …" for the entries in doubt, else empty
    QList<SummaryRow> rows;
    QList<VolumeRow> volumes;
};
TrashConfirmationSummary trashConfirmationSummary(const std::optional<TrashPreparation>& preparation);

}  // namespace tavelin::RunScreenRules

namespace tavelin {

// The rules as QML calls them, with the view model's published values as arguments (so a binding
// is re-evaluated whenever one of them changes). Maps carry the fields of the structs above by
// their names; colours travel as role names, resolved by roleColor.
class RunScreenRulesObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(RunScreenRules)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QVariantMap modePresentation(const QVariant& selectedOperationMode) const;
    Q_INVOKABLE QString storageCheckState(bool isCheckingStorage, const QVariant& storageEstimate) const;
    Q_INVOKABLE QString scopeText(double motifs, double files, double bytes) const;
    Q_INVOKABLE QString pathOrDash(const QString& path) const;
    Q_INVOKABLE QVariantMap execution(const QVariant& sortProgress) const;
    Q_INVOKABLE QVariantMap completedSummary(const QVariant& lastResult, double motifCount,
                                             const QVariant& selectedOperationMode, const QString& destination) const;
    Q_INVOKABLE QVariantMap trashConfirmationSummary(const QVariant& trashPreparation) const;
    // The role's colour in the light or dark appearance.
    Q_INVOKABLE QColor roleColor(const QString& role, bool dark) const;
};

}  // namespace tavelin
