/*
 * Keeps the wording, symbols and colours in function-local statics and hands out references to
 * them. A typed value is turned into a row index by its KeyedTable, while verification choices go
 * through a switch. The QML object first turns an int into a typed value, and answers one it
 * cannot turn with a warning and a blank row. The value classes hold only a pointer to their row,
 * so rows must keep their address until the program ends.
 */
#include "ui/design/Vocabulary.h"

#include "controller/TavelinViewModel.h"
#include "photo/KeyedTable.h"
#include "ui/design/TavelinTheme.h"

#include <QtGlobal>

#include <array>

namespace tavelin::Vocabulary {

namespace {

// Each row names its value; a value of the list without its row stops the build naming it.
using DecisionRows = KeyedTable<allPhotoDecisions, DecisionTerm>;
using ModeRows = KeyedTable<allSortOperationModes, ModeTerm>;

// Built at the first call and reused from then on, so overlayLabel is not called during static
// initialisation. Directions use screen coordinates, where y grows downwards: the up arrow of keep
// is (0, -1), the down arrow of del is (0, 1). The enumerator is del because delete is a C++
// keyword, but its row is named "delete".
const std::array<DecisionTerm, DecisionRows::size>& decisionTable()
{
    // The label is the one the core's feedback titles use, so the overlay and the chips agree.
    static const std::array<DecisionTerm, DecisionRows::size> table = DecisionRows::table(
        DecisionRows::row<PhotoDecision::keep>({QStringLiteral("keep"), overlayLabel(PhotoDecision::keep),
                                                QStringLiteral("Behalten"), QStringLiteral("checkmark"),
                                                QStringLiteral("checkmark"), TavelinTheme::aqua(),
                                                TavelinTheme::inkOnAqua(), QStringLiteral("↑"), QPoint(0, -1)}),
        DecisionRows::row<PhotoDecision::maybe>({QStringLiteral("maybe"), overlayLabel(PhotoDecision::maybe),
                                                 QStringLiteral("Vielleicht"), QStringLiteral("questionmark"),
                                                 QStringLiteral("questionmark"), TavelinTheme::amber(),
                                                 TavelinTheme::inkOnAmber(), QStringLiteral("→"), QPoint(1, 0)}),
        // Plain white on coral: the palette has no third ink.
        DecisionRows::row<PhotoDecision::del>({QStringLiteral("delete"), overlayLabel(PhotoDecision::del),
                                               QStringLiteral("Aussortieren"), QStringLiteral("arrow.down"),
                                               QStringLiteral("trash"), TavelinTheme::coral(), QColor(Qt::white),
                                               QStringLiteral("↓"), QPoint(0, 1)}));
    return table;
}

// Fields are filled by position and the first five are all strings, so two swapped ones would
// still compile and show up only on screen.
const std::array<ModeTerm, ModeRows::size>& modeTable()
{
    // The title is the one the written report uses, so the screens and the report agree.
    static const std::array<ModeTerm, ModeRows::size> table = ModeRows::table(
        ModeRows::row<SortOperationMode::safeCopy>(
            {QStringLiteral("safeCopy"), modeTitle(SortOperationMode::safeCopy), QStringLiteral("Kopieren"),
             QStringLiteral("Alle bewerteten Dateien werden kopiert. Die Originale bleiben vollständig unverändert."),
             QStringLiteral("doc.on.doc.fill"), TavelinTheme::aqua()}),
        ModeRows::row<SortOperationMode::moveOriginals>(
            {QStringLiteral("moveOriginals"), modeTitle(SortOperationMode::moveOriginals),
             QStringLiteral("Verschieben"),
             QStringLiteral(
                 "Behalten, Vielleicht und Aussortiert werden geprüft und in den Ergebnisordner verschoben."),
             QStringLiteral("arrow.right.circle.fill"), TavelinTheme::indigo()}),
        ModeRows::row<SortOperationMode::organizeAndTrash>(
            {QStringLiteral("organizeAndTrash"), modeTitle(SortOperationMode::organizeAndTrash),
             QStringLiteral("Papierkorb"),
             QStringLiteral("Behalten und Vielleicht werden verschoben. Aussortierte kommen erst nach erfolgreicher "
                            "Organisation in den Papierkorb."),
             QStringLiteral("trash.circle.fill"), TavelinTheme::coral()}));
    return table;
}

}  // namespace

const DecisionTerm& decision(std::optional<PhotoDecision> decision)
{
    // The table is keyed by PhotoDecision and has no place for nullopt, so this row stands beside
    // it. Its direction is (0, 0), no step at all.
    static const DecisionTerm undecided{QString(), QStringLiteral("Offen"), {}, {}, {}, {}, {}, {}, {}};
    return decision ? decisionTable()[DecisionRows::indexOf(*decision)] : undecided;
}

// Differs from the undecided row in its label, which is empty too, so a wrong value cannot pass
// for "Offen".
const DecisionTerm& blankDecision()
{
    static const DecisionTerm blank;
    return blank;
}

const ModeTerm& mode(SortOperationMode mode)
{
    return modeTable()[ModeRows::indexOf(mode)];
}

const ModeTerm& blankMode()
{
    static const ModeTerm blank;
    return blank;
}

const VerificationTerm& verification(VerificationMode mode)
{
    static const VerificationTerm fileSize{QStringLiteral("fileSize"), QStringLiteral("Dateigröße (schnell)")};
    static const VerificationTerm sha256{QStringLiteral("sha256"), QStringLiteral("SHA-256 (gründlich, langsamer)")};
    // Without a default label, compilers that check enum switches can point out a newly added mode
    // that has no case here.
    switch (mode) {
    case VerificationMode::fileSize: return fileSize;
    case VerificationMode::sha256: return sha256;
    }
    // Reached only by a number cast to the enum that matches no case; it reads as the file size
    // choice.
    return fileSize;
}

}  // namespace tavelin::Vocabulary

namespace tavelin {

QVariantList VocabularyObject::decisions()
{
    QVariantList values;
    // Goes through qmlDecision instead of casting the PhotoDecision, so the numbers are those
    // decisionTerm expects back, however the two enumerations are numbered.
    for (const PhotoDecision decision : allPhotoDecisions)
        values.append(int(TavelinViewModel::qmlDecision(decision)));
    return values;
}

DecisionTermValue VocabularyObject::decisionTerm(int decision) const
{
    // Undecided is answered before the conversion to a PhotoDecision is tried, so it gets the
    // "Offen" row and no warning.
    if (decision == int(TavelinViewModel::Decision::Undecided))
        return DecisionTermValue(Vocabulary::decision(std::nullopt));
    if (const auto value = TavelinViewModel::photoDecision(decision))
        return DecisionTermValue(Vocabulary::decision(*value));
    qWarning("Vocabulary: %d is not a decision", decision);
    return DecisionTermValue();
}

ModeTermValue VocabularyObject::modeTerm(int mode) const
{
    // The range test makes the cast valid only while the enumerators run from 0 without gaps. With
    // the three modes above, 0 to 2 find a row; -1 and 3 are reported and get the blank one.
    if (mode >= 0 && mode < int(allSortOperationModes.size()))
        return ModeTermValue(Vocabulary::mode(SortOperationMode(mode)));
    qWarning("Vocabulary: %d is not an operation mode", mode);
    return ModeTermValue();
}

}  // namespace tavelin
