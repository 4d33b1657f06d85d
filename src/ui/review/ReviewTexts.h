#pragma once

// The review screen's derived texts and the top bar's width rule, one pure function each;
// `ReviewScreenState` publishes them for the current motif of a view model to QML.

#include "controller/TavelinViewModel.h"

#include <QString>

namespace tavelin::ReviewTexts {

// "Motiv <min(index + 1, max(count, 1))> von <count>", plain digits.
QString counterText(qint64 currentIndex, qint64 count);
// "Noch <n> offen".
QString openCountText(qint64 openCount);
// The last path component; empty for an empty path.
QString fileName(const QString& path);
// "JPEG + RAW" for a pair, "1 Datei" for everything else (a single file, no motif).
QString scopeTitle(qsizetype memberCount);
// The motif's total size as the byte formatter writes it; the members that are no photo count 0.
QString sizeText(qint64 bytes);
// The mode label of the top bar: its title and its help text.
QString modeTitle(SortOperationMode mode);
QString modeDescription(SortOperationMode mode);
// The timeline's width in the top bar: the bar's free width (inner width less every other
// element's natural width, the spacings and the two spacers' minimum of 8 each), kept in 240…500.
double timelineWidth(double innerWidth, double othersWidth, double spacings);

}  // namespace tavelin::ReviewTexts
