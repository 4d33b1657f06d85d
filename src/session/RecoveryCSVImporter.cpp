/*
 * Turns the bytes of a recovery list into typed rows or throws a SessionStoreError. The text is
 * decoded and split into records as a whole first; then the first record fixes the column
 * positions and the others are read by those positions. Column order is therefore free and unknown
 * columns are ignored. Rows gather in a local list, so an error in a late row discards those
 * before it.
 */
#include "session/RecoveryCSVImporter.h"

#include "session/SessionStoreError.h"

#include <QStringDecoder>

namespace tavelin::RecoveryCSVImporter {

namespace {

bool allEmpty(const QStringList& record)
{
    return std::all_of(record.cbegin(), record.cend(), [](const QString& field) { return field.isEmpty(); });
}

// A negative index stands for an optional column the header does not have, an index past the end
// for a row cut short; both read as empty.
QString cellOrEmpty(const QStringList& record, qsizetype index)
{
    return index >= 0 && index < record.size() ? record[index] : QString();
}

PhotoDecision decisionOf(const QString& cell)
{
    // Canonically equivalent spellings match: a decomposed "ü" is the same word.
    const QString text = cell.toLower().normalized(QString::NormalizationForm_C);
    // The first hit wins, so the order of the list decides. A cell without a known word, an empty
    // one included, ends in the throw below and gets no default decision.
    for (const DecisionWord& word : decisionWords()) {
        if (text.contains(word.needle))
            return word.decision;
    }
    throw SessionStoreError::csvInvalid(QStringLiteral("Unbekannte Entscheidung: ") + cell);
}

}  // namespace

const QList<DecisionWord>& decisionWords()
{
    static const QList<DecisionWord> words{
        {QStringLiteral("aussort"), PhotoDecision::del},
        {QStringLiteral("vielleicht"), PhotoDecision::maybe},
        {QStringLiteral("prüfen").normalized(QString::NormalizationForm_C), PhotoDecision::maybe},
        {QStringLiteral("behalten"), PhotoDecision::keep},
    };
    return words;
}

QList<QStringList> parseRecords(const QString& text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    qsizetype line = 1;        // physical line, for the error of an unclosed quote
    qsizetype quoteLine = 0;   // where the open quote began
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        const bool lineBreak = c == QLatin1Char('\n') || c == QLatin1Char('\r');
        if (c == QLatin1Char('"')) {
            // Inside quotes a doubled quote is one literal quote: "a""b" gives a"b. The second one
            // is skipped so that it does not close the cell.
            if (quoted && i + 1 < size && text[i + 1] == QLatin1Char('"')) {
                field.append(QLatin1Char('"'));
                ++i;
            } else {
                quoted = !quoted;
                // Set by a closing quote too, but read just when quoted is still true at the end,
                // and then the last toggle was the opening one.
                quoteLine = line;
            }
        } else if (c == QLatin1Char(',') && !quoted) {
            record.append(field);
            field.clear();
        } else if (lineBreak && !quoted) {
            if (c == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n'))
                ++i;
            ++line;
            record.append(field);
            field.clear();
            if (!allEmpty(record))
                records.append(record);
            record.clear();
        } else {
            // Inside quotes the break belongs to the cell. The \r of a \r\n is not counted, as the
            // \n after it will be, so the pair adds one line.
            if (lineBreak && !(c == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n')))
                ++line;
            field.append(c);
        }
    }
    // A quote left open would swallow every later row as one cell and report a partial list as
    // the whole: refuse instead.
    if (quoted)
        throw SessionStoreError::csvInvalid(
            QStringLiteral("In Zeile %1 wird ein Anführungszeichen nicht geschlossen.").arg(quoteLine));
    // The last record may end without a line break. It is kept even if its fields are all empty,
    // which is why parse() tests for that again.
    if (!field.isEmpty() || !record.isEmpty()) {
        record.append(field);
        records.append(record);
    }
    return records;
}

QList<RecoveryCSVRow> parse(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw SessionStoreError::csvInvalid(QStringLiteral("Die Datei ist nicht UTF-8-codiert."));
    // Spreadsheet programs start their CSV files with a byte-order mark.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    const QList<QStringList> records = parseRecords(text);
    if (records.isEmpty())
        throw SessionStoreError::csvHeaderMissing();
    QStringList header = records.first();
    for (QString& cell : header)
        cell = cell.toLower();
    const qsizetype fileColumn = header.indexOf(QStringLiteral("datei"));
    const qsizetype formatColumn = header.indexOf(QStringLiteral("format"));
    const qsizetype decisionColumn = header.indexOf(QStringLiteral("entscheidung"));
    if (fileColumn < 0 || formatColumn < 0 || decisionColumn < 0)
        throw SessionStoreError::csvHeaderMissing();
    const qsizetype statusColumn = header.indexOf(QStringLiteral("kopierstatus"));
    const qsizetype evidenceColumn = header.indexOf(QStringLiteral("nachweis"));
    const qsizetype pathColumn = header.indexOf(QStringLiteral("relativer pfad"));
    // A row has to reach the rightmost required column: with these at 0, 1 and 4 it needs 5 cells.
    // Optional columns may lie beyond its end.
    const qsizetype requiredCells = std::max({fileColumn, formatColumn, decisionColumn}) + 1;

    QList<RecoveryCSVRow> rows;
    for (qsizetype r = 1; r < records.size(); ++r) {
        const QStringList& record = records[r];
        if (allEmpty(record))
            continue;
        if (record.size() < requiredCells)
            throw SessionStoreError::csvInvalid(QStringLiteral("Eine Zeile enthält zu wenige Spalten."));
        RecoveryCSVRow row;
        row.filename = record[fileColumn];
        // Any text but "raw", in whatever case, counts as jpeg; unlike an unknown decision, it
        // raises no error.
        row.format = record[formatColumn].toLower() == QLatin1String("raw") ? PhotoFormatGroup::raw
                                                                            : PhotoFormatGroup::jpeg;
        row.decision = decisionOf(record[decisionColumn]);
        row.copyStatus = cellOrEmpty(record, statusColumn);
        row.evidence = cellOrEmpty(record, evidenceColumn);
        const QString relative = cellOrEmpty(record, pathColumn);
        if (!relative.isEmpty())
            row.relativePath = relative;
        rows.append(std::move(row));
    }
    return rows;
}

}  // namespace tavelin::RecoveryCSVImporter
