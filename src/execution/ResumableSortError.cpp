/*
 * Turns a failed sort run into the German text the user reads. An error carries a kind and up to
 * three strings whose meaning depends on that kind; refusal() picks the sentence and fills them
 * in, and description() rewrites its ending once the result folder exists. The text is also kept
 * as UTF-8, so what() can return a pointer that lives as long as the error. describeFailure()
 * takes a caught exception of whatever type and reduces it to one such text.
 */
#include "execution/ResumableSortError.h"

#include "platform/DurableIO.h"

namespace tavelin {

// description() runs here while the object is still being built. That works because m_what is the
// last member declared in the class: the kind, the strings and m_resultFolderMade are set by then.
// Declared further up, it would be built from members not yet initialized.
ResumableSortError::ResumableSortError(Kind kind, QString fileName, QString mountPoint, QString formerMountPoint)
    : m_kind(kind),
      m_fileName(std::move(fileName)),
      m_mountPoint(std::move(mountPoint)),
      m_formerMountPoint(std::move(formerMountPoint)),
      m_what(description().toStdString())
{
}

ResumableSortError ResumableSortError::afterTheResultFolderWasMade() const
{
    ResumableSortError made = *this;
    made.m_resultFolderMade = true;
    // The copy brought along the text made before the flag was set, so it is built again;
    // otherwise what() and description() would disagree.
    made.m_what = made.description().toStdString();
    return made;
}

QString ResumableSortError::description() const
{
    // Compared with the end of refusal()'s text character by character, leading space included. A
    // sentence reworded there without this one would no longer be replaced.
    static const QString nothingWritten = QStringLiteral(" Es wurde nichts geschrieben.");
    QString text = refusal();
    if (m_resultFolderMade && text.endsWith(nothingWritten))
        text = text.chopped(nothingWritten.size())
               + QStringLiteral(" Auf dem Datenträger wurde nur der Ergebnisordner angelegt; es wurde keine Datei "
                                "geschrieben.");
    return text;
}

QString ResumableSortError::refusal() const
{
    // Without a default label, a compiler that checks enum switches can report a new kind that has
    // no text yet.
    switch (m_kind) {
    case Kind::sourceChanged:
        return QStringLiteral("Die Quelldatei „%1“ wurde seit der Bewertung verändert.").arg(m_fileName);
    case Kind::verificationFailed:
        return QStringLiteral("Die Kopie von „%1“ konnte nicht verifiziert werden.").arg(m_fileName);
    case Kind::operationAlreadyRunning:
        return QStringLiteral("Für diesen Zielordner läuft bereits eine Tavelin-Ausführung.");
    case Kind::resultFolderUnreachable:
        // True for every cause: the folder moved, renamed or deleted on a drive attached today,
        // or its drive not attached (its mount folder empty, or another folder of the name there).
        return QStringLiteral("Der Ergebnisordner „%1“ ist nicht mehr erreichbar: Sein Datenträger ist nicht "
                              "angeschlossen, oder der Ordner wurde verschoben, umbenannt oder gelöscht.")
            .arg(m_fileName);
    case Kind::baseDriveNotAttached:
        return QStringLiteral("Der Datenträger von „%1“ scheint nicht angeschlossen zu sein: Der Ordner liegt "
                              "nicht mehr auf dem Datenträger, auf dem er als Ziel gewählt wurde. Es wurde nichts "
                              "geschrieben.")
            .arg(m_fileName);
    case Kind::driveMountedElsewhere:
        // One arg() call with all three strings fills the places in a single pass, both uses of %3
        // included. Chained calls would also replace a "%2" that happens to be part of a folder's
        // name.
        return QStringLiteral("Der Datenträger von „%1“ ist jetzt unter „%2“ eingehängt statt unter „%3“. Wird er "
                              "wieder unter „%3“ eingehängt, kann es weitergehen.")
            .arg(m_fileName, m_mountPoint, m_formerMountPoint);
    case Kind::folderReachableElsewhere:
        // The third string is the folder's present path here, not a former mount point as in the
        // kind above.
        return QStringLiteral("Der Datenträger von „%1“ ist unter „%2“ eingehängt, der Ordner liegt dort unter „%3“, "
                              "aber nicht mehr unter „%1“. Wird er wieder unter „%1“ eingebunden, kann es "
                              "weitergehen.")
            .arg(m_fileName, m_mountPoint, m_formerMountPoint);
    case Kind::driveFolderEmpty:
        return QStringLiteral("Der Datenträger von „%1“ scheint nicht angeschlossen zu sein: Der Ordner liegt, wo ein "
                              "Datenträger eingehängt wird, doch dort ist keiner eingehängt. Es wurde nichts "
                              "geschrieben.")
            .arg(m_fileName);
    case Kind::driveCannotBeToldApart:
        return QStringLiteral("Der Datenträger von „%1“ lässt sich nicht sicher wiedererkennen: Er hat keine Kennung "
                              "(UUID), seine Ordner tragen keine Entstehungszeit, und der Ergebnisordner trägt nicht "
                              "die Markierung, die Tavelin dort hinterlassen hat. Es wurde nichts geschrieben.")
            .arg(m_fileName);
    case Kind::baseCannotBeToldApart:
        return QStringLiteral("Der Datenträger von „%1“ lässt sich nicht sicher wiedererkennen: Er hat keine Kennung "
                              "(UUID), seine Ordner tragen keine Entstehungszeit, und der Ordner trägt nicht die "
                              "Markierung, die Tavelin bei der Wahl des Ziels dort hinterlassen hat. Es wurde nichts "
                              "geschrieben.")
            .arg(m_fileName);
    case Kind::baseNotMarkedAtChoice:
        return QStringLiteral("Der Datenträger von „%1“ lässt sich nicht sicher wiedererkennen: Er hat keine Kennung "
                              "(UUID), seine Ordner tragen keine Entstehungszeit, und bei der Wahl des Ziels wurde "
                              "dort keine Markierung hinterlassen. Wähle das Ziel erneut, während der "
                              "Datenträger beschreibbar ist. Es wurde nichts geschrieben.")
            .arg(m_fileName);
    case Kind::folderBeneathDriveFolder:
        // Here m_mountPoint is the folder in which drives get mounted, not the mount point of one
        // drive.
        return QStringLiteral("Der Ordner „%1“ führt über eine Einbindung unter „%2“, wo Datenträger eingehängt "
                              "werden, aber nicht auf einen Datenträger dort, sondern in den Ordner darunter. Was "
                              "dort abgelegt würde, verdeckt jeder dort eingehängte Datenträger. Es wurde nichts "
                              "geschrieben.")
            .arg(m_fileName, m_mountPoint);
    case Kind::photoDriveGone:
        return QStringLiteral("Der Datenträger „%1“ mit den Originalen ist nicht angeschlossen. Ist er wieder "
                              "angeschlossen, kann es weitergehen.")
            .arg(m_fileName);
    case Kind::originalsOnAnotherDrive:
        return QStringLiteral("Der Ordner „%1“ liegt nicht mehr auf dem Datenträger, auf dem die Fotos gesichtet "
                              "wurden. Ist dieser Datenträger wieder angeschlossen, kann es weitergehen.")
            .arg(m_fileName);
    case Kind::photoDriveWriteProtected:
        // The ending differs from the sentence description() looks for, so this text stays the
        // same after the result folder was made.
        return QStringLiteral("Der Datenträger „%1“ mit den Originalen ist schreibgeschützt: Beim Verschieben "
                              "entfernt Tavelin die Originale dort, und das lässt er nicht zu. Es wurde nichts "
                              "kopiert oder verschoben.")
            .arg(m_fileName);
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

QString describeFailure(const std::exception_ptr& failure)
{
    try {
        // An exception_ptr does not show its type, so the exception is thrown again and sorted by
        // the handlers below. The pointer must not be null; rethrow_exception requires a stored
        // exception.
        std::rethrow_exception(failure);
    } catch (const ResumableSortError& error) {
        return error.description();
    } catch (const OperationCancelled&) {
        return OperationCancelled::description();
    } catch (const PosixError& error) {
        return error.description();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Es ist nicht genügend Arbeitsspeicher verfügbar.");
    } catch (...) {
        // Also catches types not derived from std::exception. Their own message is dropped, so the
        // user sees no untranslated text.
        return QStringLiteral("Ein unerwarteter Fehler ist aufgetreten.");
    }
}

}  // namespace tavelin
