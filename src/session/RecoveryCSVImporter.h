#pragma once

// Reads a recovery list: a UTF-8 CSV (comma separated, double-quote quoting, any line ending)
// whose header names the columns "datei", "format", "entscheidung" and optionally
// "kopierstatus", "nachweis" and "relativer pfad". Matching the rows to files is the caller's.
// A leading byte-order mark (spreadsheet programs write one) is skipped; an unclosed quote is an
// error naming the line it began on.

#include "photo/PhotoModel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavelin {

struct RecoveryCSVRow {
    QString filename;
    PhotoFormatGroup format = PhotoFormatGroup::jpeg;
    PhotoDecision decision = PhotoDecision::keep;
    QString copyStatus;
    QString evidence;
    std::optional<QString> relativePath;

    bool operator==(const RecoveryCSVRow&) const = default;
};

namespace RecoveryCSVImporter {

// A word of the decision column and the decision it stands for, in lower case and NFC.
struct DecisionWord {
    QString needle;
    PhotoDecision decision;
};
// The words in the order they are tried: a cell (lower-cased, NFC) takes the decision of the first
// word it contains, so "Vielleicht behalten" is a maybe. A word that contains another must stand
// before it, or a cell holding it would take the shorter word's decision.
const QList<DecisionWord>& decisionWords();

// The rows in file order. Throws SessionStoreError (csvInvalid or csvHeaderMissing); a failure
// yields no rows at all.
QList<RecoveryCSVRow> parse(const QByteArray& bytes);

// The record splitter: records of field texts. A record whose fields are all empty is dropped at
// a line break. Throws SessionStoreError::csvInvalid when the text ends inside quotes.
QList<QStringList> parseRecords(const QString& text);

}  // namespace RecoveryCSVImporter
}  // namespace tavelin
