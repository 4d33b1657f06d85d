#pragma once

// The review screen's derived texts and the top bar's width rules, one pure function each;
// `ReviewScreenState` publishes them for the current motif of a view model to QML, `DockTexts`
// gives the decision dock its wording.

#include "controller/TavelinViewModel.h"

#include <QString>

#include <array>

namespace tavelin::ReviewTexts {

// The dock's buttons from left to right: discarding first, under the left hand, then keep and
// maybe. Every decision kind stands here once (a kind left out would have no button).
inline constexpr std::array<PhotoDecision, allPhotoDecisions.size()> dockDecisions{
    PhotoDecision::del, PhotoDecision::keep, PhotoDecision::maybe};
// A kind left out (its place would hold the first kind a second time) stops the build naming it.
static_assert(hasOneRowPerValue<allPhotoDecisions, dockDecisions>());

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
// The inspector's note under a motif: "<n> Datei(en) erhalten dieselbe Entscheidung.", the
// count as it is (the wording stays the same for one file and for none).
QString sameDecisionText(qint64 memberCount);
// The timeline's width in the top bar: the bar's free width (inner width less every other
// element's natural width, the spacings and the two spacers' minimum of 8 each), kept in 240…500.
double timelineWidth(double innerWidth, double othersWidth, double spacings);
// Each of the two spacers around the timeline and the counts: half of what the timeline leaves of
// the free width, at least 8.
double spacerWidth(double innerWidth, double othersWidth, double spacings);
// The top bar's last slot holds the open count while motifs are open, else the audit button; it
// is as wide as the element it shows, at least 120, so the bar does not jump for short texts.
double auditSlotWidth(bool hasOpenMotifs, double openCountWidth, double auditButtonWidth);
// A dock button's help: "<title> · Taste <key>".
QString dockHelp(const QString& title, const QString& key);
// A dock button's accessible name: its title, marked as the current decision when it is one.
QString dockAccessibleName(const QString& title, bool selected);

}  // namespace tavelin::ReviewTexts
