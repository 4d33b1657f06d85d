/*
 * Turns the state of a sorting run (mode, storage estimate, progress, result, trash preparation)
 * into the finished German texts, symbols, colour roles and flags that its screens show. The
 * functions in the RunScreenRules namespace work on typed values and optionals and keep nothing
 * between calls; a missing optional yields a defined waiting or empty state. RunScreenRulesObject
 * is the entrance from QML: it unwraps QVariants, turns doubles into whole counts, converts the
 * mode and forwards to those functions. Colours travel as roles, which roleName spells out and
 * roleColor resolves for the light or dark appearance, so the two must agree on the spelling.
 */
#include "ui/run/RunScreenRules.h"

#include "controller/RunResults.h"
#include "controller/RunValues.h"
#include "controller/TavelinViewModel.h"
#include "platform/ByteFormatter.h"
#include "ui/design/Appearance.h"
#include "ui/design/DisplayFormatters.h"
#include "ui/design/TavelinTheme.h"
#include "ui/design/Vocabulary.h"

#include <QJSValue>

#include <algorithm>
#include <limits>

namespace tavelin::RunScreenRules {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

// done of total, both clamped into 0 … total, as a whole percentage rounded toward zero. The
// product stays in 128 bits, so no 64-bit total can overflow it.
int wholePercent(qint64 done, qint64 total)
{
    // The total must be above 0, both for a valid clamp range and for the division;
    // progressPercent checks that before it calls. 2 of 3 gives 200 / 3, so 66.
    const qint64 clamped = std::clamp<qint64>(done, 0, total);
    return int((static_cast<__int128>(clamped) * 100) / total);
}

double clampedFraction(qint64 done, qint64 total)
{
    // Needs a total above 0, as progressFraction ensures. The clamp absorbs a count that runs past
    // its total or below zero.
    return std::clamp(double(done) / double(total), 0.0, 1.0);
}

// The last file's bytes are all written before it is verified and recorded, so the byte count
// reaches its total while the file counter still reads one short: the ring stops just below full
// until every file is done.
constexpr int kOutstandingCeiling = 99;

bool filesOutstanding(const SortProgress& progress)
{
    // A run without a file total never counts as outstanding, so progress measured by bytes alone
    // can reach 100 percent.
    return progress.totalFiles > 0 && progress.completedFiles < progress.totalFiles;
}

}  // namespace

QString roleName(ColorRole role)
{
    // The switch has no default, so a compiler that checks enum switches can point out a role
    // added later. Such a role also needs its branch in roleColor, which answers an unknown name
    // with the primary colour.
    switch (role) {
    case ColorRole::indigo: return QStringLiteral("indigo");
    case ColorRole::aqua: return QStringLiteral("aqua");
    case ColorRole::coral: return QStringLiteral("coral");
    case ColorRole::sky: return QStringLiteral("sky");
    case ColorRole::orange: return QStringLiteral("orange");
    case ColorRole::green: return QStringLiteral("green");
    case ColorRole::red: return QStringLiteral("red");
    case ColorRole::primary: return QStringLiteral("primary");
    case ColorRole::secondary: return QStringLiteral("secondary");
    }
    return QStringLiteral("primary");
}

ModePresentation modePresentation(SortOperationMode mode)
{
    ModePresentation p;
    // Symbol, title and description come from the shared vocabulary, so the wording of a mode is
    // changed there; the switch below adds only what is particular to the run screens.
    const Vocabulary::ModeTerm& term = Vocabulary::mode(mode);
    p.symbol = term.symbol;
    p.title = term.title;
    p.description = term.description;
    switch (mode) {
    case SortOperationMode::safeCopy:
        p.accent = ColorRole::aqua;
        p.originals = QStringLiteral("Originale bleiben");
        p.primaryTitle = QStringLiteral("Sicher kopieren");
        p.primarySymbol = QStringLiteral("arrow.right");
        break;
    case SortOperationMode::moveOriginals:
        p.accent = ColorRole::indigo;
        p.originals = QStringLiteral("Originale werden verschoben");
        p.primaryTitle = QStringLiteral("Sortierung ausführen");
        p.primarySymbol = QStringLiteral("arrow.right");
        break;
    case SortOperationMode::organizeAndTrash:
        p.accent = ColorRole::coral;
        p.originals = QStringLiteral("Aussortierte in Papierkorb");
        p.primaryTitle = QStringLiteral("Sicherheitsablage vorbereiten");
        p.primarySymbol = QStringLiteral("shield.lefthalf.filled");
        // This is the one mode that replaces the defaults of the width, returnActivates and
        // showsTrashNotice; the other two modes keep what ModePresentation starts with.
        p.primaryWidth = 310;
        p.returnActivates = false;
        p.showsTrashNotice = true;
        break;
    }
    return p;
}

StorageCheckState storageCheckState(bool isCheckingStorage, const std::optional<StorageEstimate>& estimate)
{
    // A running check wins over an estimate that is already there, so an older answer is not shown
    // as the current one while a new one is being worked out.
    if (isCheckingStorage)
        return StorageCheckState::checking;
    if (estimate)
        return estimate->isSufficient ? StorageCheckState::enough : StorageCheckState::notEnough;
    return StorageCheckState::none;
}

StorageCheckPanel storageCheckPanel(bool isCheckingStorage, const std::optional<StorageEstimate>& estimate)
{
    StorageCheckPanel panel;
    panel.state = storageCheckState(isCheckingStorage, estimate);
    // This symbol serves both checking and none. The two finished states replace it and set a
    // colour, while the unfinished ones keep the panel's default colour.
    panel.symbol = QStringLiteral("externaldrive.badge.questionmark");
    switch (panel.state) {
    case StorageCheckState::checking:
        panel.message = QStringLiteral("Freier Speicher wird geprüft \u2026");
        break;
    case StorageCheckState::none:
        panel.message = QStringLiteral("Speicherprüfung steht aus");
        break;
    case StorageCheckState::enough:
        panel.symbol = QStringLiteral("checkmark.circle.fill");
        panel.symbolColor = ColorRole::green;
        // Reading the estimate without a test is valid here and under notEnough, because
        // storageCheckState returns these two states only when the optional holds a value.
        panel.message = estimate->message;
        break;
    case StorageCheckState::notEnough:
        panel.symbol = QStringLiteral("xmark.octagon.fill");
        panel.symbolColor = ColorRole::red;
        panel.message = estimate->message;
        break;
    }
    return panel;
}

QString scopeText(qint64 motifs, qint64 files, qint64 bytes)
{
    // 12 motifs and 30 files read "12 Motive · 30 Dateien · " followed by the formatted size. The
    // plural is fixed, so a count of 1 also reads "1 Motive".
    return QString::number(motifs) + QStringLiteral(" Motive") + kDot + QString::number(files) +
           QStringLiteral(" Dateien") + kDot + ByteFormatter::fileSize(bytes);
}

QString pathOrDash(const QString& path)
{
    // The placeholder is an en dash, so a row without a path still shows something.
    return path.isEmpty() ? QStringLiteral("\u2013") : path;
}

double progressFraction(const std::optional<SortProgress>& progress)
{
    if (!progress)
        return 0;
    // Bytes are the finer measure and go first; files stand in when no byte total is known, and
    // with neither total the fraction stays 0. progressPercent chooses in the same order, and a
    // change to one has to be made in the other, or the ring and its number drift apart.
    double fraction = 0;
    if (progress->totalBytes > 0)
        fraction = clampedFraction(progress->completedBytes, progress->totalBytes);
    else if (progress->totalFiles > 0)
        fraction = clampedFraction(progress->completedFiles, progress->totalFiles);
    // With 10 of 10 bytes written but 2 of 3 files complete, the fraction is 0.99 instead of 1.
    // Values below the ceiling pass unchanged.
    return filesOutstanding(*progress) ? std::min(fraction, kOutstandingCeiling / 100.0) : fraction;
}

int progressPercent(const std::optional<SortProgress>& progress)
{
    if (!progress)
        return 0;
    // The percentage is worked out from the integers and not from progressFraction, because
    // truncating a double can lose a step: 0.29 * 100 is slightly less than 29 and would be cut to
    // 28, while 29 * 100 / 100 is exactly 29.
    int percent = 0;
    if (progress->totalBytes > 0)
        percent = wholePercent(progress->completedBytes, progress->totalBytes);
    else if (progress->totalFiles > 0)
        percent = wholePercent(progress->completedFiles, progress->totalFiles);
    return filesOutstanding(*progress) ? std::min(percent, kOutstandingCeiling) : percent;
}

QString filesText(const SortProgress& progress)
{
    return QString::number(progress.completedFiles) + QStringLiteral(" von ") + QString::number(progress.totalFiles);
}

QString phaseHeadline(const std::optional<SortProgress>& progress)
{
    // Before the first progress report the headline is that of the preparing phase, so the screen
    // has a heading from the start.
    return toRaw(progress ? progress->phase : SortPhase::preparing);
}

ExecutionState executionState(const std::optional<SortProgress>& progress)
{
    // Without progress the state still carries a headline, fraction 0 and percent "0"; the file,
    // byte and speed texts keep their defaults, and hasProgress tells the two situations apart.
    ExecutionState s;
    s.hasProgress = progress.has_value();
    s.headline = phaseHeadline(progress);
    s.fraction = progressFraction(progress);
    s.percent = QString::number(progressPercent(progress));
    if (progress) {
        s.fileLine = progress->currentFilename;
        s.files = filesText(*progress);
        s.bytes = DisplayFormatters::progress(*progress);
        s.speed = DisplayFormatters::speedAndETA(*progress);
    }
    return s;
}

QVariantList CompletedSummary::figureList() const
{
    // Each figure is wrapped in a QVariant because a QVariantList is what QML can walk through as
    // a list; the order of the figures is kept.
    QVariantList list;
    for (const Figure& figure : figures)
        list.append(QVariant::fromValue(figure));
    return list;
}

CompletedSummary completedSummary(const std::optional<SortResult>& lastResult, qint64 motifCount,
                                  SortOperationMode mode, const QString& destination)
{
    CompletedSummary s;
    // Without a result the summary goes back with its default values, and none of the arguments is
    // looked at.
    if (!lastResult)
        return s;
    const SortResult& r = *lastResult;
    const bool hasErrors = !r.errors.isEmpty();
    // Pending files alone are enough to lose the clean outcome. In that case the headline and
    // accent change, while the figure for notes below still counts 0 and keeps its aqua colour,
    // since that one follows the errors alone.
    const bool clean = !hasErrors && r.pendingCount == 0;
    s.outcome = clean ? CompletedSummary::Outcome::clean : CompletedSummary::Outcome::withNotes;
    s.accent = clean ? ColorRole::aqua : ColorRole::orange;
    s.markSymbol = clean ? QStringLiteral("checkmark") : QStringLiteral("exclamationmark");
    s.headline = clean ? QStringLiteral("Deine Fotos sind sortiert.") : QStringLiteral("Sortierung mit Hinweisen beendet.");
    const ModePresentation presentation = modePresentation(mode);
    s.modeLine = presentation.title;
    s.modeDescription = presentation.description;
    s.folder = pathOrDash(destination);
    // Skipped files count as organised here: 40 organised and 2 skipped show 42. The trash figure
    // stays in the muted secondary colour until something was trashed.
    s.figures = {
        {QString::number(motifCount), QStringLiteral("Motive"), ColorRole::indigo},
        {QString::number(r.organizedCount + r.skippedCount), QStringLiteral("Organisiert"), ColorRole::aqua},
        {QString::number(r.trashedCount), QStringLiteral("Papierkorb"),
         r.trashedCount > 0 ? ColorRole::coral : ColorRole::secondary},
        {QString::number(r.errors.size()), QStringLiteral("Hinweise"), hasErrors ? ColorRole::orange : ColorRole::aqua},
    };
    // At most kShownNotes errors are listed, each with a bullet. The overflow line appears only
    // when there are more than that, so a list of exactly kShownNotes errors stands without it.
    for (qsizetype i = 0; i < std::min<qsizetype>(r.errors.size(), kShownNotes); ++i)
        s.notes.append(QStringLiteral("\u2022 ") + r.errors[i]);
    if (r.errors.size() > kShownNotes)
        s.overflowLine = QStringLiteral("Weitere Details stehen im vollständigen Log.");
    if (r.pendingCount > 0)
        s.pendingLine = QString::number(r.pendingCount) +
                        QStringLiteral(" Dateien sind ausstehend und können fortgesetzt werden.");
    // The two flags are independent of the outcome: a clean run with records still offers its log,
    // and continuing is offered exactly when the pending line is set.
    s.showsLog = !r.records.isEmpty();
    s.showsContinue = r.pendingCount > 0;
    return s;
}

QVariantList TrashConfirmationSummary::rowList() const
{
    QVariantList list;
    for (const SummaryRow& row : rows)
        list.append(QVariant::fromValue(row));
    return list;
}

QVariantList TrashConfirmationSummary::volumeList() const
{
    // Follows the same wrapping as rowList, one QVariant per volume in the order of the
    // preparation.
    QVariantList list;
    for (const VolumeRow& volume : volumes)
        list.append(QVariant::fromValue(volume));
    return list;
}

QString TrashConfirmationSummary::bannerSpoken() const
{
    QStringList parts;
    // Empty parts are left out before joining, so no double spaces arise, and without doubtful
    // entries the result is an empty string. Line breaks inside reviewCauses are kept.
    for (const QString& part : {banner, reviewNames, reviewCauses, reviewNext}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

TrashConfirmationSummary trashConfirmationSummary(const std::optional<TrashPreparation>& preparation)
{
    // These texts describe the undisturbed case, in which the copies are ready and no original has
    // moved. They are also what is returned without a preparation, and the branches further down
    // replace them when the entries tell another story.
    TrashConfirmationSummary s;
    s.heading = QStringLiteral("Sicherheitskopien sind bereit.");
    s.subheading = QStringLiteral("Die Originale sind noch unangetastet. Jetzt folgt deine zweite Bestätigung.");
    s.commitText = QStringLiteral("Jetzt in den Papierkorb");
    if (!preparation)
        return s;
    const TrashPreparation& p = *preparation;
    s.hasPreparation = true;

    // Where each original is, as the journal says: in the trash (with its receipt, or confirmed by
    // the commit), still in place and ready to go, or in doubt (waiting for a person, or left
    // between an intent and its confirmation).
    qint64 trashed = 0, ready = 0, copiesLeft = 0;
    // Both lists grow together in the default case, one name and one doubt per entry, so their
    // sizes are equal and the banner and the closing sentence speak of the same number.
    QStringList doubtful;
    QList<TrashDoubt> doubts;
    for (const TrashEntry& entry : p.entries) {
        switch (entry.state) {
        case TrashTransactionState::stagedVerified:
        case TrashTransactionState::deferred:
            ++ready;
            break;
        // The original is gone but its safety copy still exists, hence both counters; after
        // stageCleaned the copy no longer counts.
        case TrashTransactionState::trashedConfirmed:
            ++trashed;
            ++copiesLeft;
            break;
        case TrashTransactionState::stageCleaned:
            ++trashed;
            break;
        case TrashTransactionState::cleanupIntent:
            // A receipt proves that the original reached the trash, so an interrupted clean-up
            // only has its copy left to remove. Without one the entry falls through and is treated
            // as doubtful.
            if (entry.receipt) {
                ++trashed;
                ++copiesLeft;
                break;
            }
            [[fallthrough]];
        default:
            // A doubtful entry with a receipt counts as trashed and as doubtful at once, so
            // trashed, ready and doubtful can add up to more than the number of entries. Its copy
            // is not added to copiesLeft, because copies in doubt are kept.
            if (entry.receipt)
                ++trashed;
            // Takes what follows the last slash. Without a slash lastIndexOf returns -1, the start
            // becomes 0 and the whole text is used.
            doubtful.append(entry.sourceURL.mid(entry.sourceURL.lastIndexOf(QLatin1Char('/')) + 1));
            doubts.append(doubtOf(entry));
            break;
        }
    }
    const QString total = QString::number(p.entries.size());
    const QString inTrash = QStringLiteral("Bereits im Papierkorb: ") + QString::number(trashed) +
                            QStringLiteral(" von ") + total + QStringLiteral(" Originalen.");
    // The copies of originals proven in the trash can go even while other entries wait for a person:
    // the clean-up removes only those and keeps every copy in doubt, so the screen offers it then too.
    const bool cleanupLeft = copiesLeft > 0 && RunResults::finishesCleanup(preparation);
    // The text begins with a space because it is appended directly to inTrash, which ends with a
    // full stop.
    const QString copiesToRemove =
        QStringLiteral(" Noch zu entfernen: ") + QString::number(copiesLeft) +
        (copiesLeft == 1 ? QStringLiteral(" Sicherheitskopie.") : QStringLiteral(" Sicherheitskopien.")) +
        QStringLiteral(" Vorher wird jedes Original erneut im Papierkorb nachgewiesen.");
    // The commit button is renamed together with the flag, so its label announces a clean-up and
    // not another move to the trash.
    if (cleanupLeft) {
        s.finishesCleanup = true;
        s.commitText = QStringLiteral("Aufräumen abschließen");
    }
    // The order of the branches matters: a single doubtful entry decides the heading, whatever the
    // other entries say. Only without doubt does the mix of trashed and ready count, and when
    // nothing is trashed the heading and subheading from the start remain.
    if (!doubtful.isEmpty()) {
        s.heading = QStringLiteral("Bitte prüfe diese Papierkorb-Aktion.");
        if (cleanupLeft)
            s.subheading = inTrash + copiesToRemove +
                           QStringLiteral(" Dateien, die eine Prüfung brauchen, behalten ihre Sicherheitskopie.");
        else
            s.subheading = (trashed > 0 ? inTrash + QLatin1Char(' ') : QString()) +
                           QStringLiteral("Solange nicht jede Datei eindeutig zugeordnet ist, setzt Tavelin nichts "
                                          "automatisch fort.");
    } else if (trashed > 0 && ready > 0) {
        s.heading = QStringLiteral("Der Papierkorb-Schritt wurde unterbrochen.");
        // With 6 of 10 originals in the trash and 4 staged, this reads "Bereits im Papierkorb: 6
        // von 10 Originalen. Noch zu verschieben: 4." and then asks for the second confirmation.
        s.subheading = inTrash + QStringLiteral(" Noch zu verschieben: ") + QString::number(ready) +
                       QStringLiteral(". Jetzt folgt deine zweite Bestätigung für den Rest.");
    } else if (trashed > 0) {
        s.heading = QStringLiteral("Die Originale liegen im Papierkorb.");
        s.subheading = inTrash + (cleanupLeft ? copiesToRemove : QString());
    }
    if (!doubtful.isEmpty()) {
        s.banner = QString::number(doubtful.size()) +
                   QStringLiteral(" Datei(en) benötigen eine manuelle Prüfung. Automatische Aktionen sind gesperrt.");
        // Seven doubtful files show five quoted names followed by " und 2 weitere"; with five or
        // fewer the addition is left out.
        constexpr qsizetype shownNames = 5;
        QStringList quoted;
        for (qsizetype i = 0; i < std::min(doubtful.size(), shownNames); ++i)
            quoted.append(QStringLiteral("„") + doubtful[i] + QStringLiteral("“"));
        s.reviewNames = QStringLiteral("Zu prüfen: ") + quoted.join(QStringLiteral(", "));
        if (doubtful.size() > shownNames)
            s.reviewNames += QStringLiteral(" und ") + QString::number(doubtful.size() - shownNames) +
                             QStringLiteral(" weitere");
        // Causes are separated by line breaks, so each description from describeDoubts starts on
        // its own line; bannerSpoken later joins this block with the others.
        s.reviewCauses = describeDoubts(doubts).join(QLatin1Char('\n'));
        s.reviewNext = trashDoubtWaitText(doubts.size());
    }
    const std::vector<SourceVolumeSummary> volumes(p.sourceVolumes.begin(), p.sourceVolumes.end());
    // The rows appear in this order. Only the staging folder is flagged as a path, and the last
    // row changes its symbol and wording with the volume: a copy on the source drive does not help
    // when that drive fails, and the text says so.
    s.rows = {
        {QStringLiteral("externaldrive.fill"), QStringLiteral("Quellen"),
         DisplayFormatters::sourceVolumeNames(volumes).join(QStringLiteral(", "))},
        {QStringLiteral("shield.fill"), QStringLiteral("Ablage"), DisplayFormatters::folderPath(p.stagingRoot),
         /*valueIsPath=*/true},
        {QStringLiteral("doc.on.doc"), QStringLiteral("Verifiziert"),
         QString::number(p.entries.size()) + QStringLiteral(" Dateien") + kDot + ByteFormatter::fileSize(p.totalBytes()) +
             kDot + QStringLiteral("SHA-256")},
        p.sameVolumeAsSource
            ? SummaryRow{QStringLiteral("externaldrive.badge.exclamationmark"), QStringLiteral("Schutz"),
                         QStringLiteral("Gleiches Laufwerk: Schutz vor versehentlichem Löschen, nicht vor "
                                        "Laufwerksdefekt")}
            : SummaryRow{QStringLiteral("externaldrive.badge.checkmark"), QStringLiteral("Schutz"),
                         QStringLiteral("Sicherheitsablage liegt auf einem getrennten Volume")},
    };
    for (const SourceVolumeSummary& volume : p.sourceVolumes) {
        VolumeRow row;
        row.name = volume.name;
        row.description = volume.description();
        // The symbol, the colour and the unplug notice all follow isRemovable and have to change
        // together, so that a removable drive is marked in the same sense three times.
        row.symbol = volume.isRemovable ? QStringLiteral("externaldrive.badge.exclamationmark")
                                        : QStringLiteral("internaldrive");
        row.symbolColor = volume.isRemovable ? ColorRole::orange : ColorRole::secondary;
        row.showsDoNotUnplug = volume.isRemovable;
        s.volumes.append(row);
    }
    return s;
}

}  // namespace tavelin::RunScreenRules

namespace tavelin {

namespace {

using namespace RunScreenRules;

// The view model publishes its optional records as gadgets in a QVariant (invalid for none).
template <typename Gadget>
auto unwrap(const QVariant& value) -> std::optional<std::decay_t<decltype(std::declval<Gadget>().value())>>
{
    // The stored type must match exactly and nothing is converted: an invalid QVariant, which
    // stands for no record, and a value of another type both become nullopt, and the rules then
    // show their empty state.
    if (value.metaType() == QMetaType::fromType<Gadget>())
        return value.value<Gadget>().value();
    return std::nullopt;
}

// QML numbers are doubles; counts arrive whole.
qint64 whole(double value)
{
    // Written as a negation so that NaN ends up at 0 too, together with zero and negative numbers.
    if (!(value > 0))
        return 0;
    // Converting a double beyond the range of qint64 is undefined, so values from 9.2e18 on, just
    // below the limit of about 9.22e18, are replaced by the maximum. Below that the fraction is
    // cut off: 3.7 becomes 3.
    return value >= 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(value);
}

}  // namespace

ModePresentation RunScreenRulesObject::modePresentation(TavelinViewModel::OperationMode mode) const
{
    // The namespace has to be written out where a method shares its name with the function it
    // calls; otherwise the lookup would stop at the method itself. The same holds for scopeText,
    // pathOrDash, completedSummary and trashConfirmationSummary below.
    return RunScreenRules::modePresentation(TavelinViewModel::sortOperationMode(mode));
}

StorageCheckPanel RunScreenRulesObject::storageCheck(bool isCheckingStorage, const QVariant& storageEstimate) const
{
    return storageCheckPanel(isCheckingStorage, unwrap<StorageEstimateValue>(storageEstimate));
}

QString RunScreenRulesObject::scopeText(double motifs, double files, double bytes) const
{
    // Negative or NaN counts reach the text as 0, because whole runs over each number first.
    return RunScreenRules::scopeText(whole(motifs), whole(files), whole(bytes));
}

QString RunScreenRulesObject::pathOrDash(const QString& path) const
{
    return RunScreenRules::pathOrDash(path);
}

ExecutionState RunScreenRulesObject::execution(const QVariant& sortProgress) const
{
    // An invalid variant becomes an empty optional, so the screen gets the preparing headline and
    // 0 percent before the first report.
    return executionState(unwrap<SortProgressValue>(sortProgress));
}

CompletedSummary RunScreenRulesObject::completedSummary(const QVariant& lastResult, double motifCount,
                                                        TavelinViewModel::OperationMode mode,
                                                        const QString& destination) const
{
    // The mode and the destination come from the caller and not from the result, so they should be
    // those of the run that the result belongs to.
    return RunScreenRules::completedSummary(unwrap<SortResultValue>(lastResult), whole(motifCount),
                                            TavelinViewModel::sortOperationMode(mode), destination);
}

TrashConfirmationSummary RunScreenRulesObject::trashConfirmationSummary(const QVariant& trashPreparation) const
{
    return RunScreenRules::trashConfirmationSummary(unwrap<TrashPreparationValue>(trashPreparation));
}

QColor RunScreenRulesObject::roleColor(const QString& role, bool dark) const
{
    // The first four roles have one colour for both appearances, the system colours take the dark
    // flag themselves, and primary and secondary come from this set. A name that matches no
    // branch, including a misspelt or empty one, gets the primary colour.
    const Appearance::Colors colors = Appearance::colorsFor(dark);
    if (role == QLatin1String("indigo"))
        return TavelinTheme::indigo();
    if (role == QLatin1String("aqua"))
        return TavelinTheme::aqua();
    if (role == QLatin1String("coral"))
        return TavelinTheme::coral();
    if (role == QLatin1String("sky"))
        return TavelinTheme::sky();
    if (role == QLatin1String("orange"))
        return TavelinTheme::systemOrange(dark);
    if (role == QLatin1String("green"))
        return TavelinTheme::systemGreen(dark);
    if (role == QLatin1String("red"))
        return TavelinTheme::systemRed(dark);
    if (role == QLatin1String("secondary"))
        return colors.secondary;
    return colors.primary;
}

}  // namespace tavelin
