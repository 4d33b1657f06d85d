#pragma once

// What the four run screens (confirmation, execution, completed, trash confirmation) show, decided
// here from the view model's state so the QML only binds. Every figure is a plain decimal number,
// every byte text the display formatters'; texts from data pass through unchanged.
//
// Each screen's state is one value type whose QML properties read its fields; colours are role
// names there, resolved for the current appearance by the singleton's roleColor. Lists a screen
// repeats over are published as lists of the row values.

#include "controller/TavelinViewModel.h"
#include "execution/trash/TrashModel.h"
#include "photo/PhotoModel.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavelin::RunScreenRules {

// Colours by role; the screens resolve them for the current appearance.
enum class ColorRole { indigo, aqua, coral, sky, orange, green, red, primary, secondary };
QString roleName(ColorRole role);

// Everything on the confirmation and completed screens that follows the run mode.
struct ModePresentation {
    Q_GADGET
    QML_VALUE_TYPE(modePresentation)
    Q_PROPERTY(QString accent READ accentName CONSTANT)
    Q_PROPERTY(QString symbol MEMBER symbol CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString originals MEMBER originals CONSTANT)
    Q_PROPERTY(QString primaryTitle MEMBER primaryTitle CONSTANT)
    Q_PROPERTY(QString primarySymbol MEMBER primarySymbol CONSTANT)
    Q_PROPERTY(int primaryWidth MEMBER primaryWidth CONSTANT)
    Q_PROPERTY(bool returnActivates MEMBER returnActivates CONSTANT)
    Q_PROPERTY(bool showsTrashNotice MEMBER showsTrashNotice CONSTANT)
public:
    QString accentName() const { return roleName(accent); }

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

// The free-space panel as it shows the state: a spinner while checking, else a symbol in its
// colour, and one line (the estimate's own sentence once there is one).
struct StorageCheckPanel {
    Q_GADGET
    QML_VALUE_TYPE(storageCheckPanel)
    Q_PROPERTY(bool checking READ checking CONSTANT)
    Q_PROPERTY(QString symbol MEMBER symbol CONSTANT)
    Q_PROPERTY(QString symbolColor READ symbolColorName CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
public:
    bool checking() const { return state == StorageCheckState::checking; }
    QString symbolColorName() const { return roleName(symbolColor); }

    StorageCheckState state = StorageCheckState::none;
    QString symbol;
    ColorRole symbolColor = ColorRole::primary;
    QString message;
};
StorageCheckPanel storageCheckPanel(bool isCheckingStorage, const std::optional<StorageEstimate>& estimate);

// "<motifs> Motive · <files> Dateien · <bytes>", the words plural also for 1.
QString scopeText(qint64 motifs, qint64 files, qint64 bytes);
// The path as it is, or "–" for none.
QString pathOrDash(const QString& path);

// How far a run is, 0 … 1: bytes when a byte total exists, else files, else 0. Only the ring uses
// the fraction; the percentage is computed in integers so an exact step (29 of 100) never reads
// one lower, and it stays at 99 until the run is complete. Both stop at 99 % while the file
// counter is short of its total ("39 von 40"), so 100 is only ever shown beside "n von n".
double progressFraction(const std::optional<SortProgress>& progress);
int progressPercent(const std::optional<SortProgress>& progress);
// "<done> von <total>".
QString filesText(const SortProgress& progress);
// The phase's German label; "Vorbereitung" without progress.
QString phaseHeadline(const std::optional<SortProgress>& progress);

// The execution screen: the ring, its percentage and the lines below it. Without progress only
// the headline and an empty ring remain.
struct ExecutionState {
    Q_GADGET
    QML_VALUE_TYPE(executionState)
    Q_PROPERTY(bool hasProgress MEMBER hasProgress CONSTANT)
    Q_PROPERTY(QString headline MEMBER headline CONSTANT)
    Q_PROPERTY(QString fileLine MEMBER fileLine CONSTANT)
    Q_PROPERTY(double fraction MEMBER fraction CONSTANT)
    Q_PROPERTY(QString percent MEMBER percent CONSTANT)
    Q_PROPERTY(QString files MEMBER files CONSTANT)
    Q_PROPERTY(QString bytes MEMBER bytes CONSTANT)
    Q_PROPERTY(QString speed MEMBER speed CONSTANT)
public:
    bool hasProgress = false;
    QString headline;
    QString fileLine;  // the file being worked on
    double fraction = 0;
    QString percent;  // the whole percentage as digits
    QString files;
    QString bytes;
    QString speed;
};
ExecutionState executionState(const std::optional<SortProgress>& progress);

struct Figure {
    Q_GADGET
    QML_VALUE_TYPE(completedFigure)
    Q_PROPERTY(QString value MEMBER value CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString color READ colorName CONSTANT)
public:
    QString colorName() const { return roleName(color); }

    QString value;
    QString title;
    ColorRole color = ColorRole::primary;
};

inline constexpr int kShownNotes = 20;

struct CompletedSummary {
    Q_GADGET
    QML_VALUE_TYPE(completedSummary)
    Q_PROPERTY(bool hasResult READ hasResult CONSTANT)
    Q_PROPERTY(bool clean READ clean CONSTANT)
    Q_PROPERTY(QString accent READ accentName CONSTANT)
    Q_PROPERTY(QString markSymbol MEMBER markSymbol CONSTANT)
    Q_PROPERTY(QString headline MEMBER headline CONSTANT)
    Q_PROPERTY(QString modeLine MEMBER modeLine CONSTANT)
    Q_PROPERTY(QString modeDescription MEMBER modeDescription CONSTANT)
    Q_PROPERTY(QString folder MEMBER folder CONSTANT)
    Q_PROPERTY(QVariantList figures READ figureList CONSTANT)
    Q_PROPERTY(QStringList notes MEMBER notes CONSTANT)
    Q_PROPERTY(QString overflowLine MEMBER overflowLine CONSTANT)
    Q_PROPERTY(QString pendingLine MEMBER pendingLine CONSTANT)
    Q_PROPERTY(bool showsLog MEMBER showsLog CONSTANT)
    Q_PROPERTY(bool showsContinue MEMBER showsContinue CONSTANT)
public:
    enum class Outcome { none, clean, withNotes };
    bool hasResult() const { return outcome != Outcome::none; }
    bool clean() const { return outcome == Outcome::clean; }
    QString accentName() const { return roleName(accent); }
    QVariantList figureList() const;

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
    Q_GADGET
    QML_VALUE_TYPE(summaryRow)
    Q_PROPERTY(QString icon MEMBER icon CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString value MEMBER value CONSTANT)
    Q_PROPERTY(bool valueIsPath MEMBER valueIsPath CONSTANT)
public:
    QString icon;
    QString title;
    QString value;
    bool valueIsPath = false;  // wrapped after a "/" first, never inside a folder's name when avoidable
};

struct VolumeRow {
    Q_GADGET
    QML_VALUE_TYPE(volumeRow)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString symbol MEMBER symbol CONSTANT)
    Q_PROPERTY(QString symbolColor READ symbolColorName CONSTANT)
    Q_PROPERTY(bool showsDoNotUnplug MEMBER showsDoNotUnplug CONSTANT)
public:
    QString symbolColorName() const { return roleName(symbolColor); }

    QString name;
    QString description;
    QString symbol;
    ColorRole symbolColor = ColorRole::secondary;
    bool showsDoNotUnplug = false;
};

struct TrashConfirmationSummary {
    Q_GADGET
    QML_VALUE_TYPE(trashConfirmationSummary)
    Q_PROPERTY(bool hasPreparation MEMBER hasPreparation CONSTANT)
    Q_PROPERTY(QString heading MEMBER heading CONSTANT)
    Q_PROPERTY(QString subheading MEMBER subheading CONSTANT)
    Q_PROPERTY(QString banner MEMBER banner CONSTANT)
    Q_PROPERTY(QString reviewNames MEMBER reviewNames CONSTANT)
    Q_PROPERTY(QString reviewCauses MEMBER reviewCauses CONSTANT)
    Q_PROPERTY(QString reviewNext MEMBER reviewNext CONSTANT)
    Q_PROPERTY(QString bannerSpoken READ bannerSpoken CONSTANT)
    Q_PROPERTY(bool finishesCleanup MEMBER finishesCleanup CONSTANT)
    Q_PROPERTY(QString commitText MEMBER commitText CONSTANT)
    Q_PROPERTY(QVariantList rows READ rowList CONSTANT)
    Q_PROPERTY(QVariantList volumes READ volumeList CONSTANT)
public:
    QVariantList rowList() const;
    QVariantList volumeList() const;
    // The banner as a whole, as its accessible name says it.
    QString bannerSpoken() const;

    bool hasPreparation = false;
    // What the transaction's entries say: the heading and the line below it ("unangetastet" only
    // while no original has gone to the trash and none is in doubt).
    QString heading;
    QString subheading;
    QString banner;  // empty when no entry needs review
    QString reviewNames;  // "Zu prüfen: „…“, …" for the entries in doubt, else empty
    // Why each entry in doubt waits ("„A.JPG“: …", one line per cause, as its journal records it)
    // and what happens next; both empty when none is in doubt.
    QString reviewCauses;
    QString reviewNext;
    // Every original is in the trash and only safety copies are left to remove: no destructive step
    // follows, so neither its warning nor its tick is shown, and the one action finishes the clean-up.
    bool finishesCleanup = false;
    QString commitText;
    QList<SummaryRow> rows;
    QList<VolumeRow> volumes;
};
TrashConfirmationSummary trashConfirmationSummary(const std::optional<TrashPreparation>& preparation);

}  // namespace tavelin::RunScreenRules

namespace tavelin {

// The rules as QML calls them, with the view model's published values as arguments (so a binding
// is re-evaluated whenever one of them changes). Each returns one of the value types above;
// colours travel as role names, resolved by roleColor.
class RunScreenRulesObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(RunScreenRules)
    QML_SINGLETON

public:
    using QObject::QObject;
    // Modes arrive as the view model publishes them, typed: its operationMode and resultOperationMode.
    Q_INVOKABLE tavelin::RunScreenRules::ModePresentation
    modePresentation(tavelin::TavelinViewModel::OperationMode mode) const;
    Q_INVOKABLE tavelin::RunScreenRules::StorageCheckPanel storageCheck(bool isCheckingStorage,
                                                                        const QVariant& storageEstimate) const;
    Q_INVOKABLE QString scopeText(double motifs, double files, double bytes) const;
    Q_INVOKABLE QString pathOrDash(const QString& path) const;
    Q_INVOKABLE tavelin::RunScreenRules::ExecutionState execution(const QVariant& sortProgress) const;
    Q_INVOKABLE tavelin::RunScreenRules::CompletedSummary
    completedSummary(const QVariant& lastResult, double motifCount, tavelin::TavelinViewModel::OperationMode mode,
                     const QString& destination) const;
    Q_INVOKABLE tavelin::RunScreenRules::TrashConfirmationSummary
    trashConfirmationSummary(const QVariant& trashPreparation) const;
    // The role's colour in the light or dark appearance.
    Q_INVOKABLE QColor roleColor(const QString& role, bool dark) const;
};

}  // namespace tavelin
