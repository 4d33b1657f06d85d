#pragma once

// The sentences a storage check or a run shows when the result base or the result folder is not on
// the drive it was recorded on, word for word as the user reads them.

#include <QString>

namespace tavelin::test {

// The base's drive is gone from its path (pulled, or another drive there).
inline QString baseNotAttachedText(const QString& base)
{
    return "Der Datenträger von „" + base
           + "“ scheint nicht angeschlossen zu sein: Der Ordner liegt nicht mehr auf dem Datenträger, auf dem er "
             "als Ziel gewählt wurde. Es wurde nichts geschrieben.";
}

// A base without a recorded drive leads into a folder where a drive is mounted, and none is there.
inline QString driveFolderEmptyText(const QString& base)
{
    return "Der Datenträger von „" + base
           + "“ scheint nicht angeschlossen zu sein: Der Ordner liegt, wo ein Datenträger eingehängt wird, doch "
             "dort ist keiner eingehängt. Es wurde nichts geschrieben.";
}

// The result folder's drive has no UUID and no birth times, and the folder at the path does not
// carry the marker's token.
inline QString cannotBeToldApartText(const QString& result)
{
    return "Der Datenträger von „" + result
           + "“ lässt sich nicht sicher wiedererkennen: Er hat keine Kennung (UUID), seine Ordner tragen keine "
             "Entstehungszeit, und der Ergebnisordner trägt nicht die Markierung, die Tavelin dort hinterlassen "
             "hat. Es wurde nichts geschrieben.";
}

// The base's drive has no UUID and no birth times, and no folder at or above the base carries the
// token Tavelin left there when the base was chosen.
inline QString baseCannotBeToldApartText(const QString& base)
{
    return "Der Datenträger von „" + base
           + "“ lässt sich nicht sicher wiedererkennen: Er hat keine Kennung (UUID), seine Ordner tragen keine "
             "Entstehungszeit, und der Ordner trägt nicht die Markierung, die Tavelin bei der Wahl des Ziels dort "
             "hinterlassen hat. Es wurde nichts geschrieben.";
}

// A refusal given once the result folder was made on the drive just before it went: its last
// sentence says what was made instead of nothing.
inline QString afterTheResultFolderWasMade(const QString& refusal)
{
    return refusal.chopped(QStringLiteral(" Es wurde nichts geschrieben.").size())
           + " Auf dem Datenträger wurde nur der Ergebnisordner angelegt; es wurde keine Datei geschrieben.";
}

// The result folder a run made is not at its path on its drive.
inline QString resultFolderUnreachableText(const QString& result)
{
    return "Der Ergebnisordner „" + result
           + "“ ist nicht mehr erreichbar: Sein Datenträger ist nicht angeschlossen, oder der Ordner wurde "
             "verschoben, umbenannt oder gelöscht.";
}

// The drive of `folder` is attached at `now` instead of `before`.
inline QString mountedElsewhereText(const QString& folder, const QString& now, const QString& before)
{
    return "Der Datenträger von „" + folder + "“ ist jetzt unter „" + now + "“ eingehängt statt unter „" + before
           + "“. Wird er wieder unter „" + before + "“ eingehängt, kann es weitergehen.";
}

// The drive of `folder` is attached at `mountPoint`, the folder reached there as `pathNow`.
inline QString reachableElsewhereText(const QString& folder, const QString& mountPoint, const QString& pathNow)
{
    return "Der Datenträger von „" + folder + "“ ist unter „" + mountPoint
           + "“ eingehängt, der Ordner liegt dort unter „" + pathNow + "“, aber nicht mehr unter „" + folder
           + "“. Wird er wieder unter „" + folder + "“ eingebunden, kann es weitergehen.";
}

}  // namespace tavelin::test
