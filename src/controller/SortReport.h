#pragma once

// The completed screen's plain-text report: nine lines of the last result, as the user saves them.

#include "photo/PhotoModel.h"

#include <QByteArray>
#include <QString>

namespace tavelin::SortReport {

// The report for a result, the mode chosen now and the two folders (an empty path means none).
// Lines are joined by "\n" with none after the last; folders appear as their last component only.
QString text(const SortResult& lastResult, SortOperationMode selectedMode, const QString& sourceFolder,
             const QString& destinationFolder);

// The bytes written to the file: UTF-8, no byte-order mark.
QByteArray bytes(const SortResult& lastResult, SortOperationMode selectedMode, const QString& sourceFolder,
                 const QString& destinationFolder);

}  // namespace tavelin::SortReport
