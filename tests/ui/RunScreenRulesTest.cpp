// What the run screens show, decided without a window: the mode table, the free-space panel, the
// scope line, the progress figures, the completed screen's summary and the trash confirmation's rows.
#include "ui/run/RunScreenRules.h"

#include "controller/TavelinViewModel.h"
#include "platform/ByteFormatter.h"
#include "support/controller/ControllerFakes.h"
#include "ui/design/Vocabulary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using namespace tavelin;
using namespace tavelin::RunScreenRules;

namespace {

// Takes bytes before files, and done before total in each pair. The phase is fixed to copying, so
// a test that needs another phase builds its own value; the file name and the other fields keep
// their defaults.
SortProgress progress(qint64 doneBytes, qint64 totalBytes, qint64 doneFiles, qint64 totalFiles)
{
    SortProgress p;
    p.phase = SortPhase::copying;
    p.completedBytes = doneBytes;
    p.totalBytes = totalBytes;
    p.completedFiles = doneFiles;
    p.totalFiles = totalFiles;
    return p;
}

// The last two arguments are numbers of list items, not contents. Errors are numbered from 1, so
// 21 errors run from "IMG_1.JPG: Fehler" to "IMG_21.JPG: Fehler", which lets a test tell which
// ones were kept. The records are empty, as only their number is of use here.
SortResult result(qint64 organized, qint64 skipped, qint64 pending, qint64 trashed, int errors, int records)
{
    SortResult r;
    r.organizedCount = organized;
    r.skippedCount = skipped;
    r.pendingCount = pending;
    r.trashedCount = trashed;
    for (int i = 0; i < errors; ++i)
        r.errors.append(QStringLiteral("IMG_%1.JPG: Fehler").arg(i + 1));
    for (int i = 0; i < records; ++i)
        r.records.append(ExecutionRecord{});
    return r;
}

// Sets the state and the size recorded for the source, nothing more. Tests that need a file name,
// a receipt or a message add them to the returned entry.
TrashEntry entry(TrashTransactionState state, qint64 size)
{
    TrashEntry e;
    e.state = state;
    e.sourceIdentity.size = size;
    return e;
}

// Format and locality are fixed, so two volumes differ only in name, id and whether they are
// removable. The expected description "ext4 · lokal · entfernbar" is made from these values.
SourceVolumeSummary volume(const QString& name, bool removable)
{
    SourceVolumeSummary v;
    v.id = QStringLiteral("id-") + name;
    v.name = name;
    v.format = QStringLiteral("ext4");
    v.isLocal = true;
    v.isRemovable = removable;
    return v;
}

}  // namespace

TEST(RunScreenRules, ModeTable)
{
    // The mode's symbol, title, description and accent are the vocabulary's; the rest is the run
    // screens' own. The accent travels as a colour role, so the role must resolve to the
    // vocabulary's colour in both appearances.
    struct Case {
        SortOperationMode mode;
        const char* originals;
        const char* primary;
        const char* primarySymbol;
        int width;
        // Whether the return key triggers the primary button. Only the mode that moves files to
        // the trash has it off.
        bool returnActivates;
        bool notice;
    };
    // The trash mode differs from the other two in each of the last three columns: a wider button,
    // no activation by return, and the notice shown.
    const Case cases[] = {
        {SortOperationMode::safeCopy, "Originale bleiben", "Sicher kopieren", "arrow.right", 250, true, false},
        {SortOperationMode::moveOriginals, "Originale werden verschoben", "Sortierung ausführen", "arrow.right", 250,
         true, false},
        {SortOperationMode::organizeAndTrash, "Aussortierte in Papierkorb", "Sicherheitsablage vorbereiten",
         "shield.lefthalf.filled", 310, false, true},
    };
    const RunScreenRulesObject rules;
    // Walks the core's modes, not the rows: a mode added without its row here fails.
    for (const SortOperationMode mode : allSortOperationModes) {
        const Vocabulary::ModeTerm& term = Vocabulary::mode(mode);
        SCOPED_TRACE(term.name.toStdString());
        // Rows are looked up by mode, so their order in the table does not have to follow the
        // order of the core's list.
        const auto row =
            std::find_if(std::begin(cases), std::end(cases), [mode](const Case& c) { return c.mode == mode; });
        // Guards the dereference below: without a match, row is the end pointer. The assertion
        // leaves the whole test, so modes after the one without a row are not looked at in that
        // run.
        ASSERT_NE(row, std::end(cases)) << "no row for this mode";
        const Case& c = *row;
        const ModePresentation p = modePresentation(mode);
        EXPECT_EQ(p.symbol, term.symbol);
        EXPECT_EQ(p.title, term.title);
        EXPECT_EQ(p.description, term.description);
        // The presentation gives the accent as a role name, and the lookup turns it into a colour
        // for the given appearance. Both passes compare with the same vocabulary value.
        for (const bool dark : {false, true})
            EXPECT_EQ(rules.roleColor(p.accentName(), dark), term.accent) << (dark ? "dark" : "light");
        EXPECT_EQ(p.originals, QString::fromUtf8(c.originals));
        EXPECT_EQ(p.primaryTitle, QString::fromUtf8(c.primary));
        EXPECT_EQ(p.primarySymbol, QString::fromUtf8(c.primarySymbol));
        EXPECT_EQ(p.primaryWidth, c.width);
        EXPECT_EQ(p.returnActivates, c.returnActivates);
        EXPECT_EQ(p.showsTrashNotice, c.notice);
    }
}

TEST(RunScreenRules, TheScreensReadTheModeTheViewModelPublishesAndSafeCopyBeforeAChoice)
{
    // Until a mode is chosen the view model's run mode is a safe copy, which the screens then show.
    test::FakeServices fakes;
    TavelinViewModel viewModel(fakes.services());
    // The precondition of this test: with a mode already chosen, the checks below would say
    // nothing about the fallback.
    ASSERT_FALSE(viewModel.selectedOperationMode());
    const RunScreenRulesObject rules;
    // Reads the mode through the property system by name, the way a QML binding gets it, and hands
    // that enum to the rules object. This covers the property name and its type along with the
    // fallback.
    const ModePresentation none =
        rules.modePresentation(viewModel.property("operationMode").value<TavelinViewModel::OperationMode>());
    EXPECT_EQ(none.primaryTitle, QStringLiteral("Sicher kopieren"));
    EXPECT_EQ(none.primaryWidth, 250);
    EXPECT_EQ(none.accentName(), QStringLiteral("aqua"));
    // A second mode passed in directly shows that the conversion from the view model's enum really
    // tells modes apart and does not return the safe copy for each of them.
    const ModePresentation move = rules.modePresentation(TavelinViewModel::OperationMode::MoveOriginals);
    EXPECT_EQ(move.primaryTitle, QStringLiteral("Sortierung ausführen"));
}

TEST(RunScreenRules, StorageCheckStatesInOrder)
{
    StorageEstimate enough;
    enough.isSufficient = true;
    // The trailing underscore is needed because short is a keyword.
    StorageEstimate short_;
    short_.isSufficient = false;
    // The running check is looked at first, then the estimate. That order settles all four
    // outcomes: checking with or without an old estimate, enough or not enough by isSufficient,
    // and none when there is neither a check nor an estimate.
    EXPECT_EQ(storageCheckState(true, std::nullopt), StorageCheckState::checking);
    // A new check wins over the old estimate still held.
    EXPECT_EQ(storageCheckState(true, enough), StorageCheckState::checking);
    EXPECT_EQ(storageCheckState(false, enough), StorageCheckState::enough);
    EXPECT_EQ(storageCheckState(false, short_), StorageCheckState::notEnough);
    EXPECT_EQ(storageCheckState(false, std::nullopt), StorageCheckState::none);
}

TEST(RunScreenRules, StoragePanelPerState)
{
    StorageEstimate enough;
    enough.isSufficient = true;
    enough.message = QStringLiteral("Genug Platz: 3 GB frei");
    StorageEstimate short_;
    short_.isSufficient = false;
    short_.message = QStringLiteral("Zu wenig Platz");
    // Each row pairs the inputs with the complete look of the panel. The name only serves the
    // failure trace.
    struct Case {
        const char* name;
        bool checking;
        std::optional<StorageEstimate> estimate;
        bool spinner;
        const char* symbol;
        const char* color;
        QString message;
    };
    // The first row passes a finished estimate together with a running check, so the panel must
    // drop the old message and show its own. With a valid estimate and no check, the estimate's
    // message is shown unchanged. "checking" and "no check yet" share symbol and colour; the
    // spinner and the message tell them apart.
    const Case cases[] = {
        {"checking", true, enough, true, "externaldrive.badge.questionmark", "primary",
         QStringLiteral("Freier Speicher wird geprüft \u2026")},
        {"enough", false, enough, false, "checkmark.circle.fill", "green", enough.message},
        {"not enough", false, short_, false, "xmark.octagon.fill", "red", short_.message},
        {"no check yet", false, std::nullopt, false, "externaldrive.badge.questionmark", "primary",
         QStringLiteral("Speicherprüfung steht aus")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StorageCheckPanel panel = storageCheckPanel(c.checking, c.estimate);
        EXPECT_EQ(panel.checking(), c.spinner);
        EXPECT_EQ(panel.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(panel.symbolColorName(), QString::fromUtf8(c.color));
        EXPECT_EQ(panel.message, c.message);
    }
}

TEST(RunScreenRules, ScopeAndPaths)
{
    // The plural words stay even for a count of 1, and counts have no grouping separator. The size
    // is compared with the formatter's own output, so this test does not fix how sizes are
    // written.
    EXPECT_EQ(scopeText(1, 2, 3'000'000), QStringLiteral("1 Motive · 2 Dateien · ") + ByteFormatter::fileSize(3'000'000));
    EXPECT_EQ(scopeText(1234, 5000, 0), QStringLiteral("1234 Motive · 5000 Dateien · ") + ByteFormatter::fileSize(0));
    // An empty path becomes an en dash so that its row is not blank; other paths pass through
    // unchanged.
    EXPECT_EQ(pathOrDash(QString()), QStringLiteral("\u2013"));
    EXPECT_EQ(pathOrDash(QStringLiteral("/home/a/Ergebnis")), QStringLiteral("/home/a/Ergebnis"));
}

TEST(RunScreenRules, ProgressPercentIsExactAndClampedAndTheArcFollows)
{
    // 2^62 is large enough that multiplying it by 100 overflows qint64. Doubles do not help
    // either: 2^62 and 2^62 + 1 round to the same double, which would read as 100 percent where 99
    // is expected.
    constexpr qint64 k62 = qint64(1) << 62;
    struct Case {
        std::optional<SortProgress> progress;
        int percent;
        double fraction;  // negative: not checked
    };
    // Bytes are used when their total is above zero, otherwise files; with both totals zero the
    // result is 0. The percentage is cut, not rounded: 3 of 8 files is 37.5 and reads 37, while
    // the arc keeps 0.375. Overshoot and negative figures are clamped to 100 and 0. In the row
    // 3100 of 3000 bytes there is no file total, so the cap at 99 for unfinished files does not
    // apply.
    const Case cases[] = {
        {std::nullopt, 0, 0},
        {progress(1'500'000'000, 3'000'000'000, 10, 100), 50, 0.5},  // bytes win over files
        {progress(3100, 3000, 0, 0), 100, 1},
        {progress(0, 0, 3, 8), 37, 0.375},
        {progress(0, 0, 0, 0), 0, 0},
        {progress(999, 1000, 0, 0), 99, -1},
        {progress(29, 100, 0, 0), 29, -1},  // 29 / 100 × 100 is 28.999… in doubles
        {progress(0, 0, 57, 100), 57, -1},
        {progress(58, 100, 0, 0), 58, -1},
        {progress(570, 1000, 0, 0), 57, -1},
        {progress(0, 0, 9, 8), 100, 1},  // a file counted twice never passes the full ring
        {progress(0, 0, -1, 8), 0, 0},
        {progress(-5, 100, 0, 0), 0, 0},
        {progress(k62, k62 + 1, 0, 0), 99, -1},
        {progress(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(), 0, 0), 100, 1},
        // The last file's bytes are written but the file is not done yet: 100 only with n von n.
        {progress(4000, 4000, 39, 40), 99, 0.99},
        {progress(4100, 4000, 0, 40), 99, 0.99},
        {progress(4000, 4000, 40, 40), 100, 1},
        {progress(0, 0, 40, 40), 100, 1},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the trace spells out the four figures. An absent progress
        // must be handled separately, because the arrows would read an empty optional.
        SCOPED_TRACE(c.progress ? QStringLiteral("%1/%2 bytes, %3/%4 files")
                                      .arg(c.progress->completedBytes)
                                      .arg(c.progress->totalBytes)
                                      .arg(c.progress->completedFiles)
                                      .arg(c.progress->totalFiles)
                                      .toStdString()
                                : std::string("no progress"));
        EXPECT_EQ(progressPercent(c.progress), c.percent);
        // The fraction is compared only where the row gives one; -1 marks rows that are about the
        // whole percentage.
        if (c.fraction >= 0) {
            EXPECT_DOUBLE_EQ(progressFraction(c.progress), c.fraction);
        }
        // The bounds hold for every row, including those that skip the exact comparison, so the
        // ring can neither run backwards nor pass a full turn.
        EXPECT_GE(progressFraction(c.progress), 0.0);
        EXPECT_LE(progressFraction(c.progress), 1.0);
    }
    // Every whole step of small totals reads exactly.
    for (qint64 total : {100, 1000, 7, 3})
        for (qint64 done = 0; done <= total; ++done)
            ASSERT_EQ(progressPercent(progress(done, total, 0, 0)), int(done * 100 / total)) << done << "/" << total;
}

TEST(RunScreenRules, FilesTextAndHeadline)
{
    // A start at zero still shows both numbers, so the line keeps its shape from the first file
    // on.
    EXPECT_EQ(filesText(progress(0, 0, 0, 12)), QStringLiteral("0 von 12"));
    EXPECT_EQ(filesText(progress(0, 0, 1234, 5000)), QStringLiteral("1234 von 5000"));
    // Before any progress has arrived, the headline is the preparation text. This is also what the
    // execution state shows while idle.
    EXPECT_EQ(phaseHeadline(std::nullopt), QStringLiteral("Vorbereitung"));
    // Built by hand because the progress helper fixes the phase to copying.
    SortProgress verifying;
    verifying.phase = SortPhase::verifying;
    EXPECT_EQ(phaseHeadline(verifying), QStringLiteral("Prüfen"));
}

TEST(RunScreenRules, ExecutionStateWithAndWithoutProgress)
{
    // Without progress the state is still complete: headline, a "0" and an empty arc. The four
    // detail texts are empty instead of showing zeros, and hasProgress tells the two situations
    // apart.
    const ExecutionState idle = executionState(std::nullopt);
    EXPECT_FALSE(idle.hasProgress);
    EXPECT_EQ(idle.headline, QStringLiteral("Vorbereitung"));
    EXPECT_EQ(idle.percent, QStringLiteral("0"));
    EXPECT_DOUBLE_EQ(idle.fraction, 0.0);
    EXPECT_TRUE(idle.fileLine.isEmpty() && idle.files.isEmpty() && idle.bytes.isEmpty() && idle.speed.isEmpty());

    // Bytes and files disagree on purpose: 29 of 100 bytes gives 29 percent, while 1 of 3 files
    // would give 33. The files line still shows the file count.
    SortProgress p = progress(29, 100, 1, 3);
    // The name holds markup, a placeholder and a percent sign. If it were put through another
    // arg() call after insertion, "%1" would be replaced, so the line has to carry the name
    // character for character.
    p.currentFilename = QStringLiteral("<b>%1 100% IMG.jpg");
    const ExecutionState running = executionState(p);
    EXPECT_TRUE(running.hasProgress);
    EXPECT_EQ(running.headline, QStringLiteral("Kopieren"));
    EXPECT_EQ(running.percent, QStringLiteral("29"));
    EXPECT_DOUBLE_EQ(running.fraction, 0.29);
    EXPECT_EQ(running.fileLine, p.currentFilename);  // data stays as it is
    EXPECT_EQ(running.files, QStringLiteral("1 von 3"));
    // Only their presence is checked, since the wording of bytes and speed is not the subject
    // here. The speed text must be there even though no speed was set.
    EXPECT_FALSE(running.bytes.isEmpty());
    EXPECT_FALSE(running.speed.isEmpty());
}

TEST(RunScreenRules, CompletedOutcomes)
{
    const QString clean = QStringLiteral("Deine Fotos sind sortiert.");
    const QString notes = QStringLiteral("Sortierung mit Hinweisen beendet.");
    // The three flags say whether something appears: pendingLine and notesBox stand for non-empty
    // text and list, continues for the button.
    struct Case {
        const char* name;
        std::optional<SortResult> result;
        CompletedSummary::Outcome outcome;
        QString headline;
        bool pendingLine;
        bool notesBox;
        bool continues;
    };
    // Skipped files alone do not count as a note: 5 organized and 3 skipped is still clean. Either
    // a pending file or an error is enough for the other headline. The continue button follows the
    // pending files only, so the row with errors and nothing pending does not offer it.
    const Case cases[] = {
        {"none", std::nullopt, CompletedSummary::Outcome::none, QString(), false, false, false},
        {"clean", result(5, 3, 0, 0, 0, 8), CompletedSummary::Outcome::clean, clean, false, false, false},
        {"pending", result(5, 0, 1, 0, 0, 5), CompletedSummary::Outcome::withNotes, notes, true, false, true},
        {"errors", result(5, 0, 0, 0, 2, 5), CompletedSummary::Outcome::withNotes, notes, false, true, false},
        {"both", result(5, 0, 2, 0, 1, 5), CompletedSummary::Outcome::withNotes, notes, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The motif count, the mode and the folder are the same for all rows, which leaves the
        // result as the only thing that can change the outcome.
        const CompletedSummary s = completedSummary(c.result, 7, SortOperationMode::safeCopy, QStringLiteral("/r"));
        EXPECT_EQ(s.outcome, c.outcome);
        EXPECT_EQ(s.headline, c.headline);
        EXPECT_EQ(!s.pendingLine.isEmpty(), c.pendingLine);
        EXPECT_EQ(!s.notes.isEmpty(), c.notesBox);
        EXPECT_EQ(s.showsContinue, c.continues);
        // Accent and mark are checked for the two outcomes that have a result. For none, the row
        // checks only that headline, lines and button are absent.
        if (c.outcome == CompletedSummary::Outcome::clean) {
            EXPECT_EQ(s.accent, ColorRole::aqua);
            EXPECT_EQ(s.markSymbol, QStringLiteral("checkmark"));
        } else if (c.outcome == CompletedSummary::Outcome::withNotes) {
            EXPECT_EQ(s.accent, ColorRole::orange);
            EXPECT_EQ(s.markSymbol, QStringLiteral("exclamationmark"));
        }
    }
}

TEST(RunScreenRules, CompletedFiguresNotesAndButtons)
{
    // 5 organized + 3 skipped; nothing trashed; no errors.
    CompletedSummary s = completedSummary(result(5, 3, 0, 0, 0, 8), 4, SortOperationMode::moveOriginals, QString());
    // An assertion, because the lines below index the list. The order is fixed: motifs, organized,
    // trashed, notes.
    ASSERT_EQ(s.figures.size(), 4);
    EXPECT_EQ(s.figures[0].value, QStringLiteral("4"));
    EXPECT_EQ(s.figures[0].color, ColorRole::indigo);
    // Skipped files are added to the organized ones, 5 + 3 = 8. The motif figure above is the 4
    // passed in, not something worked out from the result.
    EXPECT_EQ(s.figures[1].value, QStringLiteral("8"));
    EXPECT_EQ(s.figures[1].title, QStringLiteral("Organisiert"));
    EXPECT_EQ(s.figures[2].value, QStringLiteral("0"));
    // A trashed count of zero is shown in the muted colour; the next result, with 3 trashed, turns
    // it coral. The notes figure works in the same way, aqua at 0 and orange at 21.
    EXPECT_EQ(s.figures[2].color, ColorRole::secondary);
    EXPECT_EQ(s.figures[3].value, QStringLiteral("0"));
    EXPECT_EQ(s.figures[3].color, ColorRole::aqua);
    // This result carries eight records and offers the log. The next one carries none, and there
    // the log button is expected to be gone.
    EXPECT_TRUE(s.showsLog);
    EXPECT_EQ(s.folder, QStringLiteral("\u2013"));
    EXPECT_EQ(s.modeLine, QStringLiteral("Originale verschieben"));

    s = completedSummary(result(0, 0, 0, 3, 0, 0), 4, SortOperationMode::safeCopy, QStringLiteral("/r/E"));
    EXPECT_EQ(s.figures[2].value, QStringLiteral("3"));
    EXPECT_EQ(s.figures[2].color, ColorRole::coral);
    EXPECT_FALSE(s.showsLog);
    EXPECT_EQ(s.folder, QStringLiteral("/r/E"));

    // 20 notes fit; the 21st goes to the log.
    s = completedSummary(result(0, 0, 0, 0, 20, 1), 1, SortOperationMode::safeCopy, QString());
    EXPECT_EQ(s.notes.size(), 20);
    EXPECT_TRUE(s.overflowLine.isEmpty());
    // One error more than the list holds: it still ends at IMG_20, and the extra line points to
    // the log. The figure counts all 21 errors, not the 20 shown.
    s = completedSummary(result(0, 0, 0, 0, 21, 1), 1, SortOperationMode::safeCopy, QString());
    EXPECT_EQ(s.notes.size(), 20);
    EXPECT_EQ(s.notes.first(), QStringLiteral("\u2022 IMG_1.JPG: Fehler"));
    EXPECT_EQ(s.notes.last(), QStringLiteral("\u2022 IMG_20.JPG: Fehler"));
    EXPECT_EQ(s.overflowLine, QStringLiteral("Weitere Details stehen im vollständigen Log."));
    EXPECT_EQ(s.figures[3].value, QStringLiteral("21"));
    EXPECT_EQ(s.figures[3].color, ColorRole::orange);

    // Texts from data stay as they are; equal notes stay two rows.
    SortResult odd = result(0, 0, 1, 0, 0, 0);
    // Replaces the generated errors with two identical ones containing markup, "%1" and a percent
    // sign. Each must come back with only the bullet in front. Removing duplicates would hide that
    // two errors occurred.
    odd.errors = {QStringLiteral("<b>%1.jpg: 100%"), QStringLiteral("<b>%1.jpg: 100%")};
    s = completedSummary(odd, 1, SortOperationMode::safeCopy, QString());
    EXPECT_EQ(s.notes, (QStringList{QStringLiteral("\u2022 <b>%1.jpg: 100%"), QStringLiteral("\u2022 <b>%1.jpg: 100%")}));
    // As in the scope line, the plural is kept for a single file.
    EXPECT_EQ(s.pendingLine, QStringLiteral("1 Dateien sind ausstehend und können fortgesetzt werden."));
}

TEST(RunScreenRules, TrashConfirmationRows)
{
    // Without a preparation the summary can still be built; the flag tells the screen that there
    // is nothing to confirm.
    EXPECT_FALSE(trashConfirmationSummary(std::nullopt).hasPreparation);

    // One verified entry, one removable and one fixed source volume, and a staging folder on the
    // source's drive: enough to reach both variants of the volume rows and the same-drive notice
    // in one summary.
    TrashPreparation p;
    p.stagingRoot = QStringLiteral("/r/Sicherheitsablage/abc");
    p.entries = {entry(TrashTransactionState::stagedVerified, 1'000'000)};
    p.sourceVolumes = {volume(QStringLiteral("A"), true), volume(QStringLiteral("B"), false)};
    p.sameVolumeAsSource = true;
    TrashConfirmationSummary s = trashConfirmationSummary(p);
    ASSERT_TRUE(s.hasPreparation);
    EXPECT_TRUE(s.banner.isEmpty());
    // Guards the indexing below. The rows come in the order source volumes, staging folder,
    // verified files, and where the folder lies.
    ASSERT_EQ(s.rows.size(), 4);
    EXPECT_EQ(s.rows[0].value, QStringLiteral("A, B"));
    EXPECT_EQ(s.rows[1].value, p.stagingRoot);
    // The number of entries and the sum of their recorded sizes, followed by the checksum's name.
    EXPECT_EQ(s.rows[2].value, QStringLiteral("1 Dateien · ") + ByteFormatter::fileSize(1'000'000) + QStringLiteral(" · SHA-256"));
    // The last row depends on sameVolumeAsSource alone: icon and text change together, and the
    // second half of the test shows the other pair.
    EXPECT_EQ(s.rows[3].icon, QStringLiteral("externaldrive.badge.exclamationmark"));
    EXPECT_EQ(s.rows[3].value, QStringLiteral("Gleiches Laufwerk: Schutz vor versehentlichem Löschen, nicht vor Laufwerksdefekt"));
    ASSERT_EQ(s.volumes.size(), 2);
    EXPECT_EQ(s.volumes[0].symbol, QStringLiteral("externaldrive.badge.exclamationmark"));
    // Being removable decides symbol, colour and the notice not to unplug the drive. The fixed
    // volume B gets the internal symbol, the muted colour and no notice.
    EXPECT_EQ(s.volumes[0].symbolColor, ColorRole::orange);
    EXPECT_TRUE(s.volumes[0].showsDoNotUnplug);
    EXPECT_EQ(s.volumes[0].description, QStringLiteral("ext4 · lokal · entfernbar"));
    EXPECT_EQ(s.volumes[1].symbol, QStringLiteral("internaldrive"));
    EXPECT_EQ(s.volumes[1].symbolColor, ColorRole::secondary);
    EXPECT_FALSE(s.volumes[1].showsDoNotUnplug);

    // Entries needing review: the banner, counted in the "Verifiziert" row like every entry.
    p.entries.append(entry(TrashTransactionState::needsReview, 10));
    // The preparation is changed and summarised again. With no source volumes, the first row stays
    // in its place with an empty value, so the indexes of the other rows do not shift.
    p.sourceVolumes.clear();
    p.sameVolumeAsSource = false;
    s = trashConfirmationSummary(p);
    EXPECT_EQ(s.banner,
              QStringLiteral("1 Datei(en) benötigen eine manuelle Prüfung. Automatische Aktionen sind gesperrt."));
    EXPECT_TRUE(s.rows[0].value.isEmpty());
    EXPECT_TRUE(s.volumes.isEmpty());
    // Only the start is compared, because the count is the point here: the entry in doubt raises
    // it from 1 to 2.
    EXPECT_TRUE(s.rows[2].value.startsWith(QStringLiteral("2 Dateien · ")));
    EXPECT_EQ(s.rows[3].icon, QStringLiteral("externaldrive.badge.checkmark"));
    EXPECT_EQ(s.rows[3].value, QStringLiteral("Sicherheitsablage liegt auf einem getrennten Volume"));
}

// The heading follows the journal: "unangetastet" only while no original has gone to the trash and
// none is in doubt; an interrupted commit says how far it got; a doubt names the files.
TEST(RunScreenRules, TrashConfirmationWordingFollowsTheEntries)
{
    using S = TrashTransactionState;
    // Gives an entry a source path and, if asked, a receipt that places the file in the trash. In
    // the cases below, the entries counted as already in the trash are the ones made with a
    // receipt.
    const auto named = [](S state, const char* name, bool receipted = false) {
        TrashEntry e = entry(state, 10);
        e.sourceURL = QStringLiteral("/p/") + QString::fromLatin1(name);
        if (receipted)
            e.receipt = TrashReceipt{e.sourceURL, QStringLiteral("/t/files/") + QString::fromLatin1(name), 0, {}};
        return e;
    };
    const QString ready = QStringLiteral("Sicherheitskopien sind bereit.");
    const QString untouched = QStringLiteral("Die Originale sind noch unangetastet. Jetzt folgt deine zweite Bestätigung.");
    const QString check = QStringLiteral("Bitte prüfe diese Papierkorb-Aktion.");
    const QString noAutomatic =
        QStringLiteral("Solange nicht jede Datei eindeutig zugeordnet ist, setzt Tavelin nichts automatisch fort.");
    // The expected texts are written out per case, since heading, subheading, banner and names all
    // have to agree on the same reading of the entries.
    struct Case {
        const char* name;
        QList<TrashEntry> entries;
        QString heading;
        QString subheading;
        QString banner;  // empty: none
        QString reviewNames;
        bool finishesCleanup = false;  // no warning, no tick, and the button that finishes the clean-up
    };
    const QString inTrash = QStringLiteral("Die Originale liegen im Papierkorb.");
    // Starts with a space because it is appended to a finished sentence.
    const QString provenFirst = QStringLiteral(" Vorher wird jedes Original erneut im Papierkorb nachgewiesen.");
    // trashIntent counts as a doubt just like needsReview. Confirmed entries and those in
    // cleanupIntent still have a copy to remove, stageCleaned ones do not: with three originals in
    // the trash and two cleaned, one copy is left, in the singular. The clean-up button appears
    // when such a copy exists and no original still waits to be moved. A doubt beside it does not
    // prevent that, but its own copy is kept and not counted.
    const Case cases[] = {
        {"staged and deferred", {named(S::stagedVerified, "A.JPG"), named(S::deferred, "B.JPG")}, ready, untouched, {}, {},
         false},
        {"interrupted after the first",
         {named(S::trashedConfirmed, "A.JPG", true), named(S::stagedVerified, "B.JPG"), named(S::deferred, "C.JPG")},
         QStringLiteral("Der Papierkorb-Schritt wurde unterbrochen."),
         QStringLiteral("Bereits im Papierkorb: 1 von 3 Originalen. Noch zu verschieben: 2. Jetzt folgt deine zweite "
                        "Bestätigung für den Rest."),
         {}, {}, false},
        {"left between intent and confirmation",
         {named(S::trashedConfirmed, "A.JPG", true), named(S::trashIntent, "B.JPG"), named(S::stagedVerified, "C.JPG")},
         check, QStringLiteral("Bereits im Papierkorb: 1 von 3 Originalen. ") + noAutomatic,
         QStringLiteral("1 Datei(en) benötigen eine manuelle Prüfung. Automatische Aktionen sind gesperrt."),
         QStringLiteral("Zu prüfen: „B.JPG“"), false},
        {"journal unreadable",
         {named(S::needsReview, "A.JPG"), named(S::needsReview, "B.JPG"), named(S::stageCleaned, "C.JPG", true)},
         check, QStringLiteral("Bereits im Papierkorb: 1 von 3 Originalen. ") + noAutomatic,
         QStringLiteral("2 Datei(en) benötigen eine manuelle Prüfung. Automatische Aktionen sind gesperrt."),
         QStringLiteral("Zu prüfen: „A.JPG“, „B.JPG“"), false},
        {"every original in the trash", {named(S::trashedConfirmed, "A.JPG", true), named(S::cleanupIntent, "B.JPG", true)},
         inTrash,
         QStringLiteral("Bereits im Papierkorb: 2 von 2 Originalen. Noch zu entfernen: 2 Sicherheitskopien.") + provenFirst,
         {}, {}, true},
        {"one safety copy left",
         {named(S::stageCleaned, "A.JPG", true), named(S::stageCleaned, "B.JPG", true),
          named(S::trashedConfirmed, "C.JPG", true)},
         inTrash,
         QStringLiteral("Bereits im Papierkorb: 3 von 3 Originalen. Noch zu entfernen: 1 Sicherheitskopie.") + provenFirst,
         {}, {}, true},
        {"a doubt beside copies still to remove",
         {named(S::needsReview, "A.JPG"), named(S::trashedConfirmed, "B.JPG", true), named(S::stageCleaned, "C.JPG", true)},
         check,
         QStringLiteral("Bereits im Papierkorb: 2 von 3 Originalen. Noch zu entfernen: 1 Sicherheitskopie.") + provenFirst +
             QStringLiteral(" Dateien, die eine Prüfung brauchen, behalten ihre Sicherheitskopie."),
         QStringLiteral("1 Datei(en) benötigen eine manuelle Prüfung. Automatische Aktionen sind gesperrt."),
         QStringLiteral("Zu prüfen: „A.JPG“"), true},
        {"every copy removed", {named(S::stageCleaned, "A.JPG", true), named(S::stageCleaned, "B.JPG", true)}, inTrash,
         QStringLiteral("Bereits im Papierkorb: 2 von 2 Originalen."), {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the entries are filled in. Volumes and staging folder stay at their defaults, since
        // the wording has to come from the entries alone.
        TrashPreparation p;
        p.entries = c.entries;
        const TrashConfirmationSummary s = trashConfirmationSummary(p);
        EXPECT_EQ(s.heading, c.heading);
        EXPECT_EQ(s.subheading, c.subheading);
        EXPECT_EQ(s.banner, c.banner);
        EXPECT_EQ(s.reviewNames, c.reviewNames);
        EXPECT_EQ(s.finishesCleanup, c.finishesCleanup);
        // The button's text follows the clean-up flag, so the two can never tell the user
        // different things.
        EXPECT_EQ(s.commitText,
                  c.finishesCleanup ? QStringLiteral("Aufräumen abschließen") : QStringLiteral("Jetzt in den Papierkorb"));
    }

    // Many files in doubt: the first five by name, then how many more.
    TrashPreparation many;
    // Seven names give five in quotes and "und 2 weitere". The pointer from constData() belongs to
    // a temporary that lives until the end of the whole statement, and the helper copies the text
    // before that.
    for (int i = 1; i <= 7; ++i)
        many.entries.append(named(S::needsReview, QStringLiteral("IMG_%1.JPG").arg(i).toLatin1().constData()));
    EXPECT_EQ(trashConfirmationSummary(many).reviewNames,
              QStringLiteral("Zu prüfen: „IMG_1.JPG“, „IMG_2.JPG“, „IMG_3.JPG“, „IMG_4.JPG“, „IMG_5.JPG“ und 2 weitere"));
    // Without a transaction the screen keeps the texts it was made with.
    EXPECT_EQ(trashConfirmationSummary(std::nullopt).heading, ready);
    EXPECT_EQ(trashConfirmationSummary(std::nullopt).subheading, untouched);
}

// What a person reads about the entries in doubt: each with its cause as its journal records it,
// entries with the same cause together, and what happens next.
TEST(RunScreenRules, TrashConfirmationSaysWhyEachEntryWaitsAndWhatHappensNext)
{
    using S = TrashTransactionState;
    // Like the helper in the test above, but with a recorded cause instead of a receipt. An empty
    // text leaves the message unset, which is how the last case gets an entry without a cause.
    // Messages contain umlauts and German quotation marks and are therefore read as UTF-8; the
    // file names are plain ASCII.
    const auto doubt = [](S state, const char* name, const char* message) {
        TrashEntry e = entry(state, 10);
        e.sourceURL = QStringLiteral("/p/") + QString::fromLatin1(name);
        if (*message)
            e.message = QString::fromUtf8(message);
        return e;
    };
    // Both long causes name a path of their own. They have to reach the screen word for word,
    // after the file name that the summary puts in front.
    const char* const copyChanged =
        "Die Sicherheitskopie „/r/Sicherheitsablage/S/G/E/B.JPG“ wurde nach ihrer Prüfung verändert und bleibt, wie sie "
        "ist. Das Original liegt unverändert im Papierkorb.";
    const char* const infoMissing =
        "Es ist nicht belegt, dass das Original unverändert im Papierkorb liegt: Die Papierkorb-Information "
        "„/h/.local/share/Trash/info/A.JPG.trashinfo“ fehlt. Die Sicherheitskopie „/r/Sicherheitsablage/S/G/E/A.JPG“ "
        "bleibt erhalten.";
    const QString waitOne = QStringLiteral(
        "Die Sitzung bleibt offen und wartet auf dich: Bei dieser Datei setzt Tavelin nichts automatisch fort, auch "
        "nicht, nachdem du sie geprüft hast. Beim nächsten Start bietet Tavelin die Sitzung wieder an; „Nicht jetzt“ "
        "lässt sie, wie sie ist.");
    // Differs from the text above only in speaking of several files. The number of entries in
    // doubt decides between them, not the number of causes: three files with one shared cause
    // already take this one.
    const QString waitMany = QStringLiteral(
        "Die Sitzung bleibt offen und wartet auf dich: Bei diesen Dateien setzt Tavelin nichts automatisch fort, auch "
        "nicht, nachdem du sie geprüft hast. Beim nächsten Start bietet Tavelin die Sitzung wieder an; „Nicht jetzt“ "
        "lässt sie, wie sie ist.");
    struct Case {
        const char* name;
        QList<TrashEntry> entries;
        QString causes;
        QString next;
    };
    // Entries with the same message share one line, their names joined by commas and a final
    // "und". Different causes get a line each, in the order of the entries. Entries that are not
    // in doubt add nothing, so one doubt beside a cleaned entry still gets the text for a single
    // file. Without a recorded cause, a general sentence takes its place, and with no doubt at all
    // both texts are empty.
    const Case cases[] = {
        {"nothing in doubt", {entry(S::trashedConfirmed, 10), entry(S::stagedVerified, 10)}, {}, {}},
        {"a safety copy changed", {doubt(S::needsReview, "B.JPG", copyChanged), entry(S::stageCleaned, 10)},
         QStringLiteral("„B.JPG“: ") + QString::fromUtf8(copyChanged), waitOne},
        {"an info file removed", {doubt(S::needsReview, "A.JPG", infoMissing)},
         QStringLiteral("„A.JPG“: ") + QString::fromUtf8(infoMissing), waitOne},
        {"two causes, each with its file",
         {doubt(S::needsReview, "A.JPG", infoMissing), doubt(S::needsReview, "B.JPG", copyChanged)},
         QStringLiteral("„A.JPG“: ") + QString::fromUtf8(infoMissing) + QStringLiteral("\n„B.JPG“: ") +
             QString::fromUtf8(copyChanged),
         waitMany},
        {"one cause for three files (a journal that cannot be read)",
         {doubt(S::needsReview, "A.JPG", "Das Sicherheitsjournal ist unvollständig oder beschädigt."),
          doubt(S::needsReview, "B.JPG", "Das Sicherheitsjournal ist unvollständig oder beschädigt."),
          doubt(S::needsReview, "C.JPG", "Das Sicherheitsjournal ist unvollständig oder beschädigt.")},
         QStringLiteral("„A.JPG“, „B.JPG“ und „C.JPG“: Das Sicherheitsjournal ist unvollständig oder beschädigt."),
         waitMany},
        {"a move left between intent and confirmation",
         {doubt(S::trashIntent, "A.JPG",
                "Nach einer Unterbrechung ist unklar, ob „A.JPG“ schon im Papierkorb liegt. Bitte prüfe den Papierkorb "
                "und den Ordner des Originals.")},
         QStringLiteral("„A.JPG“: Nach einer Unterbrechung ist unklar, ob „A.JPG“ schon im Papierkorb liegt. Bitte prüfe "
                        "den Papierkorb und den Ordner des Originals."),
         waitOne},
        {"a doubt without a recorded cause", {doubt(S::needsReview, "A.JPG", "")},
         QStringLiteral("„A.JPG“: Es ist nicht belegt, wo das Original liegt."), waitOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashPreparation p;
        p.entries = c.entries;
        const TrashConfirmationSummary s = trashConfirmationSummary(p);
        // Causes and next step are compared together, because a cause shown alone would leave open
        // whether the user has to act.
        EXPECT_EQ(s.reviewCauses, c.causes);
        EXPECT_EQ(s.reviewNext, c.next);
    }
}
