#include "session/SessionStoreError.h"

#include "platform/SystemErrorText.h"

#include <cerrno>

namespace tavelin {

SessionStoreError::SessionStoreError(Kind kind, qint64 version, QString detail)
    : m_kind(kind), m_version(version), m_detail(std::move(detail))
{
    m_what = description().toStdString();
}

SessionStoreError SessionStoreError::unsupportedVersion(qint64 version)
{
    return SessionStoreError(Kind::unsupportedVersion, version, {});
}

SessionStoreError SessionStoreError::csvInvalid(const QString& detail)
{
    return SessionStoreError(Kind::csvInvalid, 0, detail);
}

SessionStoreError SessionStoreError::sourceFolderMissing(const QString& path)
{
    return SessionStoreError(Kind::sourceFolderMissing, 0, path);
}

SessionStoreError SessionStoreError::corruptSession()
{
    return SessionStoreError(Kind::corruptSession, 0, {});
}

SessionStoreError SessionStoreError::csvHeaderMissing()
{
    return SessionStoreError(Kind::csvHeaderMissing, 0, {});
}

SessionStoreError SessionStoreError::notRegularFile(const QString& path)
{
    return SessionStoreError(Kind::notRegularFile, 0, path);
}

SessionStoreError SessionStoreError::storeInUse()
{
    return SessionStoreError(Kind::storeInUse, 0, {});
}

SessionStoreError SessionStoreError::snapshotMissing(const QString& path)
{
    return SessionStoreError(Kind::snapshotMissing, 0, path);
}

SessionStoreError SessionStoreError::storeTakenOver()
{
    return SessionStoreError(Kind::storeTakenOver, 0, {});
}

SessionStoreError SessionStoreError::folderInTheWay(const QString& path)
{
    return SessionStoreError(Kind::folderInTheWay, 0, path);
}

SessionStoreError SessionStoreError::lockFileRemoved(const QString& path)
{
    return SessionStoreError(Kind::lockFileRemoved, 0, path);
}

SessionStoreError SessionStoreError::lockFileReplaced(const QString& path)
{
    return SessionStoreError(Kind::lockFileReplaced, 0, path);
}

SessionStoreError SessionStoreError::folderUnreadable(const QString& path, int errorNumber)
{
    SessionStoreError error(Kind::folderUnreadable, 0, path);
    error.m_errorNumber = errorNumber == 0 ? EIO : errorNumber;
    error.m_what = error.description().toStdString();
    return error;
}

SessionStoreError SessionStoreError::driveGone(const QString& path, const QString& drive)
{
    SessionStoreError error(Kind::driveGone, 0, path);
    error.m_drive = drive;
    error.m_what = error.description().toStdString();
    return error;
}

SessionStoreError SessionStoreError::folderCovered(const QString& path, const QString& drive)
{
    SessionStoreError error(Kind::folderCovered, 0, path);
    error.m_drive = drive;
    error.m_what = error.description().toStdString();
    return error;
}

SessionStoreError SessionStoreError::placeChanged(const QString& path, const QString& drive)
{
    SessionStoreError error(Kind::placeChanged, 0, path);
    error.m_drive = drive;
    error.m_what = error.description().toStdString();
    return error;
}

SessionStoreError SessionStoreError::driveRecordUnreadable(const QString& path, const QString& record, int errorNumber)
{
    SessionStoreError error(Kind::driveRecordUnreadable, 0, path);
    error.m_folder = record;
    error.m_errorNumber = errorNumber;
    error.m_what = error.description().toStdString();
    return error;
}

SessionStoreError SessionStoreError::notSaved(const QString& path, const QString& folder, int errorNumber)
{
    SessionStoreError error(Kind::notSaved, 0, path);
    error.m_folder = folder;
    error.m_errorNumber = errorNumber == 0 ? EIO : errorNumber;
    error.m_what = error.description().toStdString();
    return error;
}

SessionStoreError SessionStoreError::folderNotWritable(const QString& path, int errorNumber)
{
    SessionStoreError error(Kind::folderNotWritable, 0, path);
    error.m_errorNumber = errorNumber == 0 ? EIO : errorNumber;
    error.m_what = error.description().toStdString();
    return error;
}

SessionStoreError SessionStoreError::numbersExhausted(const QString& path)
{
    return SessionStoreError(Kind::numbersExhausted, 0, path);
}

SessionStoreError SessionStoreError::continuedElsewhere(const QString& path)
{
    return SessionStoreError(Kind::continuedElsewhere, 0, path);
}

QString SessionStoreError::description() const
{
    switch (m_kind) {
    case Kind::unsupportedVersion:
        return QStringLiteral("Die Sitzungsversion %1 wird nicht unterstützt.").arg(m_version);
    case Kind::csvInvalid:
        return QStringLiteral("Die CSV-Datei konnte nicht importiert werden: ") + m_detail;
    case Kind::sourceFolderMissing:
        return QStringLiteral("Der ursprüngliche Fotoordner „") + m_detail + QStringLiteral("“ wurde nicht gefunden.");
    case Kind::corruptSession:
        return QStringLiteral("Die gespeicherte Sitzung ist beschädigt.");
    case Kind::csvHeaderMissing:
        return QStringLiteral("Die CSV-Datei enthält nicht die erwarteten Spalten.");
    case Kind::notRegularFile:
        return QStringLiteral("Die Sitzungsdatei „") + m_detail.mid(m_detail.lastIndexOf(QLatin1Char('/')) + 1)
            + QStringLiteral("“ ist keine gewöhnliche Datei.");
    case Kind::storeInUse:
        return QStringLiteral("Tavelin läuft bereits.");
    case Kind::snapshotMissing:
        return QStringLiteral("Der Sitzungsordner „") + m_detail.left(m_detail.lastIndexOf(QLatin1Char('/')))
            + QStringLiteral("“ enthält die Sicherung dieser Sitzung nicht mehr.");
    case Kind::storeTakenOver:
        return QStringLiteral("Eine andere Tavelin-Instanz verwendet jetzt diesen Sitzungsordner.");
    case Kind::folderInTheWay:
        return QStringLiteral("Der Pfad „") + m_detail + QStringLiteral("“ ist ein Ordner, keine Datei.");
    case Kind::lockFileRemoved:
    case Kind::lockFileReplaced:
        return QStringLiteral("Die Sperrdatei „") + m_detail
               + (m_kind == Kind::lockFileRemoved ? QStringLiteral("“ des Sitzungsordners wurde entfernt. ")
                                                  : QStringLiteral("“ des Sitzungsordners wurde ersetzt. "))
               + QStringLiteral("Damit nichts überschrieben wird, was eine andere Tavelin-Instanz dort inzwischen "
                                "gesichert haben könnte, sichert Tavelin erst nach einem Neustart wieder.");
    case Kind::driveGone:
        return QStringLiteral("Der Datenträger „") + m_drive + QStringLiteral("“ mit dem Sitzungsordner „") + m_detail
               + QStringLiteral("“ ist nicht angeschlossen. Tavelin sichert erst wieder, wenn er dort wieder "
                                "angeschlossen ist.");
    case Kind::placeChanged:
        return QStringLiteral("Der Sitzungsordner „") + m_detail + QStringLiteral("“ liegt jetzt auf einem anderen Datenträger als „")
               + m_drive
               + QStringLiteral("“, auf dem Tavelin zuletzt gesichert hat. Tavelin sichert erst wieder, wenn „") + m_drive
               + QStringLiteral("“ dort angeschlossen ist oder du „Neuen Ort verwenden“ wählst.");
    case Kind::driveRecordUnreadable: {
        QString why;
        if (m_errorNumber == 0)
            why = QStringLiteral("“ ist beschädigt.");
        else if (m_errorNumber == kNotRegularFileError)
            why = QStringLiteral("“ ist keine gewöhnliche Datei.");
        else
            why = QStringLiteral("“ ist nicht lesbar: ") + systemErrorText(m_errorNumber);
        return QStringLiteral("Tavelin kann nicht lesen, auf welchem Datenträger der Sitzungsordner „") + m_detail
               + QStringLiteral("“ zuletzt lag: Die Datei „") + m_folder + why
               + QStringLiteral(" Tavelin sichert erst wieder, wenn du „Neuen Ort verwenden“ wählst.");
    }
    case Kind::notSaved:
        if (m_detail.startsWith(m_folder + QLatin1Char('/')))
            return QStringLiteral("Die Sitzungsdatei „") + m_detail.mid(m_folder.size() + 1)
                   + QStringLiteral("“ im Sitzungsordner „") + m_folder
                   + QStringLiteral("“ konnte nicht gesichert werden: ") + systemErrorText(m_errorNumber);
        if (m_detail == m_folder)
            return QStringLiteral("Der Sitzungsordner „") + m_folder
                   + QStringLiteral("“ konnte nicht angelegt oder geöffnet werden: ") + systemErrorText(m_errorNumber);
        return QStringLiteral("Der Sitzungsordner „") + m_folder + QStringLiteral("“ konnte nicht angelegt werden, weil „")
               + m_detail + QStringLiteral("“ nicht angelegt oder geöffnet werden konnte: ")
               + systemErrorText(m_errorNumber);
    case Kind::folderCovered:
        return QStringLiteral("Über den Sitzungsordner „") + m_detail + QStringLiteral("“ wurde ein anderer Datenträger („")
               + m_drive
               + QStringLiteral("“) eingehängt, der ihn verdeckt. Tavelin sichert erst wieder, wenn dieser ausgehängt "
                                "ist.");
    case Kind::continuedElsewhere:
        return QStringLiteral("Eine andere Tavelin-Instanz hat diese Sitzung inzwischen weitergeführt. Damit nichts "
                              "davon überschrieben wird, sichert Tavelin sie erst nach einem Neustart wieder.");
    case Kind::numbersExhausted:
        return QStringLiteral("Die Sitzung hat die höchste mögliche Ereignisnummer erreicht: Eine weitere "
                              "Entscheidung wäre nach einem Neustart nicht lesbar und wird deshalb nicht gesichert.");
    case Kind::folderNotWritable:
        return QStringLiteral("Der Sitzungsordner „") + m_detail + QStringLiteral("“ ist nicht beschreibbar: ")
               + systemErrorText(m_errorNumber);
    case Kind::folderUnreadable:
        return QStringLiteral("Der Sitzungsordner „") + m_detail + QStringLiteral("“ ist nicht lesbar: ")
               + systemErrorText(m_errorNumber);
    }
    return {};
}

QString driveRecordNotKept(const QString& folder, const QString& record, const QString& drive, int errorNumber)
{
    const QString said = QStringLiteral("Tavelin kann sich nicht merken, auf welchem Datenträger der Sitzungsordner „")
                         + folder + QStringLiteral("“ liegt: ");
    if (!drive.isEmpty())
        return said + QStringLiteral("Der Datenträger „") + drive + QStringLiteral("“ mit dem Ordner „")
               + record.left(record.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("“ ist nicht angeschlossen.");
    return said + QStringLiteral("Die Datei „") + record + QStringLiteral("“ kann nicht gesichert werden: ")
           + systemErrorText(errorNumber);
}

QString UnreadableSession::description() const
{
    // A time known only from the file is said to be the file's: it may be when the file was damaged.
    QString saved;
    if (savedAt.isValid()) {
        const QString when = savedAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm 'Uhr'"));
        if (!datedByFile)
            saved = QStringLiteral(" vom ") + when;
        else if (file == File::journal || errorNumber == ENOENT)
            saved = QStringLiteral(" (ihr Sitzungsjournal wurde zuletzt am ") + when + QStringLiteral(" geändert)");
        else
            saved = QStringLiteral(" (ihre Sicherung wurde zuletzt am ") + when + QStringLiteral(" geändert)");
    }
    const QString session = sourceFolder.isEmpty() ? QStringLiteral("Eine gespeicherte Sitzung") + saved
                                                   : QStringLiteral("Die gespeicherte Sitzung zum Fotoordner „")
                                                         + sourceFolder + QStringLiteral("“") + saved;
    const QString which =
        file == File::journal ? QStringLiteral("Ihr Sitzungsjournal „") : QStringLiteral("Ihre Sicherung „");
    QString why;
    if (errorNumber == 0)
        why = QStringLiteral("“ ist keine gewöhnliche Datei.");
    else if (file == File::snapshot && errorNumber == ENOENT)
        why = QStringLiteral("“ fehlt, nur ihr Sitzungsjournal ist noch vorhanden.");
    else
        why = QStringLiteral("“ ist nicht lesbar: ") + systemErrorText(errorNumber);
    return session + QStringLiteral(" kann nicht fortgesetzt werden. ") + which + path + why;
}

JournalStateUncertainError::JournalStateUncertainError(QString path, int writeError, int repairError)
    : m_path(std::move(path)), m_writeError(writeError), m_repairError(repairError)
{
    m_what = (description() + QStringLiteral(" (") + m_path + QLatin1Char(')')).toStdString();
}

QString JournalStateUncertainError::description() const
{
    const QString name = m_path.mid(m_path.lastIndexOf(QLatin1Char('/')) + 1);
    return QStringLiteral("Die Änderung konnte nicht sicher gespeichert werden, und „%1“ ließ sich danach nicht "
                          "zurücksetzen; ob sie erhalten bleibt, ist ungewiss: %2 (%3)")
        .arg(name, systemErrorText(m_writeError), systemErrorText(m_repairError));
}

}  // namespace tavelin
